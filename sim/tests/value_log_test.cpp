/*
 * Checks the values log in two halves: what BlockZeroValues takes out of raw request and answer
 * frames, and how ValueLine prints a set of values. The frame tests are tables of hex strings fed
 * through FromHex and ParseRequest, so a new case is one more row.
 */
#include "value_log.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace sim {
namespace {

using test::FromHex;
using namespace std::chrono_literals;

const char* const kReadPvSp = "01 03 00 00 00 02 C4 0B";
const char* const kPvSpAnswer = "01 03 04 00 FA 03 E8 DA BC";  // PV 25.0, SP 100.0

struct ValuesRow {
  const char* name;
  const char* request;
  const char* answer;
  CarriedValues values;
};

// The station expected is the one in the answer: 5 in the third row, although station 1 was asked.
// FF 38 is 65336 unsigned, -200 as a signed 16-bit number. A spoiled CRC still yields the values,
// with crcOk false.
TEST(BlockZeroValues, TakesPvAndSpFromTheAnswer) {
  const ValuesRow rows[] = {
      {"plain", kReadPvSp, kPvSpAnswer, {1, 250, 1000, true}},
      {"below zero", kReadPvSp, "01 03 04 FF 38 FC 18 0A E0", {1, -200, -1000, true}},
      {"foreign station", kReadPvSp, "05 03 04 00 FA 03 E8 9F 7C", {5, 250, 1000, true}},
      {"spoiled CRC", kReadPvSp, "01 03 04 00 FA 03 E8 DA 43", {1, 250, 1000, false}},
  };
  for (const ValuesRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto values = BlockZeroValues(ParseRequest(FromHex(row.request)), FromHex(row.answer));
    // Ends the test on an empty result, which the lines below would dereference.
    ASSERT_TRUE(values);
    EXPECT_EQ(values->station, row.values.station);
    EXPECT_EQ(values->pv, row.values.pv);
    EXPECT_EQ(values->sp, row.values.sp);
    EXPECT_EQ(values->crcOk, row.values.crcOk);
  }
}

// The row with the small byte count is a whole frame of 3 + 2 + 2 bytes, so only the minimum of 4
// register bytes rejects it. The cut-short row announces 4 register bytes, which needs 9 in all,
// and has 8.
TEST(BlockZeroValues, NothingForOtherRequestsOrAnswers) {
  const struct {
    const char* name;
    const char* request;
    const char* answer;
  } rows[] = {
      {"read of block 1", "01 03 00 14 00 14 05 C1", kPvSpAnswer},
      {"read of PV alone", "01 03 00 00 00 01 84 0A", "01 03 02 00 FA 38 07"},
      {"write echo", "01 06 00 01 01 F4 D8 1D", "01 06 00 01 01 F4 D8 1D"},
      {"exception answer", kReadPvSp, "01 83 02 C0 F1"},
      {"answer cut short", kReadPvSp, "01 03 04 00 FA 03 46 5B"},
      {"byte count too small", kReadPvSp, "01 03 02 00 FA 38 07"},
      {"no answer", kReadPvSp, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(BlockZeroValues(ParseRequest(FromHex(row.request)), FromHex(row.answer)));
  }
}

TEST(ValueLine, BothClocksToTheMicrosecondThenTheValues) {
  const Clock::time_point monotonic(12s + 500ms + 7us);
  const std::chrono::system_clock::time_point wall(1765781234s + 123456us);
  EXPECT_EQ(ValueLine(monotonic, wall, {7, -200, 1000, false}),
            "12.500007 1765781234.123456 station=7 pv=-200 sp=1000 crc=bad\n");
  EXPECT_EQ(ValueLine(Clock::time_point(3s), std::chrono::system_clock::time_point(9s),
                      {1, 250, 1000, true}),
            "3.000000 9.000000 station=1 pv=250 sp=1000 crc=ok\n");
}

}  // namespace
}  // namespace sim
