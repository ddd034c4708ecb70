/*
 * Converts between controller register values, the numbers they stand for and the texts shown or
 * typed for them. On the way out ScaleRegister divides by a factor and FormatForDisplay writes the
 * result, working on decimal digits from ToDecimal rather than on the binary value. On the way in
 * ParseSetValue reads the text, multiplies by the same factor, clamps, rounds and packs 16 bits.
 * Both ways must use the same kind and dp for a value to survive the round trip. They also share
 * one decimal separator, held for the whole program.
 */
#include "text_forms/text_forms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <locale>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace panel::text_forms {
namespace {

// Formatting and parsing both read this, so a text written under one separator may not parse under
// another: once it is ',', "1.5" is refused.
char decimalSeparator = '.';

// Display texts are built from the value rounded to this many significant
// digits; rounding for the fixed form happens on these decimal digits.
constexpr int kSignificantDigits = 15;
// Counts all characters, the sign and the separator included.
constexpr std::size_t kGeneralFormWidth = 7;
// Exponent digits are read only while the exponent so far is below this.
constexpr int kExponentReadLimit = 500;

constexpr char kOverflowMessage[] = "Floating point overflow";

// A finite, non-zero double as decimal digits: value = 0.d1d2d3... x 10^(pointPos),
// i.e. `pointPos` digits stand before the decimal point (may be <= 0).
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  // 123.4 is digits "1234" with pointPos 3; 0.05 is digits "5" with pointPos -1.
  int pointPos = 0;
};

// The value must be finite, which both formatters check first: the text of an infinity or NaN has
// no 'e' to end the digit loop. Zero of either sign gives no digits and no minus.
Decimal ToDecimal(double value) {
  Decimal d;
  if (value == 0.0) {
    return d;
  }
  char buffer[64];
  // "%.14e" rounds the binary value to 15 significant digits: d.dddddddddddddde±x.
  std::snprintf(buffer, sizeof buffer, "%.*e", kSignificantDigits - 1, value);
  const char* p = buffer;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  // Keeping digits alone also skips the decimal point, whichever character the C locale gives it.
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') {
      d.digits.push_back(*p);
    }
  }
  // The printed exponent counts from behind the first digit, pointPos from before it, hence the 1:
  // 1.234e+02 gives 3.
  d.pointPos = std::atoi(p + 1) + 1;
  // Without this trim FormatGeneral would write trailing zeros after the separator. 100 becomes
  // "1" with pointPos 3.
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
  }
  return d;
}

// The digit at a place relative to the point (0 = the first digit after the
// point, -1 = the units, -2 = the tens, ...), zero where none is written.
char DigitAt(const Decimal& d, int placesAfterPoint) {
  // In 123.4 place 0 is index 3, the '4', and place -1 is index 2, the '3'.
  const int i = d.pointPos + placesAfterPoint;  // index into digits
  if (i < 0 || i >= static_cast<int>(d.digits.size())) {
    return '0';
  }
  return d.digits[static_cast<std::size_t>(i)];
}

std::string NonFiniteText(double value) {
  // Tested first, because a NaN compares false with everything and would come out as "INF" below.
  if (std::isnan(value)) {
    return "NAN";
  }
  return value < 0 ? "-INF" : "INF";
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string InvalidValueMessage(std::string_view text) {
  std::string message = "'";
  message.append(text);
  message.append("' is not a valid floating point value");
  return message;
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4. For -2.5 the floor is -3, which is odd,
// so the result is -2.
double RoundHalfToEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;
  if (diff < 0.5) {
    return lower;
  }
  if (diff > 0.5) {
    return lower + 1.0;
  }
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// The typed number, read by the set-value syntax. Returns false when the text
// does not match it; `overflow` tells a number beyond the double range.
struct ParsedNumber {
  bool valid = false;
  // An overflowing number still has valid set and value at 0, so overflow must be checked as well
  // before value is used.
  bool overflow = false;
  double value = 0.0;
};

ParsedNumber ParseNumberText(std::string_view text, char separator) {
  ParsedNumber result;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n && text[pos] == ' ') {
    ++pos;
  }
  bool negative = false;
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t intStart = pos;
  while (pos < n && IsDigit(text[pos])) {
    ++pos;
  }
  const std::string_view intDigits = text.substr(intStart, pos - intStart);
  std::string_view fracDigits;
  bool hasSeparator = false;
  if (pos < n && text[pos] == separator) {
    hasSeparator = true;
    ++pos;
    const std::size_t fracStart = pos;
    while (pos < n && IsDigit(text[pos])) {
      ++pos;
    }
    fracDigits = text.substr(fracStart, pos - fracStart);
  }
  // A lone separator passes and reads as 0, while an empty text, a lone sign or "e5" is refused.
  if (intDigits.empty() && !hasSeparator) {
    return result;  // the mantissa needs at least one character
  }
  int exponent = 0;
  if (pos < n && (text[pos] == 'E' || text[pos] == 'e')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
      negativeExponent = text[pos] == '-';
      ++pos;
    }
    // The limit keeps the exponent at 4999 or less. Digits left over fail the end-of-text check
    // below: "1e500" is an overflow, "1e5000" is not a valid number. An 'e' without digits counts
    // as exponent 0.
    while (pos < n && IsDigit(text[pos]) && exponent < kExponentReadLimit) {
      exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    if (negativeExponent) {
      exponent = -exponent;
    }
  }
  while (pos < n && text[pos] == ' ') {
    ++pos;
  }
  if (pos != n) {
    return result;
  }
  result.valid = true;

  // Hand the digits to the locale-free reader in its own syntax.
  std::string normal;
  normal.reserve(intDigits.size() + fracDigits.size() + 8);
  // The sign is left out here and applied at the end, since from_chars takes no leading plus.
  normal.append(intDigits.empty() ? std::string_view("0") : intDigits);
  if (!fracDigits.empty()) {
    normal.push_back('.');
    normal.append(fracDigits);
  }
  normal.push_back('e');
  normal.append(std::to_string(exponent));
  double magnitude = 0.0;
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), magnitude);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: too large (overflow) or too small (zero).
    // The first non-zero digit tells which.
    int order = exponent;
    // order becomes the power of ten just above the number. "1e400" gives 401, an overflow;
    // "0.001e-400" gives -402, which is read as zero.
    const std::size_t firstInt = intDigits.find_first_not_of('0');
    if (firstInt != std::string_view::npos) {
      order += static_cast<int>(intDigits.size() - firstInt);
    } else {
      const std::size_t firstFrac = fracDigits.find_first_not_of('0');
      order -= static_cast<int>(firstFrac == std::string_view::npos ? 0 : firstFrac);
    }
    if (order > 0) {
      result.overflow = true;
      return result;
    }
    magnitude = 0.0;
  } else if (ec != std::errc()) {
    result.valid = false;
    return result;
  }
  result.value = negative ? -magnitude : magnitude;
  return result;
}

}  // namespace

