// Conversions between the controller's 16-bit register values and the
// decimal texts the operator reads and types. Pure functions: the only state
// they read is the decimal separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace panel::text_forms {

// How a register value becomes the number the operator sees.
enum class ScaleKind : std::uint8_t {
  kNone,        // not a number for the operator (the status register)
  kUnscaled,    // the register value itself
  kDpScaled,    // divided by 10 when the controller's DP setting is 1
  kTenths,      // always divided by 10
  kHundredths,  // always divided by 100
};

// The decimal separator used by both display forms and by ParseSetValue.
char DecimalSeparator();
void SetDecimalSeparator(char separator);
// The separator of the user's locale, "." when the locale names none or
// names one that is not a single ASCII character. On Linux the locale the
// environment names (LC_ALL, LC_NUMERIC, LANG); on Windows the user's
// regional settings, which the C++ library there does not read.
char DecimalSeparatorFromLocale();

// The factor between a register value and the number shown for it.
double ScaleFactor(ScaleKind kind, std::uint8_t dp);

// Register value / 10 when dp is 1, else the register value.
double ScaleByDp(std::int16_t value, std::uint8_t dp);
// A register value scaled by its kind.
double ScaleRegister(std::int16_t value, ScaleKind kind, std::uint8_t dp);

// Plain positional text, at most 15 significant digits, no trailing zeros,
// cut to its first 7 characters.
std::string FormatGeneral(double value);
// Exactly `decimals` digits after the separator (1 or 2), halves rounded
// away from zero, never "-0.0".
std::string FormatFixed(double value, int decimals);
// The text a scaled value is shown in: tenths and DP-scaled with DP 1 in
// one decimal, hundredths in two, everything else in the general form.
std::string FormatForDisplay(double scaled, ScaleKind kind, std::uint8_t dp);

struct ParseFailure {
  std::string message;
};
using ParseResult = std::variant<std::uint16_t, ParseFailure>;

inline constexpr int kSetValueMax = 9999;
inline constexpr int kSetValueMin = -1999;

// A typed set value as the register value to write: the number times the
// kind's factor, clamped to kSetValueMin..kSetValueMax, halves to even.
ParseResult ParseSetValue(std::string_view text, ScaleKind kind, std::uint8_t dp);
// Whether ParseSetValue takes the text but clamps it: the value written is
// then not the one typed.
bool SetValueClamped(std::string_view text, ScaleKind kind, std::uint8_t dp);
// The same for a DP-scaled register.
inline ParseResult ParseSetValue(std::string_view text, std::uint8_t dp) {
  return ParseSetValue(text, ScaleKind::kDpScaled, dp);
}

}  // namespace panel::text_forms
