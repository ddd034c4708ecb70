#include "values/parameter_entries.h"

#include <string>
#include <variant>

#include "values/text_forms/text_forms.h"

namespace panel::values {

ParameterEntries::ParameterEntries(view::PanelView& view, link::ControllerLink& link)
    : view(view), controller(link) {}

const MenuItem* ParameterEntries::SelectedItem(const Entry& entry) const {
  if (entry.fixedItem != nullptr) {
    return entry.fixedItem;
  }
  return FindItem(*entry.menu, view.Text(entry.menu->selector));
}

void ParameterEntries::EntryButtonClick(Control button) {
  const Entry* entry = EntryForButton(button);
  if (entry == nullptr) {
    return;
  }
  if (view.Text(entry->button) == kSetCaption) {
    view.SetText(entry->button, kEnterCaption);
    view.SetVisible(entry->edit, true);
    view.SetText(entry->edit, view.Text(entry->display));
    return;
  }
  Commit(*entry);
}

void ParameterEntries::Commit(const Entry& entry) {
  view.SetText(entry.button, kSetCaption);
  // The item is looked up at the commit: in menus 2 and 4 the selection may
  // have changed since SET, and the value goes to what is selected now.
  const MenuItem* item = SelectedItem(entry);
  if (item == nullptr || !item->writable || !item->reg.has_value()) {
    // Nothing to write to: the entry closes without touching the pending write.
    view.SetVisible(entry.edit, false);
    return;
  }
  const std::uint8_t reg = *item->reg;
  const std::string typed = view.Text(entry.edit);
  const ScaleKind scale = EntryScale(reg, item->presentation);
  const std::uint8_t dp = controller.Image().Dp();
  const ParseResult result = ParseSetValue(typed, scale, dp);
  if (const auto* failure = std::get_if<ParseFailure>(&result)) {
    // The edit cell stays open with the refused text.
    view.ShowError(failure->message + ".");
    return;
  }
  controller.WriteRegister(reg, std::get<std::uint16_t>(result), SetValueClamped(typed, scale, dp));
  view.SetVisible(entry.edit, false);
}

void ParameterEntries::ProgramCommandClick(std::size_t index) {
  if (index >= kProgramCommands.size()) {
    return;
  }
  controller.WriteRegister(link::kProgramCommandRegister, kProgramCommands[index].value);
}

}  // namespace panel::values
