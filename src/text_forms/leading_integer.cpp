#include "text_forms/leading_integer.h"

#include <cstdint>

namespace panel::text_forms {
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
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The text's leading integer as it was read: the digits' value (wrapped at
// 32 bits), whether it wrapped, and whether the sign applies.
struct Reading {
  std::uint32_t magnitude = 0;
  bool wrapped = false;
  bool negative = false;
};

Reading Read(std::string_view text) {
  Reading reading;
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
  std::uint64_t exact = 0;
  for (int digit = 0; pos < text.size() && (digit = DigitValue(text[pos], base)) >= 0; ++pos) {
    reading.magnitude = reading.magnitude * base + static_cast<std::uint32_t>(digit);
    exact = exact * base + static_cast<std::uint64_t>(digit);
    if (exact > UINT32_MAX) {
      reading.wrapped = true;
      exact = UINT32_MAX + std::uint64_t{1};  // stays beyond, never overflows
    }
  }
  // The sign counts only when the digits run to the end of the text.
  reading.negative = negative && pos == text.size();
  return reading;
}

}  // namespace

std::int32_t ParseLeadingInteger(std::string_view text) {
  const Reading reading = Read(text);
  const std::uint32_t value = reading.negative ? 0U - reading.magnitude : reading.magnitude;
  return static_cast<std::int32_t>(value);
}

std::optional<std::uint8_t> StationFromText(std::string_view text) {
  const Reading reading = Read(text);
  if (reading.wrapped || reading.negative || reading.magnitude < kFirstStation ||
      reading.magnitude > kLastStation) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(reading.magnitude);
}

}  // namespace panel::text_forms
