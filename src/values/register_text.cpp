/*
 * Turns register words into text by two routes. A bare word with a given decimal point is named or
 * scaled on the spot, while a register of an image reuses the value derived earlier. Both take the
 * scale from the register map and return empty text beyond the image's registers.
 */
#include "values/register_text.h"

#include <algorithm>

#include "text_forms/text_forms.h"

namespace panel::values {

std::string_view EnumerationText(const Enumeration& enumeration, std::uint16_t value) {
  const auto found = std::find_if(enumeration.values.begin(), enumeration.values.end(),
                                  [value](const EnumValue& entry) { return entry.value == value; });
  return found != enumeration.values.end() ? found->text : enumeration.otherwise;
}

std::string WordText(std::uint8_t reg, std::uint16_t word, std::uint8_t dp) {
  if (reg >= link::kImageRegisterCount) {
    return {};
  }
  if (const MenuItem* item = ItemForRegister(reg);
      item != nullptr && item->presentation == Presentation::kList) {
    const std::string_view name = EnumerationText(*item->enumeration, word);
    // An unlisted value has no name when the enumeration has no fallback text, and the word then
    // goes on to the numeric forms below: CT.TY 3 gives "5-50", but 9 is shown as a number. AT 7
    // stops here with "NO".
    if (!name.empty()) {
      return std::string(name);
    }
  }
  const link::RegisterInfo& info = link::kRegisterMap[reg];
  const auto signedWord = static_cast<std::int16_t>(word);
  if (link::HasDerivedValue(info)) {
    return text_forms::FormatForDisplay(text_forms::ScaleRegister(signedWord, info.scale, dp),
                                        info.scale, dp);
  }
  // The word 0xFFFF reads 65535 here but -1 below.
  if (info.width == link::Width::kLowByte || info.scale == text_forms::ScaleKind::kNone) {
    return text_forms::FormatGeneral(word);
  }
  return text_forms::FormatGeneral(signedWord);
}

std::string RegisterText(const link::RegisterImage& image, std::uint8_t reg) {
  if (reg >= link::kImageRegisterCount) {
    return {};
  }
  const link::RegisterInfo& info = link::kRegisterMap[reg];
  if (link::HasDerivedValue(info)) {
    return text_forms::FormatForDisplay(image.derived[reg], info.scale, image.Dp());
  }
  return text_forms::FormatGeneral(image.Value(reg));
}

}  // namespace panel::values
