// The panel as the core holds it: the text of every control as the core last
// showed it or the operator last typed or picked it. The entries and the
// menus read what they need from here, never from a widget; what they show
// goes through here to the screen (the window, or nothing when the core runs
// without one).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "view/panel_view.h"

namespace panel::view {

class PanelModel final : public PanelView {
 public:
  explicit PanelModel(PanelView* screen = nullptr) : screen(screen) {}

  // Where what the core shows is drawn; none: it is only kept.
  void SetScreen(PanelView* shownOn) { screen = shownOn; }

  // The core shows something: kept, and passed on to the screen.
  void SetText(Control control, std::string_view text) override;
  void SetVisible(Control control, bool visible) override;
  void ShowError(std::string_view message) override;

  // The operator typed into a cell or picked from a list: kept, not drawn
  // again (the screen shows it already).
  void Typed(Control control, std::string_view text);

  const std::string& Text(Control control) const { return texts[Index(control)]; }
  bool Visible(Control control) const { return visible[Index(control)]; }

 private:
  static std::size_t Index(Control control) { return static_cast<std::size_t>(control); }

  PanelView* screen;
  std::array<std::string, kControlCount> texts;
  std::array<bool, kControlCount> visible{};
};

}  // namespace panel::view
