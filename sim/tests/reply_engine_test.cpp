/*
 * Checks the answers that ReplyEngine builds from a parsed request and a set of registers: reads,
 * write echoes and exceptions. Most tests go through one helper that makes a new engine and passes
 * it registers with known contents, so each answer can be worked out from the request alone. The
 * last test keeps a single engine and changes the registers between requests.
 */
#include "reply_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace sim {
namespace {

using test::FromHex;
using ::testing::ElementsAreArray;

// Register k holds 0x0100 + k, so every place in an answer is telling.
RegisterFile Numbered() {
  // Register 20 holds 0x0114, for example. The high and low bytes differ in all registers but one,
  // so swapped bytes or a wrong start address show up.
  RegisterFile registers{};
  for (std::size_t k = 0; k < registers.size(); ++k) {
    registers[k] = static_cast<std::uint16_t>(0x0100 + k);
  }
  return registers;
}

Bytes Answer(const char* request) {
  // Building an answer needs no real port, so /dev/null stands where the device path goes.
  ReplyEngine engine("/dev/null", 9600);
  return engine.Answer(ParseRequest(FromHex(request)), Numbered());
}

struct BlockRow {
  const char* name;
  const char* request;
  std::uint16_t start;
  std::uint16_t count;
};

TEST(ReplyEngine, AnswersReadsFromTheRegisterMap) {
  const BlockRow rows[] = {
      {"block 0", "01 03 00 00 00 14 45 C5", 0, 20},
      {"block 1", "01 03 00 14 00 14 05 C1", 20, 20},
      {"block 2 reaches the last register", "01 03 00 28 00 14 C5 CD", 40, 20},
      {"all sixty at once", "01 03 00 00 00 3C 45 DB", 0, 60},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes answer = Answer(row.request);
    // Station, function, byte count and a two-byte CRC make 5, plus two bytes for each register:
    // 45 for 20 registers and 125 for all 60.
    ASSERT_EQ(answer.size(), 5U + 2U * row.count);
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[1], kFcReadHoldingRegisters);
    EXPECT_EQ(answer[2], 2 * row.count);
    for (std::uint16_t j = 0; j < row.count; ++j) {
      const std::uint16_t expected = static_cast<std::uint16_t>(0x0100 + row.start + j);
      // Data starts at byte 3, high byte first. For block 1 and j = 0 the value is 0x0100 + 20 =
      // 0x0114, so bytes 3 and 4 are 01 and 14.
      EXPECT_EQ(answer[3 + 2 * j], expected >> 8) << "register " << row.start + j;
      EXPECT_EQ(answer[4 + 2 * j], expected & 0xFF) << "register " << row.start + j;
    }
    EXPECT_TRUE(HasValidCrc(answer));
  }
}

TEST(ReplyEngine, EchoesAWriteByteForByte) {
  for (const char* request :
       {"01 06 00 30 00 01 48 05", "01 06 00 01 01 F4 D8 1D", "01 06 00 01 00 FF 98 4A"}) {
    SCOPED_TRACE(request);
    EXPECT_THAT(Answer(request), ElementsAreArray(FromHex(request)));
  }
}

// The engine takes the station from the request and does not compare it with a list; which
// stations are served is decided in PlanAnswer.
TEST(ReplyEngine, AnswersWithTheRequestsStation) {
  const Bytes answer = Answer("05 03 00 00 00 01 85 8E");
  ASSERT_EQ(answer.size(), 7U);
  EXPECT_EQ(answer[0], 0x05);
  EXPECT_TRUE(HasValidCrc(answer));
}

struct ExceptionRow {
  const char* name;
  const char* request;
  // The function of the request with its high bit set, so 0x03 becomes 0x83.
  std::uint8_t function;
  std::uint8_t code;
};

TEST(ReplyEngine, RefusesWithAModbusException) {
  // The first row starts at a valid register, 50, but its 20 registers would run to 69, so the
  // whole range must be checked and not just the start. A count of 0 or 126 is refused with 0x03,
  // as a bad value, not a bad address.
  const ExceptionRow rows[] = {
      {"read past register 59", "01 03 00 32 00 14 E4 0A", 0x83, 0x02},
      {"read of no register", "01 03 00 00 00 00 45 CA", 0x83, 0x03},
      {"read of more than 125", "01 03 00 00 00 7E C5 EA", 0x83, 0x03},
      {"write to register 60", "01 06 00 3C 00 01 88 06", 0x86, 0x02},
      {"input registers are not served", "01 04 00 00 00 01 31 CA", 0x84, 0x01},
      {"write multiple is not served", "01 10 00 01 00 01 02 00 0A 27 86", 0x90, 0x01},
  };
  for (const ExceptionRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes answer = Answer(row.request);
    ASSERT_EQ(answer.size(), 5U);
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[1], row.function);
    EXPECT_EQ(answer[2], row.code);
    EXPECT_TRUE(HasValidCrc(answer));
  }
}

// The simulator's own exception answers (for refused writes) look exactly
// like the ones libmodbus builds.
TEST(ReplyEngine, ExceptionFrameMatchesLibmodbus) {
  EXPECT_THAT(ExceptionFrame(0x01, kFcWriteSingleRegister, 0x02),
              ElementsAreArray(Answer("01 06 00 3C 00 01 88 06")));
  EXPECT_THAT(ExceptionFrame(0x01, 0x04, 0x01),
              ElementsAreArray(Answer("01 04 00 00 00 01 31 CA")));
}

TEST(ReplyEngine, ServesManyRequestsFromOneContext) {
  ReplyEngine engine("/dev/null", 9600);
  RegisterFile registers = Numbered();
  // Going past 255 makes the high byte change too: 256 must arrive as 01 00. A register copy kept
  // from an earlier request would fail at the next value.
  for (std::uint16_t value = 0; value < 300; ++value) {
    registers[1] = value;
    const Bytes answer = engine.Answer(ParseRequest(FromHex("01 03 00 00 00 14 45 C5")), registers);
    ASSERT_EQ(answer.size(), 45U);
    // Register 1 sits at bytes 5 and 6, after three header bytes and the two of register 0.
    ASSERT_EQ((answer[5] << 8) | answer[6], value);
  }
}

}  // namespace
}  // namespace sim
