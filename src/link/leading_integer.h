#pragma once

#include <cstdint>
#include <string_view>

namespace panel::link {

// Reads the integer at the start of a text and never fails: blanks, one sign,
// a hexadecimal prefix ("$", "x", "X", "0x", "0X") and the digits up to the
// first other character. The sign counts only when the digits run to the
// end of the text ("-3" gives -3, "-3x" gives 3); no digits give 0. Digit
// strings beyond 32 bits wrap.
std::int32_t ParseLeadingInteger(std::string_view text);

}  // namespace panel::link
