// The station box's integer reader on arbitrary text, against the rules it
// states: blanks, one sign, a hexadecimal prefix, the digits up to the first
// other character; the sign counts only when the digits run to the end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "link/leading_integer.h"

namespace panel::fuzz {
namespace {

using link::ParseLeadingInteger;

std::optional<unsigned> HexDigit(char c) {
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
struct Parts {
  std::size_t blanks = 0;
  char sign = 0;            // '+', '-' or none
  std::string_view prefix;  // "$", "x", "X", "0x", "0X" or none
  std::string_view digits;  // in the prefix's base
  std::string_view rest;    // from the first character that is no digit
};

Parts Split(std::string_view text) {
  Parts parts;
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

// The value the parts stand for, wrapping past 32 bits.
std::int32_t Expected(const Parts& parts) {
  const std::uint32_t base = parts.prefix.empty() ? 10 : 16;
  std::uint32_t value = 0;
  for (const char c : parts.digits) {
    value = value * base + *HexDigit(c);
  }
  if (parts.sign == '-' && parts.rest.empty()) {
    value = ~value + 1;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace
}  // namespace panel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace panel::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::int32_t value = ParseLeadingInteger(text);
  const Parts parts = Split(text);

  Require(value == Expected(parts), "the value follows blanks, sign, prefix and digits");
  if (parts.digits.empty()) {
    Require(value == 0, "a text without leading digits gives 0");
  }
  // Plain decimal texts that fit in 31 bits read as their value.
  if (parts.prefix.empty() && parts.rest.empty() && parts.sign != '-' && !parts.digits.empty() &&
      parts.digits.size() <= 9) {
    Require(value == std::stoi(std::string(parts.digits)), "a decimal text reads as its value");
  }
  // Leading blanks never change the value.
  Require(ParseLeadingInteger(" " + std::string(text)) == value, "a leading blank changes nothing");
  // A trailing character that is no digit in any base takes the sign away.
  if (parts.sign == '-' && parts.rest.empty()) {
    const std::int32_t unsignedValue = ParseLeadingInteger(std::string(text) + "#");
    Require(static_cast<std::uint32_t>(unsignedValue) + static_cast<std::uint32_t>(value) == 0,
            "a sign counts only when the digits run to the end");
  }
  return 0;
}
