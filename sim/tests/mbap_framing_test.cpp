// Modbus TCP requests cut out of a connection's byte stream, and libmodbus
// answering them with the request's transaction identifier and unit.
#include "mbap_framing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reply_engine.h"
#include "test_support.h"

namespace sim {
namespace {

using test::FromHex;
using ::testing::ElementsAreArray;

// Transaction 1, protocol 0, length 6, unit 1, then a read of 20 registers from 0. The length
// counts what follows it: the unit, the function and four data bytes.
constexpr const char* kRead = "00 01 00 00 00 06 01 03 00 00 00 14";
constexpr const char* kWrite = "00 02 00 00 00 06 07 06 00 01 00 FF";

struct FeedRow {
  const char* name;
  std::vector<const char*> segments;  // fed one after another
  std::vector<const char*> requests;  // the frames taken, in order
  // Total over all segments. Bytes of an unfinished frame are still waiting in the framer and do
  // not count.
  std::size_t dropped;
};

TEST(MbapFramer, TakesWholeFramesWhateverTheSegments) {
  // Must outlive the rows, which keep only the pointer from c_str().
  const std::string kReadAndWrite = std::string(kRead) + " " + kWrite;
  const FeedRow rows[] = {
      {"one frame", {kRead}, {kRead}, 0},
      {"two frames in one segment", {kReadAndWrite.c_str()}, {kRead, kWrite}, 0},
      {"a frame in three segments", {"00 01 00", "00 00 06 01 03", "00 00 00 14"}, {kRead}, 0},
      {"half a frame", {"00 01 00 00 00 06 01"}, {}, 0},
      {"length 0 drops what came", {"00 01 00 00 00 00 01 03", kRead}, {kRead}, 8},
      {"length 65535 drops what came", {"00 01 00 00 FF FF 01 03"}, {}, 8},
  };
  for (const FeedRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new framer, since half a frame left from one row would run into the next.
    MbapFramer framer;
    std::vector<Request> taken;
    std::size_t dropped = 0;
    for (const char* segment : row.segments) {
      MbapFramer::Result result = framer.Feed(FromHex(segment));
      taken.insert(taken.end(), result.requests.begin(), result.requests.end());
      dropped += result.dropped.size();
    }
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(taken.size(), row.requests.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_THAT(taken[i].frame, ElementsAreArray(FromHex(row.requests[i])));
      EXPECT_EQ(taken[i].framing, RequestFraming::kMbap);
    }
    EXPECT_EQ(dropped, row.dropped);
  }
}

// MBAP requests fill the same fields as RTU ones, with the unit 7 taken as the station, so later
// steps need not tell them apart to find the target.
TEST(ParseMbapRequest, TheUnitIsTheStation) {
  const Request write = ParseMbapRequest(FromHex(kWrite));
  EXPECT_EQ(write.station, 7);
  EXPECT_EQ(write.function, kFcWriteSingleRegister);
  EXPECT_EQ(write.address, 1);
  EXPECT_EQ(write.value, 0xFF);
}

TEST(ReplyEngine, AnswersModbusTcpWithTheRequestsTransactionAndUnit) {
  ReplyEngine engine(RequestFraming::kMbap);
  RegisterFile registers{};
  registers[0] = 0x1234;
  const Bytes answer = engine.Answer(ParseMbapRequest(FromHex(kRead)), registers);
  // 6 bytes up to and including the length field, then 43 (0x2B): unit, function, byte count and
  // 40 data bytes for 20 registers.
  ASSERT_EQ(answer.size(), 49U);
  EXPECT_THAT(std::vector<std::uint8_t>(answer.begin(), answer.begin() + 11),
              ElementsAreArray(FromHex("00 01 00 00 00 2B 01 03 28 12 34")));
  EXPECT_THAT(engine.Answer(ParseMbapRequest(FromHex(kWrite)), registers),
              ElementsAreArray(FromHex(kWrite)));
  // The length shrinks to 3 for unit, function and code. The function 0x06 comes back as 0x86.
  EXPECT_THAT(engine.Exception(ParseMbapRequest(FromHex(kWrite)), 2),
              ElementsAreArray(FromHex("00 02 00 00 00 03 07 86 02")));
}

}  // namespace
}  // namespace sim
