// The station box's integer reader on arbitrary text, against the rules it
// states: blanks, one sign, a hexadecimal prefix, the digits up to the first
// other character; the sign counts only when the digits run to the end. The
// station a text names is that integer read exactly, when it is 1 to 247.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "leading_text.h"
#include "text_forms/leading_integer.h"

namespace panel::fuzz {
namespace {

using text_forms::ParseLeadingInteger;
using text_forms::StationFromText;
using Parts = LeadingParts;

// The value the parts stand for, wrapping past 32 bits.
std::int32_t Expected(const Parts& parts) {
  const std::uint32_t base = parts.prefix.empty() ? 10 : 16;
  std::uint32_t value = 0;
  for (const char c : parts.digits) {
    value = value * base + *HexDigit(c);
  }
  if (parts.Negative()) {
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
  const Parts parts = SplitLeading(text);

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
  if (parts.Negative()) {
    const std::int32_t unsignedValue = ParseLeadingInteger(std::string(text) + "#");
    Require(static_cast<std::uint32_t>(unsignedValue) + static_cast<std::uint32_t>(value) == 0,
            "a sign counts only when the digits run to the end");
  }
  // Only 1 to 247, read exactly (no wrap past 32 bits, no minus), is a station.
  Require(StationFromText(text) == ModelStation(text), "a station is a text naming 1 to 247");
  return 0;
}
