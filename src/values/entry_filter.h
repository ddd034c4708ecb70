#pragma once

#include "view/panel_model.h"

namespace panel::values {

// Characters longer texts are refused beyond: typing stops at this many.
inline constexpr std::size_t kEntryMaxLength = 6;

// The key filter of the text cells: digits, "-", ".", the decimal separator
// and backspace, and no more than kEntryMaxLength characters. Edit cells
// bound their own length; the display and diagnostic cells are bound by the
// SP edit cell's length. False swallows the key.
bool AcceptEntryKey(const view::PanelModel& panel, view::Control cell, char32_t key);

}  // namespace panel::values
