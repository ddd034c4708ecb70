/*
 * Checks the conversion between register words and texts in both directions. A register is scaled
 * to a double by its scale kind and decimal point and then formatted; a typed text goes through
 * ParseSetValue, which returns either a register word or a ParseFailure with its message.
 * Formatting and parsing share one decimal separator, and the locale cases read the process
 * environment, so small scope classes change these for one test and restore them after it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "support/fakes.h"
#include "text_forms/text_forms.h"

namespace panel::text_forms {
namespace {

// Runs a test body with another decimal separator and puts "." back after.
class SeparatorScope {
 public:
  // The old separator is read in the initializer list, before the body changes it; the destructor
  // puts back that value, whichever it was.
  explicit SeparatorScope(char separator) : saved(DecimalSeparator()) {
    SetDecimalSeparator(separator);
  }
  ~SeparatorScope() { SetDecimalSeparator(saved); }

 private:
  char saved;
};

TEST(Display, DpScaledRegistersFollowTheDecimalPoint) {
  // Only DP 1 scales: 253 becomes 25.3 with one decimal. DP 0, 2, 3 and 255 show the register as
  // it is, so 2534 at DP 2 stays 2534.
  const struct {
    std::int16_t value;
    std::uint8_t dp;
    const char* text;
  } cases[] = {
      {253, 1, "25.3"},  {-5, 1, "-0.5"}, {-5, 0, "-5"},     {2534, 2, "2534"},
      {2534, 3, "2534"}, {255, 0, "255"}, {255, 255, "255"}, {-32768, 1, "-3276.8"},
      {0, 1, "0.0"},     {-1, 1, "-0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " DP " << int{c.dp});
    const double scaled = ScaleByDp(c.value, c.dp);
    EXPECT_EQ(FormatForDisplay(scaled, ScaleKind::kDpScaled, c.dp), c.text);
  }
}

TEST(Display, FixedScalesIgnoreTheDecimalPoint) {
  // kTenths divides by 10 and shows one decimal, kHundredths divides by 100 and shows two: -150
  // becomes -1.50.
  const struct {
    std::int16_t value;
    ScaleKind kind;
    const char* text;
  } cases[] = {
      {0, ScaleKind::kTenths, "0.0"},
      {5, ScaleKind::kHundredths, "0.05"},
      {-150, ScaleKind::kHundredths, "-1.50"},
      {1000, ScaleKind::kTenths, "100.0"},
      {123, ScaleKind::kTenths, "12.3"},
      {-1, ScaleKind::kTenths, "-0.1"},
      {32767, ScaleKind::kHundredths, "327.67"},
      {-7, ScaleKind::kUnscaled, "-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value);
    for (const std::uint8_t dp : {0, 1, 2}) {
      EXPECT_EQ(FormatForDisplay(ScaleRegister(c.value, c.kind, dp), c.kind, dp), c.text);
    }
  }
}

TEST(FormatGeneral, WritesPlainNumbersCutToSevenCharacters) {
  // The text is cut, not rounded, and a minus sign takes one of the seven places, so -1234567
  // loses its last digit. Very large and very small numbers are written without an exponent.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {253, "253"},
      {-5, "-5"},
      {65535, "65535"},
      {-32768, "-32768"},
      {25.3, "25.3"},
      {0.05, "0.05"},
      {-0.5, "-0.5"},
      {1234567.8, "1234567"},
      {-1234567, "-123456"},
      {1e20, "1000000"},
      {0.1 + 0.2, "0.3"},  // 15 significant digits hide the binary error
      {1e-5, "0.00001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormatGeneral(c.value), c.text);
  }
}

TEST(FormatFixed, RoundsHalvesAwayFromZeroAndNeverShowsMinusZero) {
  // 1.005 is stored as slightly less than 1.005 and still gives 1.01, so rounding goes by the
  // decimal value, not the exact binary one. A carry may add a digit, as from 99.95 to 100.0, and
  // nothing is cut to seven characters here.
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0, 1, "0.0"},         {0, 2, "0.00"},
      {0.05, 2, "0.05"},     {-1.5, 2, "-1.50"},
      {100, 1, "100.0"},     {-0.04, 1, "0.0"},
      {-0.05, 1, "-0.1"},    {0.05, 1, "0.1"},
      {0.125, 2, "0.13"},    {-0.125, 2, "-0.13"},
      {1.005, 2, "1.01"},    {99.95, 1, "100.0"},
      {9.96, 1, "10.0"},     {-0.004, 2, "0.00"},
      {3276.7, 1, "3276.7"}, {1e16, 1, "10000000000000000.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " with " << c.decimals);
    EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text);
  }
}

TEST(FormsWithAnotherSeparator, UseItForDisplayAndParsing) {
  SeparatorScope comma(',');
  EXPECT_EQ(FormatGeneral(25.3), "25,3");
  EXPECT_EQ(FormatFixed(-1.5, 2), "-1,50");
  EXPECT_EQ(std::get<std::uint16_t>(ParseSetValue("25,5", 1)), 255);
  // The parser takes only the separator in force, so under a comma the point is refused.
  EXPECT_TRUE(std::holds_alternative<ParseFailure>(ParseSetValue("25.5", 1)));
}

#if defined(_WIN32)

// On Windows the separator is the user's regional setting, which Wine takes
// from the locale the run names; the test run starts this case under a
// comma locale and under a point locale and says which separator it wants.
TEST(DecimalSeparatorFromLocale, IsTheUsersRegionalSetting) {
  const char* wanted = std::getenv("PANEL_WANTED_DECIMAL_POINT");
  // Without the variable there is nothing to compare with, so a run by hand skips the case.
  if (wanted == nullptr || wanted[0] == '\0') {
    GTEST_SKIP() << "run by ctest with a locale and PANEL_WANTED_DECIMAL_POINT";
  }
  EXPECT_EQ(DecimalSeparatorFromLocale(), wanted[0]);
}

#else

// Sets the locale variables of the environment for one test and puts them
// back after. Unset is written as null.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* all, const char* numeric, const char* lang) {
    // All three are saved before one is set. Each value is copied into a string because a later
    // setenv may invalidate the pointer from getenv; an empty optional keeps unset apart from set
    // but empty.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const char* value = std::getenv(kNames[i]);
      saved[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    Set(kNames[0], all);
    Set(kNames[1], numeric);
    Set(kNames[2], lang);
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      Set(kNames[i], saved[i] ? saved[i]->c_str() : nullptr);
    }
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

 private:
  static constexpr std::array<const char*, 3> kNames{"LC_ALL", "LC_NUMERIC", "LANG"};
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::array<std::optional<std::string>, 3> saved;
};

// A German locale writes decimals with a comma; ctest's test_locales makes it.
constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The std::locale constructor throws runtime_error for a name the system doesn't have. The probe
// leaves the global locale as it was.
bool LocaleInstalled(const char* name) {
  try {
    const std::locale probe(name);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST(DecimalSeparatorFromLocale, FallsBackToAPoint) {
  for (const char* locale : {"C", "POSIX", "xx_NOWHERE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // Has to be a named object: a temporary would put the variables back before the call below.
    // With the other two unset, LC_ALL alone decides.
    const LocaleEnvironment environment(locale, nullptr, nullptr);
    EXPECT_EQ(DecimalSeparatorFromLocale(), '.');
  }
}

TEST(DecimalSeparatorFromLocale, IsTheCommaOfACommaLocale) {
  // Without the locale the result would be the fallback point and look like a wrong answer;
  // stopping here names the real cause.
  ASSERT_TRUE(LocaleInstalled(kCommaLocale))
      << "no " << kCommaLocale << " here: ctest's test_locales makes it under LOCPATH";
  // LC_ALL goes before LC_NUMERIC, and that before LANG. In the last row C in LC_ALL gives a point
  // although both others name the comma locale.
  const struct {
    const char* name;
    const char* all;
    const char* numeric;
    const char* lang;
    char separator;
  } cases[] = {
      {"LC_ALL", kCommaLocale, nullptr, "C", ','},
      {"LC_NUMERIC alone", nullptr, kCommaLocale, "C", ','},
      {"LANG alone", nullptr, nullptr, kCommaLocale, ','},
      {"LC_ALL outranks LC_NUMERIC", "C", kCommaLocale, kCommaLocale, '.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocaleEnvironment environment(c.all, c.numeric, c.lang);
    EXPECT_EQ(DecimalSeparatorFromLocale(), c.separator);
  }
}

#endif

struct SetValueCase {
  const char* text;
  std::uint8_t dp;
  const char* bytes;  // high and low byte, or empty for a refused text
};

std::string BytesOf(std::uint16_t value) {
  return testing::Hex({static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

TEST(ParseSetValue, ConvertsClampsAndRoundsHalvesToEven) {
  // At DP 1 the number is multiplied by 10, rounded and held within -1999 to 9999: 25.25 becomes
  // 252.5 and then 252, 25.75 becomes 257.5 and then 258. Spaces around the number are skipped, a
  // lone point counts as 0, and an exponent without digits, as in 5e+, counts as none. 0E500 is 0
  // and no overflow.
  const SetValueCase cases[] = {
      {"25.34", 1, "00 FD"},
      {"25.25", 1, "00 FC"},
      {"25.75", 1, "01 02"},
      {"999.96", 1, "27 0F"},
      {"-200", 1, "F8 31"},
      {"12.5", 0, "00 0C"},
      {"13.5", 0, "00 0E"},
      {"252.5", 0, "00 FC"},
      {"-0.5", 0, "00 00"},
      {"-0.4", 0, "00 00"},
      {" 25.3 ", 0, "00 19"},
      {"20000", 0, "27 0F"},
      {"-2000", 0, "F8 31"},
      {"10000", 0, "27 0F"},
      {"123", 2, "00 7B"},
      {"123", 3, "00 7B"},
      {"253", 0, "00 FD"},
      {"-5", 0, "FF FB"},
      {"-1999", 0, "F8 31"},
      {"9999", 0, "27 0F"},
      {"25.5", 1, "00 FF"},
      {"25.5", 0, "00 1A"},
      {".", 0, "00 00"},
      {"-.", 1, "00 00"},
      {"+7", 0, "00 07"},
      {"5E", 0, "00 05"},
      {"5e+", 0, "00 05"},
      {"1.5e2", 0, "00 96"},
      {"15E-1", 1, "00 0F"},
      {"1E300", 0, "27 0F"},
      {"1E-499", 0, "00 00"},
      {"0E500", 0, "00 00"},
      {"  -1.5  ", 1, "FF F1"},
      {".e", 0, "00 00"},
      {"0000000000000000000000000000000012", 0, "00 0C"},
  };
  for (const SetValueCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.text << "' DP " << int{c.dp});
    const ParseResult result = ParseSetValue(c.text, c.dp);
    // The message is built only when the check fails, so std::get doesn't throw for a text that
    // was accepted.
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(result))
        << std::get<ParseFailure>(result).message;
    EXPECT_EQ(BytesOf(std::get<std::uint16_t>(result)), c.bytes);
  }
}

TEST(ParseSetValue, RefusesTextsOutsideTheNumberSyntaxQuotingThemAsTyped) {
  // Tabs aren't skipped as spaces are. E5 is refused for want of a digit or point before the
  // exponent, while .e passes. 1E5000 is refused as syntax but 1E4999 as overflow, and a stray x
  // makes the latter a syntax failure again.
  for (const char* text : {"", "-", "+", "- 5", "1.2.3", "5-", "abc", "1,5", "\t5", "5\t", "E5",
                           "1 2", "0x10", "1E5000", "1e+5000", "1E4999x", "--1", "25.3a"}) {
    SCOPED_TRACE(::testing::Message() << "'" << text << "'");
    const ParseResult result = ParseSetValue(text, 0);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
    EXPECT_EQ(std::get<ParseFailure>(result).message,
              std::string("'") + text + "' is not a valid floating point value");
  }
}

TEST(ParseSetValue, ReportsOverflowBeyondTheDoubleRange) {
  // 1.7e308 is still a valid double and overflows only at DP 1, when it is multiplied by 10. An
  // overflow is a failure and isn't clamped to 9999.
  for (const auto& [text, dp] : {std::pair{"1E400", 0},
                                 {"1E500", 0},
                                 {"1E4999", 0},
                                 {"-1e309", 0},
                                 {"1.7e308", 1},
                                 {"99999999999999999999e300", 0}}) {
    SCOPED_TRACE(text);
    const ParseResult result = ParseSetValue(text, static_cast<std::uint8_t>(dp));
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
    EXPECT_EQ(std::get<ParseFailure>(result).message, "Floating point overflow");
  }
  // Just inside the range is a number, clamped like any other.
  EXPECT_EQ(std::get<std::uint16_t>(ParseSetValue("1.7e308", 0)), 9999);
}

TEST(ParseSetValue, ConvertsByTheScaleOfTheItem) {
  // Only kDpScaled follows the DP: 12.3 in tenths is 123 at DP 0 and at DP 1, and 30 unscaled
  // stays 30 at DP 1. The limits apply after scaling, so 99.99 in hundredths just fits as 9999.
  const struct {
    const char* text;
    ScaleKind kind;
    std::uint8_t dp;
    std::uint16_t value;
  } cases[] = {
      {"12.3", ScaleKind::kTenths, 0, 123},
      {"12.3", ScaleKind::kTenths, 1, 123},
      {"0.05", ScaleKind::kHundredths, 0, 5},
      {"1.50", ScaleKind::kHundredths, 1, 150},
      {"30", ScaleKind::kUnscaled, 1, 30},
      {"1", ScaleKind::kUnscaled, 1, 1},
      {"25.5", ScaleKind::kDpScaled, 1, 255},
      {"99.99", ScaleKind::kHundredths, 0, 9999},
      {"-19.99", ScaleKind::kHundredths, 0, static_cast<std::uint16_t>(-1999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " DP " << int{c.dp});
    EXPECT_EQ(std::get<std::uint16_t>(ParseSetValue(c.text, c.kind, c.dp)), c.value);
  }
}

}  // namespace
}  // namespace panel::text_forms