char DecimalSeparator() {
  return decimalSeparator;
}

void SetDecimalSeparator(char separator) {
  decimalSeparator = separator;
}

char DecimalSeparatorFromLocale() {
#if defined(_WIN32)
  wchar_t point[4] = {};
  // The returned length includes the terminating null, so 2 means a separator of exactly one
  // character. Longer, blank or non-ASCII ones fall back to the point.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, point, 4) == 2 &&
      point[0] > L' ' && point[0] < 0x7f) {
    return static_cast<char>(point[0]);
  }
  return '.';
#else
  try {
    // The empty name asks for the user's own locale and throws when it is not installed. The
    // program's global locale is left as it is.
    const std::locale user("");
    const char point = std::use_facet<std::numpunct<char>>(user).decimal_point();
    if (point > ' ' && point < 0x7f) {
      return point;
    }
  } catch (const std::runtime_error&) {
    // The environment names a locale this machine does not have.
  }
  return '.';
#endif
}

double ScaleFactor(ScaleKind kind, std::uint8_t dp) {
  switch (kind) {
    case ScaleKind::kDpScaled:
      // dp matters for this kind alone, and any dp other than 1 leaves the value unscaled.
      return dp == 1 ? 10.0 : 1.0;
    case ScaleKind::kTenths:
      return 10.0;
    case ScaleKind::kHundredths:
      return 100.0;
    case ScaleKind::kNone:
    case ScaleKind::kUnscaled:
      break;
  }
  return 1.0;
}

double ScaleByDp(std::int16_t value, std::uint8_t dp) {
  return ScaleRegister(value, ScaleKind::kDpScaled, dp);
}

double ScaleRegister(std::int16_t value, ScaleKind kind, std::uint8_t dp) {
  return static_cast<double>(value) / ScaleFactor(kind, dp);
}

std::string FormatGeneral(double value) {
  if (!std::isfinite(value)) {
    return NonFiniteText(value);
  }
  const Decimal d = ToDecimal(value);
  if (d.digits.empty()) {
    return "0";
  }
  std::string text;
  if (d.negative) {
    text.push_back('-');
  }
  const int digitCount = static_cast<int>(d.digits.size());
  // Below 0.1 the zeros between the separator and the first digit come from pointPos: -1 with
  // digits "5" gives "0.05".
  if (d.pointPos <= 0) {
    text.push_back('0');
    text.push_back(decimalSeparator);
    text.append(static_cast<std::size_t>(-d.pointPos), '0');
    text.append(d.digits);
  } else if (d.pointPos >= digitCount) {
    text.append(d.digits);
    text.append(static_cast<std::size_t>(d.pointPos - digitCount), '0');
  } else {
    text.append(d.digits, 0, static_cast<std::size_t>(d.pointPos));
    text.push_back(decimalSeparator);
    text.append(d.digits, static_cast<std::size_t>(d.pointPos), std::string::npos);
  }
  // The text is cut, not rounded: -123.456789 becomes "-123.45". An unscaled 16-bit value needs at
  // most the six characters of "-32768" and is never cut.
  if (text.size() > kGeneralFormWidth) {
    text.resize(kGeneralFormWidth);
  }
  return text;
}

