// Which station texts name a station a request may go to: 1 to 247 by the
// leading-integer reading; nothing else, so no junk becomes a broadcast.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text_forms/leading_integer.h"

namespace panel::link {
namespace {

using text_forms::ParseLeadingInteger;
using text_forms::StationFromText;

struct StationRow {
  const char* name;
  const char* text;
  std::optional<int> station;
};

class StationTable : public ::testing::TestWithParam<StationRow> {};

TEST_P(StationTable, NamesAStationOrNone) {
  const StationRow& row = GetParam();
  const std::optional<std::uint8_t> station = StationFromText(row.text);
  ASSERT_EQ(station.has_value(), row.station.has_value());
  if (row.station) {
    EXPECT_EQ(*station, *row.station);
    // A valid text means what the frames always read it as.
    EXPECT_EQ(ParseLeadingInteger(row.text), *row.station);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationTable,
    ::testing::Values(
        StationRow{"One", "1", 1}, StationRow{"Last", "247", 247},
        StationRow{"OneTwenty", "120", 120}, StationRow{"BlanksAround", "  12  ", 12},
        StationRow{"PlusSign", "+7", 7}, StationRow{"Hex", "0x10", 16},
        StationRow{"DollarHex", "$F7", 247}, StationRow{"DigitsThenLetters", "12ab", 12},
        StationRow{"Broadcast", "0", std::nullopt}, StationRow{"Reserved", "248", std::nullopt},
        StationRow{"LastByte", "255", std::nullopt},
        StationRow{"BeyondEightBits", "256", std::nullopt},
        StationRow{"WrapsToOneIn32Bits", "4294967297", std::nullopt},
        StationRow{"MinusOne", "-1", std::nullopt}, StationRow{"Letters", "abc", std::nullopt},
        StationRow{"Empty", "", std::nullopt}, StationRow{"LonePrefix", "0x", std::nullopt}),
    [](const ::testing::TestParamInfo<StationRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panel::link
