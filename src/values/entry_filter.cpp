/*
 * Decides key by key: backspace passes even in a full cell, while other keys must belong to a
 * number and find the measured text below the limit. The order of the characters is not looked at,
 * so "1-." passes here.
 */
#include "values/entry_filter.h"

#include <algorithm>
#include <string>

#include "values/parameter_tables.h"
#include "text_forms/text_forms.h"

namespace panel::values {
namespace {

constexpr char32_t kBackspace = 8;

bool IsEditCell(Control cell) {
  return std::any_of(kEntries.begin(), kEntries.end(),
                     [cell](const Entry& entry) { return entry.edit == cell; });
}

// Counts characters, not bytes: a two-byte UTF-8 character adds one.
std::size_t CharacterCount(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;  // not a continuation byte
  }));
}

}  // namespace

bool AcceptEntryKey(const view::PanelModel& panel, Control cell, char32_t key) {
  if (key == kBackspace) {
    return true;
  }
  const bool numberCharacter = (key >= U'0' && key <= U'9') || key == U'-' || key == U'.' ||
                               key == static_cast<char32_t>(text_forms::DecimalSeparator());
  if (!numberCharacter) {
    return false;
  }
  // A cell that is no entry's edit cell is measured by Memo1's text, not by its own.
  const Control lengthSource = IsEditCell(cell) ? cell : Control::Memo1;
  return CharacterCount(panel.Text(lengthSource)) < kEntryMaxLength;
}

}  // namespace panel::values
