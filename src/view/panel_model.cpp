/*
 * Records each control's text and visibility before passing them to the screen, if one is set, so
 * the record is the same with or without a window; errors are passed on but not kept.
 */
#include "view/panel_model.h"

namespace panel::view {

void PanelModel::SetText(Control control, std::string_view text) {
  texts[Index(control)] = std::string(text);
  if (screen != nullptr) {
    screen->SetText(control, text);
  }
}

void PanelModel::SetVisible(Control control, bool shown) {
  visible[Index(control)] = shown;
  if (screen != nullptr) {
    screen->SetVisible(control, shown);
  }
}

void PanelModel::ShowError(std::string_view message) {
  if (screen != nullptr) {
    screen->ShowError(message);
  }
}

void PanelModel::Typed(Control control, std::string_view text) {
  texts[Index(control)] = std::string(text);
}

}  // namespace panel::view
