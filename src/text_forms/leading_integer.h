#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace panel::text_forms {

// Reads the integer at the start of a text and never fails: blanks, one sign,
// a hexadecimal prefix ("$", "x", "X", "0x", "0X") and the digits up to the
// first other character. The sign counts only when the digits run to the
// end of the text ("-3" gives -3, "-3x" gives 3); no digits give 0. Digit
// strings beyond 32 bits wrap.
std::int32_t ParseLeadingInteger(std::string_view text);

// Station addresses a request may carry. 0 is the broadcast address, which
// every controller on the bus obeys without answering; 248 to 255 are
// reserved.
inline constexpr std::uint8_t kFirstStation = 1;
inline constexpr std::uint8_t kLastStation = 247;

// The station a station text names, read as its leading integer ("  12  "
// is 12, "0x10" is 16); none when that is not 1 to 247, digits beyond 32
// bits included.
std::optional<std::uint8_t> StationFromText(std::string_view text);

}  // namespace panel::text_forms
