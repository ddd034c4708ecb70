// Typed set values and the two display forms on arbitrary input.
//
// Input: byte 0 is the decimal separator, byte 1 picks the scale kind, byte 2
// is the DP setting, the rest is the typed text. The first 8 bytes of the
// text are also read as a double and put through both display forms.
//
// The expected results come from this target's own small model
// (fuzz_check.h): plain integers and plain decimals by their digits, the
// shown text of a register value by integer arithmetic, the clamp bounds
// and the factors as documented.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "support/documented_figures.h"
#include "text_forms/text_forms.h"

namespace panel::fuzz {
namespace {

using text_forms::FormatFixed;
using text_forms::FormatForDisplay;
using text_forms::FormatGeneral;
using text_forms::ParseFailure;
using text_forms::ParseResult;
using text_forms::ParseSetValue;
using text_forms::ScaleKind;
namespace figures = testing::figures;

constexpr unsigned kScaleKindCount = 5;
constexpr int kFifteenDigits = 15;
constexpr std::string_view kOverflowMessage = "Floating point overflow";
constexpr std::size_t kGeneralFormWidth = 7;

std::string InvalidMessage(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid floating point value";
}

// Any character outside the number syntax makes the text invalid.
bool HasForeignCharacter(std::string_view text, char separator) {
  for (const char c : text) {
    if (!IsDecimalDigit(c) && c != ' ' && c != '+' && c != '-' && c != 'e' && c != 'E' &&
        c != separator) {
      return true;
    }
  }
  return false;
}

// A plain integer (blanks, an optional sign, digits, blanks) has a result
// known without floating point: its value times the factor, clamped, or an
// overflow when it is beyond the double range.
void CheckPlainInteger(std::string_view text, char separator, ScaleKind kind, std::uint8_t dp,
                       const ParseResult& result) {
  if (IsDecimalDigit(separator)) {
    return;  // a digit separator splits the digits
  }
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t digitsStart = pos;
  while (pos < text.size() && IsDecimalDigit(text[pos])) {
    ++pos;
  }
  const std::string_view digits = text.substr(digitsStart, pos - digitsStart);
  while (pos < text.size() && text[pos] == ' ') {
    ++pos;
  }
  if (digits.empty() || pos != text.size()) {
    return;
  }
  const std::size_t firstSignificant = digits.find_first_not_of('0');
  const std::string_view significant = firstSignificant == std::string_view::npos
                                           ? std::string_view()
                                           : digits.substr(firstSignificant);
  const auto* value = std::get_if<std::uint16_t>(&result);
  if (significant.size() <= 15) {
    std::int64_t number = 0;
    for (const char c : significant) {
      number = number * 10 + (c - '0');
    }
    number *= SetValueFactor(kind, dp);
    Require(value != nullptr, "a plain integer is a number");
    Require(*value == ClampedSetValue(negative ? -number : number),
            "a plain integer gives its value times the factor, clamped");
  } else if (significant.size() <= 306) {
    Require(value != nullptr, "a long plain integer inside the double range is a number");
    Require(
        *value == ClampedSetValue(negative ? figures::kSetValueMin - 1 : figures::kSetValueMax + 1),
        "a long plain integer is clamped to the end of the range");
  } else if (significant.size() >= 311) {
    const auto* failure = std::get_if<ParseFailure>(&result);
    Require(failure != nullptr && failure->message == kOverflowMessage,
            "a plain integer beyond the double range overflows");
  }
}

// A plain decimal text gives the value its digits say.
void CheckPlainDecimal(std::string_view text, char separator, ScaleKind kind, std::uint8_t dp,
                       const ParseResult& result) {
  const std::optional<std::uint16_t> expected = PlainSetValue(text, kind, dp, separator);
  if (!expected.has_value()) {
    return;
  }
  const auto* value = std::get_if<std::uint16_t>(&result);
  Require(value != nullptr, "a plain decimal is a number");
  Require(*value == *expected, "a plain decimal gives its value times the factor, clamped");
}

// A register value is shown in its form, and that text reads back as the
// same register value.
void CheckRoundTrip(std::uint16_t registerValue, char separator, ScaleKind kind, std::uint8_t dp) {
  const auto value = static_cast<std::int16_t>(registerValue);
  const std::string shown = FormatForDisplay(text_forms::ScaleRegister(value, kind, dp), kind, dp);
  Require(!shown.empty() && shown.size() <= kGeneralFormWidth,
          "a shown value has 1 to 7 characters");
  Require(shown == ShownText(value, kind, dp, separator),
          "a register value is shown scaled by its kind, in its number of places");
  // Also run the other forms over the register: none may fail.
  (void)FormatGeneral(value);
  (void)FormatFixed(value / 10.0, 1);
  (void)FormatFixed(value / 100.0, 2);
  if (IsDecimalDigit(separator)) {
    return;
  }
  const ParseResult again = ParseSetValue(shown, kind, dp);
  const auto* back = std::get_if<std::uint16_t>(&again);
  Require(back != nullptr, "a shown value parses");
  Require(*back == registerValue, "a shown value parses back to its register value");
}

void CheckGeneralForm(double value, char separator) {
  const std::string text = FormatGeneral(value);
  if (!std::isfinite(value)) {
    Require(text == (std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF")),
            "a value that is not finite has its name");
    return;
  }
  Require(!text.empty() && text.size() <= kGeneralFormWidth,
          "the general form has 1 to 7 characters");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Require(IsDecimalDigit(c) || c == separator || (i == 0 && c == '-'),
            "the general form is plain positional text");
  }
}

// Whether the value, read to 15 significant digits, lies exactly half-way
// between two numbers of `decimals` places.
bool HalfWay(double value, int decimals) {
  char buffer[64];
  // d.dddddddddddddde±x: digit i stands for 10^(x - i).
  std::snprintf(buffer, sizeof buffer, "%.*e", kFifteenDigits - 1, std::fabs(value));
  std::string digits(1, buffer[0]);
  digits.append(buffer + 2, kFifteenDigits - 1);
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  const int firstDropped = exponent + decimals + 1;
  if (firstDropped < 0 || firstDropped >= kFifteenDigits ||
      digits[static_cast<std::size_t>(firstDropped)] != '5') {
    return false;
  }
  return digits.find_first_not_of('0', static_cast<std::size_t>(firstDropped) + 1) ==
         std::string::npos;
}

void CheckFixedForm(double value, int decimals, char separator) {
  const std::string text = FormatFixed(value, decimals);
  if (!std::isfinite(value)) {
    Require(text == (std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF")),
            "a value that is not finite has its name");
    return;
  }
  const std::size_t signLength = !text.empty() && text[0] == '-' ? 1 : 0;
  const auto places = static_cast<std::size_t>(decimals);
  Require(text.size() >= signLength + 1 + 1 + places, "the fixed form has digits on both sides");
  const std::size_t separatorAt = text.size() - places - 1;
  Require(text[separatorAt] == separator, "the fixed form has exactly its decimals");
  std::string plain(text, signLength, separatorAt - signLength);
  for (const char c : plain) {
    Require(IsDecimalDigit(c), "the integer part is digits");
  }
  Require(plain.size() == 1 || plain[0] != '0', "the integer part has no leading zero");
  for (std::size_t i = separatorAt + 1; i < text.size(); ++i) {
    Require(IsDecimalDigit(text[i]), "the decimals are digits");
  }
  const std::string decimalsText = text.substr(separatorAt + 1);
  const bool allZero = plain.find_first_not_of('0') == std::string::npos &&
                       decimalsText.find_first_not_of('0') == std::string::npos;
  Require(!(signLength == 1 && allZero), "never a negative zero");
  // Read back in the C form: within half a last place of the value, plus the
  // rounding to 15 significant digits. Read as long double: near the end of
  // the double range those 15 digits may lie just beyond it.
  plain.push_back('.');
  plain.append(decimalsText);
  const long double back = std::strtold(plain.c_str(), nullptr) * (signLength == 1 ? -1.0L : 1.0L);
  const long double tolerance = 0.5L * std::pow(10.0L, -decimals) * (1 + 1e-9L) +
                                std::fabs(static_cast<long double>(value)) * 1e-14L;
  Require(std::fabs(back - value) <= tolerance, "the fixed form rounds to the nearest last place");
  if (HalfWay(value, decimals)) {
    Require(std::fabs(back) > std::fabs(static_cast<long double>(value)),
            "the fixed form rounds halves away from zero");
  }
}

}  // namespace
}  // namespace panel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace panel::fuzz;
  ByteReader in(data, size);
  const char separator = static_cast<char>(in.Byte());
  const auto kind = static_cast<ScaleKind>(in.Byte() % kScaleKindCount);
  const std::uint8_t dp = in.Byte();
  const std::string text = in.Text(in.Remaining());
  panel::text_forms::SetDecimalSeparator(separator);