// Rounds on decimal digits, so 2.675 to two places gives "2.68" although the double lies slightly
// below the tie. The digits are "2675": "267" is kept and the following '5' rounds it up.
std::string FormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) {
    return NonFiniteText(value);
  }
  decimals = decimals < 0 ? 0 : decimals;
  const Decimal d = ToDecimal(value);
  // All digits down to the last kept place, most significant first.
  const int intPlaces = d.pointPos > 0 ? d.pointPos : 1;
  // At least the units place is kept, so 0.05 to one place starts as "00", is rounded up to "01"
  // and comes out as "0.1".
  std::string kept;
  for (int place = -intPlaces; place < decimals; ++place) {
    kept.push_back(DigitAt(d, place));
  }
  if (DigitAt(d, decimals) >= '5') {  // halves away from zero
    int i = static_cast<int>(kept.size()) - 1;
    // The carry runs left through the nines. 9.96 to one place keeps "99", turns it into "00" and
    // gets a '1' in front, which reads "10.0".
    for (; i >= 0 && kept[static_cast<std::size_t>(i)] == '9'; --i) {
      kept[static_cast<std::size_t>(i)] = '0';
    }
    if (i >= 0) {
      ++kept[static_cast<std::size_t>(i)];
    } else {
      kept.insert(kept.begin(), '1');
    }
  }
  // Measured after rounding, because a carry out of the first digit makes kept one longer.
  const std::size_t intLength = kept.size() - static_cast<std::size_t>(decimals);
  std::size_t firstNonZero = 0;
  while (firstNonZero + 1 < intLength && kept[firstNonZero] == '0') {
    ++firstNonZero;
  }
  const bool roundsToZero = kept.find_first_not_of('0') == std::string::npos;
  std::string text;
  // A negative value that rounds to zero loses its sign: -0.04 to one place is "0.0".
  if (d.negative && !roundsToZero) {
    text.push_back('-');
  }
  text.append(kept, firstNonZero, intLength - firstNonZero);
  if (decimals > 0) {
    text.push_back(decimalSeparator);
    text.append(kept, intLength, std::string::npos);
  }
  return text;
}

// Takes the value already scaled. The decimals follow ScaleFactor, one for a factor of 10 and two
// for 100, so register 230 in tenths shows "23.0", not "23".
std::string FormatForDisplay(double scaled, ScaleKind kind, std::uint8_t dp) {
  switch (kind) {
    case ScaleKind::kDpScaled:
      return dp == 1 ? FormatFixed(scaled, 1) : FormatGeneral(scaled);
    case ScaleKind::kTenths:
      return FormatFixed(scaled, 1);
    case ScaleKind::kHundredths:
      return FormatFixed(scaled, 2);
    case ScaleKind::kNone:
    case ScaleKind::kUnscaled:
      break;
  }
  return FormatGeneral(scaled);
}

ParseResult ParseSetValue(std::string_view text, ScaleKind kind, std::uint8_t dp) {
  const ParsedNumber number = ParseNumberText(text, decimalSeparator);
  // Must come before value is used: an overflowing number also counts as valid and would be taken
  // as 0.
  if (number.overflow) {
    return ParseFailure{kOverflowMessage};
  }
  if (!number.valid) {
    return ParseFailure{InvalidValueMessage(text)};
  }
  const double scaled = number.value * ScaleFactor(kind, dp);
  // The multiplication can overflow by itself: "1e308" is a valid number, but times 10 it is
  // infinite and is refused rather than clamped.
  if (!std::isfinite(scaled)) {
    return ParseFailure{kOverflowMessage};
  }
  // Clamping comes before the conversion to int, which is undefined for a double outside int's
  // range.
  double clamped = scaled;
  if (clamped > kSetValueMax) {
    clamped = kSetValueMax;
  } else if (clamped < kSetValueMin) {
    clamped = kSetValueMin;
  }
  // Typed ties go to even, unlike the display's: "2.25" in tenths is 22.5 and becomes 22.
  const int registerValue = static_cast<int>(RoundHalfToEven(clamped));
  // A negative value is packed as 16-bit two's complement: -5 becomes 65531.
  return static_cast<std::uint16_t>(registerValue & 0xFFFF);
}

// Repeats ParseSetValue's steps up to the clamp, so the two must change together. Texts that
// ParseSetValue refuses give false, and so does a value exactly on a limit. The comparison is made
// before rounding, so any excess counts.
bool SetValueClamped(std::string_view text, ScaleKind kind, std::uint8_t dp) {
  const ParsedNumber number = ParseNumberText(text, decimalSeparator);
  if (!number.valid || number.overflow) {
    return false;
  }
  const double scaled = number.value * ScaleFactor(kind, dp);
  return std::isfinite(scaled) && (scaled > kSetValueMax || scaled < kSetValueMin);
}

}  // namespace panel::text_forms
