// The answer check as a table of real chunks written in hex: which pass as
// the answer to a read request, and why the others fail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/answer_check.h"
#include "link/request_frames.h"
#include "support/fakes.h"

namespace panel::link {
namespace {

using testing::Bytes;

// Station 1's answer to block 0 with registers 0 = 253 (PV 25.3), 1 = 300,
// the rest 0, as the controller sends it.
const std::string kGoodAnswer =
    "01 03 28 00 FD 01 2C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 B3 6B";

struct CheckRow {
  const char* name;
  std::string chunk;
  std::uint8_t start;  // the start register of the request it is taken to answer
  AnswerFault fault;
  std::uint8_t block;
  std::uint16_t expectedCrc;
  std::uint16_t receivedCrc;
};

class AnswerCheckTable : public ::testing::TestWithParam<CheckRow> {};

TEST_P(AnswerCheckTable, JudgesTheChunk) {
  const CheckRow& row = GetParam();
  const std::vector<std::uint8_t> chunk = Bytes(row.chunk);
  const AnswerCheck check = CheckReadAnswer(chunk, BuildReadRequest(1, row.start, 20));
  EXPECT_EQ(check.fault, row.fault);
  EXPECT_EQ(check.Ok(), row.fault == AnswerFault::kNone);
  EXPECT_EQ(check.length, chunk.size());
  EXPECT_EQ(check.block, row.block);
  EXPECT_EQ(check.expectedCrc, row.expectedCrc);
  EXPECT_EQ(check.receivedCrc, row.receivedCrc);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerCheckTable,
    ::testing::Values(
        CheckRow{"GoodAnswerToBlock0", kGoodAnswer, 0, AnswerFault::kNone, 0, 0x6BB3, 0x6BB3},
        // The check cannot tell blocks apart by content: the same bytes
        // answer whichever block was asked for.
        CheckRow{"SameBytesTakenForBlock2", kGoodAnswer, 40, AnswerFault::kNone, 2, 0x6BB3, 0x6BB3},
        CheckRow{"LastCrcByteWrong", kGoodAnswer.substr(0, kGoodAnswer.size() - 2) + "EE", 0,
                 AnswerFault::kBadCrc, 0, 0x6BB3, 0xEEB3},
        CheckRow{"ARegisterByteFlipped", "01 03 28 00 FC" + kGoodAnswer.substr(14), 20,
                 AnswerFault::kBadCrc, 1, 0xC7BB, 0x6BB3},
        // Trailing bytes after a whole answer are not looked at.
        CheckRow{"FillerAfterTheAnswer", kGoodAnswer + " 00 00 00", 0, AnswerFault::kNone, 0,
                 0x6BB3, 0x6BB3},
        // A write echo followed by the zeros a short chunk reads as: its own
        // CRC makes the 43 bytes check to zero, which the length rule refuses.
        CheckRow{"WriteEchoIsTooShort", "01 06 00 01 00 FF 98 4A", 0, AnswerFault::kTooShort, 0,
                 0x0000, 0x0000},
        // An exception reply to the read: function 83, illegal data address.
        CheckRow{"ExceptionReply", "01 83 02 C0 F1", 0, AnswerFault::kException, 0, 0xF1C0, 0xF1C0},
        CheckRow{"ExceptionReplyOfAnotherStation", "07 83 02 20 F0", 0, AnswerFault::kOtherStation,
                 0, 0xF020, 0xF020},
        // Whole answers with good CRCs, but not to this request.
        CheckRow{"AnotherStation", "07" + kGoodAnswer.substr(2, kGoodAnswer.size() - 7) + "3C AF",
                 0, AnswerFault::kOtherStation, 0, 0xAF3C, 0xAF3C},
        CheckRow{"AnotherFunction",
                 "01 04" + kGoodAnswer.substr(5, kGoodAnswer.size() - 10) + "41 A7", 0,
                 AnswerFault::kWrongFunction, 0, 0xA741, 0xA741},
        CheckRow{"AnotherByteCount",
                 "01 03 26" + kGoodAnswer.substr(8, kGoodAnswer.size() - 13) + "90 CD", 0,
                 AnswerFault::kWrongByteCount, 0, 0xCD90, 0xCD90},
        CheckRow{"EmptyChunk", "", 0, AnswerFault::kTooShort, 0, 0x5443, 0x0000},
        // A start register no poll block has: the answer belongs to none.
        CheckRow{"RequestOfNoBlock", kGoodAnswer, 7, AnswerFault::kNone, kNoBlock, 0x6BB3, 0x6BB3}),
    [](const ::testing::TestParamInfo<CheckRow>& info) { return std::string(info.param.name); });

// A write's answer: its echo byte for byte (bytes after it do not matter),
// an exception, or a sealed echo of another value from the station asked,
// which is the controller's answer too; anything else is not its answer.
TEST(AnswerCheck, AWritesAnswerIsItsEchoAnExceptionOrAnotherValue) {
  const RequestFrame write = BuildWriteRequest(1, 1, 255);  // 01 06 00 01 00 FF 98 4A
  const struct {
    const char* chunk;
    AnswerFault fault;
    std::uint8_t exceptionCode;
    std::uint16_t echoedValue;
  } rows[] = {
      {"01 06 00 01 00 FF 98 4A", AnswerFault::kNone, 0, 0},
      {"01 06 00 01 00 FF 98 4A 00 5A", AnswerFault::kNone, 0, 0},
      {"01 86 02 C3 A1", AnswerFault::kException, 2, 0},
      {"01 06 00 01 00 FE 59 8A", AnswerFault::kEchoDiffers, 0, 0xFE},  // another value, sealed
      {"01 06 00 01 00 00 D8 0A", AnswerFault::kEchoDiffers, 0, 0},
      {"02 06 00 01 00 FE 59 B9", AnswerFault::kNotTheEcho, 0, 0},  // another station's
      {"01 06 00 01 00 FF 98 4B", AnswerFault::kNotTheEcho, 0, 0},  // the echo, its CRC spoilt
      {"01 06 00 01 00 FF 99 4A", AnswerFault::kNotTheEcho, 0, 0},
      {"01 06 00 01 00 FE 59 8B", AnswerFault::kNotTheEcho, 0, 0},  // another value, CRC spoilt
      {"01 06 00 01 00 FF 98", AnswerFault::kNotTheEcho, 0, 0},
      {"01 86 02 C3 A0", AnswerFault::kNotTheEcho, 0, 0},  // a spoilt exception reply
      {"", AnswerFault::kNotTheEcho, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chunk);
    const AnswerCheck check = CheckWriteEcho(Bytes(row.chunk), write);
    EXPECT_EQ(check.fault, row.fault);
    EXPECT_EQ(check.exceptionCode, row.exceptionCode);
    EXPECT_EQ(check.echoedValue, row.echoedValue);
  }
}

TEST(AnswerCheck, OnlyTheReceiveBufferOfAChunkIsLookedAt) {
  // A 300-byte chunk whose first 45 bytes are a good answer passes; the
  // bytes past the buffer play no part.
  std::vector<std::uint8_t> chunk = Bytes(kGoodAnswer);
  chunk.resize(300, 0xA5);
  EXPECT_TRUE(CheckReadAnswer(chunk, BuildReadRequest(1, 0, 20)).Ok());
}

}  // namespace
}  // namespace panel::link