  const ParseResult result = ParseSetValue(text, kind, dp);
  if (const auto* failure = std::get_if<ParseFailure>(&result)) {
    Require(failure->message == InvalidMessage(text) || failure->message == kOverflowMessage,
            "a refusal is the invalid-value message with the text as typed, or the overflow");
  } else {
    const std::uint16_t registerValue = std::get<std::uint16_t>(result);
    const auto asSigned = static_cast<std::int16_t>(registerValue);
    Require(asSigned >= panel::testing::figures::kSetValueMin &&
                asSigned <= panel::testing::figures::kSetValueMax,
            "a set value lies in -1999..9999");
    CheckRoundTrip(registerValue, separator, kind, dp);
  }
  if (HasForeignCharacter(text, separator)) {
    const auto* failure = std::get_if<ParseFailure>(&result);
    Require(failure != nullptr && failure->message == InvalidMessage(text),
            "a character outside the number syntax makes the text invalid");
  }
  CheckPlainInteger(text, separator, kind, dp, result);
  CheckPlainDecimal(text, separator, kind, dp, result);

  if (text.size() >= sizeof(double)) {
    double value = 0;
    std::memcpy(&value, text.data(), sizeof value);
    CheckGeneralForm(value, separator);
    CheckFixedForm(value, 1, separator);
    CheckFixedForm(value, 2, separator);
  }
  return 0;
}
