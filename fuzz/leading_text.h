// The fuzz targets' own reading of a station text, apart from the link's:
// the text cut into blanks, sign, hexadecimal prefix, digits and the rest,
// and the station those parts name. fuzz_leading_integer checks the link's
// reader against the parts; fuzz_link expects requests to the station.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"

namespace panel::fuzz {

inline std::optional<unsigned> HexDigit(char c) {
  if (IsDecimalDigit(c)) {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<unsigned>(c - 'A' + 10);
  }
  return std::nullopt;
}

// The text cut into its parts: what the reader is expected to see.
struct LeadingParts {
  std::size_t blanks = 0;
  char sign = 0;            // '+', '-' or none
  std::string_view prefix;  // "$", "x", "X", "0x", "0X" or none
  std::string_view digits;  // in the prefix's base
  std::string_view rest;    // from the first character that is no digit

  unsigned Base() const { return prefix.empty() ? 10 : 16; }
  // The sign counts only when the digits run to the end of the text.
  bool Negative() const { return sign == '-' && rest.empty(); }
};

inline LeadingParts SplitLeading(std::string_view text) {
  LeadingParts parts;
  while (parts.blanks < text.size() && text[parts.blanks] == ' ') {
    ++parts.blanks;
  }
  std::string_view after = text.substr(parts.blanks);
  if (!after.empty() && (after[0] == '+' || after[0] == '-')) {
    parts.sign = after[0];
    after.remove_prefix(1);
  }
  for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (after.substr(0, prefix.size()) == prefix) {
      parts.prefix = after.substr(0, prefix.size());
      after.remove_prefix(prefix.size());
      break;
    }
  }
  const bool hex = !parts.prefix.empty();
  std::size_t length = 0;
  while (length < after.size() &&
         (hex ? HexDigit(after[length]).has_value() : IsDecimalDigit(after[length]))) {
    ++length;
  }
  parts.digits = after.substr(0, length);
  parts.rest = after.substr(length);
  return parts;
}

// The digits' value, held at `ceiling` once it gets there, so that a value
// past any bound stays past it without overflowing.
inline std::uint64_t DigitsValue(const LeadingParts& parts, std::uint64_t ceiling) {
  std::uint64_t value = 0;
  for (const char c : parts.digits) {
    value = value * parts.Base() + *HexDigit(c);
    if (value >= ceiling) {
      value = ceiling;
    }
  }
  return value;
}

// Station addresses a request may carry: 0 is the broadcast address, 248 to
// 255 are reserved.
inline constexpr std::uint64_t kFirstModelStation = 1;
inline constexpr std::uint64_t kLastModelStation = 247;

// The station a text names: its digits' exact value when that is 1 to 247
// and no minus sign applies to it; none otherwise.
inline std::optional<std::uint8_t> ModelStation(std::string_view text) {
  const LeadingParts parts = SplitLeading(text);
  const std::uint64_t value = DigitsValue(parts, kLastModelStation + 1);
  if (parts.Negative() || value < kFirstModelStation || value > kLastModelStation) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace panel::fuzz
