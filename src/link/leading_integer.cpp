/*
 * Moves one cursor over blanks, sign and prefix, then builds an unsigned total from the characters
 * DigitValue accepts; the sign is applied last, once the stopping point is known.
 */
#include "link/leading_integer.h"

namespace panel::link {
namespace {

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  // In base 10 the letter 'a' scores 10 and is refused here, which ends the number.
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

std::int32_t ParseLeadingInteger(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  unsigned base = 10;
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    pos += 2;
  } else if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    pos += 1;
  }
  // Unsigned arithmetic wraps instead of overflowing.
  std::uint32_t value = 0;
  for (int digit = 0; pos < text.size() && (digit = DigitValue(text[pos], base)) >= 0; ++pos) {
    value = value * base + static_cast<std::uint32_t>(digit);
  }
  // The cursor is at the end only if no character stopped the loop, so "-3 " with a trailing blank
  // gives 3.
  if (negative && pos == text.size()) {
    value = 0U - value;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace panel::link
