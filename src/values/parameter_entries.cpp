/*
 * Runs each entry through two states on one button: the first click opens the edit cell, the
 * second commits its text to the register writer. The states are kept per entry, and SetState
 * changes them together with the button's caption. Program commands bypass all this and go
 * straight to the writer.
 */
#include "values/parameter_entries.h"

#include <string>
#include <variant>

#include "text_forms/text_forms.h"

namespace panel::values {

ParameterEntries::ParameterEntries(view::PanelModel& panel, link::RegisterWriter& writer,
                                   const link::RegisterImage& image)
    : panel(panel), writer(writer), image(image) {}

// Null when the selector's text matches no item of the menu; Commit checks for it.
const MenuItem* ParameterEntries::SelectedItem(const Entry& entry) const {
  if (entry.fixedItem != nullptr) {
    return entry.fixedItem;
  }
  return FindItem(*entry.menu, panel.Text(entry.menu->selector));
}

// A button that belongs to no entry counts as closed.
EntryState ParameterEntries::State(Control button) const {
  const Entry* entry = EntryForButton(button);
  return entry == nullptr ? EntryState::kClosed : states[EntryIndex(*entry)];
}

// States are changed only here, so the caption cannot drift from the state.
void ParameterEntries::SetState(const Entry& entry, EntryState next) {
  states[EntryIndex(entry)] = next;
  panel.SetText(entry.button, next == EntryState::kEditing ? kEnterCaption : kSetCaption);
}

void ParameterEntries::EntryButtonClick(Control button) {
  const Entry* entry = EntryForButton(button);
  if (entry == nullptr) {
    return;
  }
  if (states[EntryIndex(*entry)] == EntryState::kClosed) {
    SetState(*entry, EntryState::kEditing);
    panel.SetVisible(entry->edit, true);
    // Editing starts from the text on display, so a second click without typing commits that text.
    panel.SetText(entry->edit, panel.Text(entry->display));
    return;
  }
  Commit(*entry);
}

void ParameterEntries::Close(Control button) {
  const Entry* entry = EntryForButton(button);
  if (entry == nullptr) {
    return;
  }
  // Hidden whatever the state: after a refused text the entry is already closed while its edit
  // cell is still visible.
  panel.SetVisible(entry->edit, false);
  if (states[EntryIndex(*entry)] == EntryState::kEditing) {
    SetState(*entry, EntryState::kClosed);
  }
}

void ParameterEntries::Commit(const Entry& entry) {
  // Closed before the text is parsed, so after a refusal the next click opens the entry afresh and
  // loads the display's text over the refused one.
  SetState(entry, EntryState::kClosed);
  // The item is looked up at the commit: in menus 2 and 4 the selection may
  // have changed since SET, and the value goes to what is selected now.
  const MenuItem* item = SelectedItem(entry);
  if (item == nullptr || !item->writable || !item->reg.has_value()) {
    // Nothing to write to: the entry closes without touching the pending write.
    panel.SetVisible(entry.edit, false);
    return;
  }
  const std::uint8_t reg = *item->reg;
  const std::string typed = panel.Text(entry.edit);
  const text_forms::ScaleKind scale = EntryScale(reg, item->presentation);
  const std::uint8_t dp = image.Dp();
  const text_forms::ParseResult result = text_forms::ParseSetValue(typed, scale, dp);
  // A refusal returns before the writer is called, so nothing is written.
  if (const auto* failure = std::get_if<text_forms::ParseFailure>(&result)) {
    // The edit cell stays open with the refused text.
    panel.ShowError(failure->message + ".");
    return;
  }
  // The clamp check gets the same text, scale and dp as the parse, so both speak of the same
  // value.
  writer.WriteRegister(reg, std::get<std::uint16_t>(result),
                       text_forms::SetValueClamped(typed, scale, dp));
  panel.SetVisible(entry.edit, false);
}

// An index beyond the table is ignored; a valid one writes its fixed value at once, with no entry
// to open or commit.
void ParameterEntries::ProgramCommandClick(std::size_t index) {
  if (index >= kProgramCommands.size()) {
    return;
  }
  writer.WriteRegister(link::kProgramCommandRegister, kProgramCommands[index].value);
}

}  // namespace panel::values
