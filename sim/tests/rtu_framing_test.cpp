/*
 * Covers the RTU side of the protocol: the checksum, building and printing frames, parsing a
 * request, and cutting requests out of a byte stream. ExpectedRequestLength tells from the first
 * bytes how long a request should be, and RequestFramer collects bytes until whole requests with a
 * valid CRC come out. The framer is handed the time with each call, so the tests step through line
 * silence without sleeping.
 */
#include "rtu_framing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace sim {
namespace {

using test::FromHex;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

TEST(ModbusCrc16, CheckValueOfTheNineDigits) {
  // The usual check string for CRC algorithms. It pins down the polynomial, the start value and
  // the bit order in one comparison.
  const std::string digits = "123456789";
  const Bytes bytes(digits.begin(), digits.end());
  EXPECT_EQ(ModbusCrc16(bytes), 0x4B37);
}

// Real frames of the panel: body and the CRC it carries, low byte first.
struct CrcRow {
  const char* name;
  const char* frame;
};

const CrcRow kCrcRows[] = {
    {"read block 0", "01 03 00 00 00 14 45 C5"},  {"read block 1", "01 03 00 14 00 14 05 C1"},
    {"read block 2", "01 03 00 28 00 14 C5 CD"},  {"write SP 500", "01 06 00 01 01 F4 D8 1D"},
    {"write SP 25.5", "01 06 00 01 00 FF 98 4A"}, {"write HYS2 1.5", "01 06 00 12 00 0F 69 CB"},
    {"RUN", "01 06 00 30 00 01 48 05"},           {"END", "01 06 00 30 00 10 88 09"},
};

TEST(ModbusCrc16, SealsThePanelsFrames) {
  for (const CrcRow& row : kCrcRows) {
    SCOPED_TRACE(row.name);
    const Bytes frame = FromHex(row.frame);
    // Cuts off the two CRC bytes so that AppendCrc has to produce them again, in the same order.
    Bytes body(frame.begin(), frame.end() - 2);
    AppendCrc(body);
    EXPECT_THAT(body, ElementsAreArray(frame));
    EXPECT_TRUE(HasValidCrc(frame));
    Bytes spoiled = frame;
    // One flipped bit is the smallest possible damage, and a CRC detects any single-bit error.
    spoiled.back() ^= 0x01;
    EXPECT_FALSE(HasValidCrc(spoiled));
  }
}

TEST(ModbusCrc16, TooShortToCarryACrcIsNeverValid) {
  EXPECT_FALSE(HasValidCrc(Bytes{}));
  // The CRC of no bytes is its start value 0xFFFF, so FF FF would pass as an empty body with a
  // matching checksum if the length were not checked.
  EXPECT_FALSE(HasValidCrc(FromHex("FF FF")));
}

// 0x06 becomes 0x86 and station 247 is sent as F7. The code goes out unchanged, even 0xFF, so a
// fault can use values that no real device would send.
TEST(ExceptionFrame, SetsTheFunctionsHighBitAndSealsTheFrame) {
  const struct {
    std::uint8_t station;
    std::uint8_t function;
    std::uint8_t code;
    const char* frame;
  } rows[] = {
      {1, 0x06, 0x02, "01 86 02 C3 A1"},
      {1, 0x06, 0xFF, "01 86 FF 02 20"},
      {247, 0x03, 0x04, "F7 83 04 A0 C1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    EXPECT_THAT(ExceptionFrame(row.station, row.function, row.code),
                ElementsAreArray(FromHex(row.frame)));
  }
}

TEST(HexBytes, PrintsUpperCaseBytesSeparatedBySpaces) {
  EXPECT_EQ(HexBytes(FromHex("01 0a ff 00")), "01 0A FF 00");
  EXPECT_EQ(HexBytes(Bytes{}), "");
}

TEST(ParseRequest, ReadsAddressAndValueHighByteFirst) {
  const Request request = ParseRequest(FromHex("01 06 00 30 01 F4 89 D2"));
  EXPECT_EQ(request.station, 1);
  EXPECT_EQ(request.function, kFcWriteSingleRegister);
  EXPECT_EQ(request.address, 0x30);
  // 01 F4 is 0x01 * 256 + 0xF4 = 500. Read low byte first it would be 62465.
  EXPECT_EQ(request.value, 500);
  EXPECT_EQ(request.frame.size(), 8U);
}

struct LengthRow {
  const char* name;
  const char* head;
  // Empty means that more bytes are needed before the length can be known, which differs from an
  // unknown function: that one is taken to be 8 bytes long.
  std::optional<std::size_t> length;
};

// A write of multiple registers carries its own byte count in the seventh byte. With 4 data bytes
// the length is 7 + 4 + 2 for the CRC = 13, and before that byte arrives there is no answer.
TEST(ExpectedRequestLength, FollowsTheFunctionCode) {
  const LengthRow rows[] = {
      {"one byte is not enough", "01", std::nullopt},
      {"read holding registers", "01 03", 8},
      {"write single register", "01 06", 8},
      {"unknown function", "01 41", 8},
      {"report server id", "01 11", 4},
      {"write multiple before its count", "01 10 00 01 00 02", std::nullopt},
      {"write multiple with 4 data bytes", "01 10 00 01 00 02 04", 13},
  };
  for (const LengthRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ExpectedRequestLength(FromHex(row.head)), row.length);
  }
}

struct FramerRow {
  const char* name;
  std::vector<const char*> feeds;  // consecutive reads, no silence between
  std::vector<const char*> requests;
  // The dropped bytes of all feeds joined together; it does not say which feed gave them up.
  const char* dropped;
};

const FramerRow kFramerRows[] = {
    {"whole request", {"01 03 00 00 00 14 45 C5"}, {"01 03 00 00 00 14 45 C5"}, ""},
    {"request split over three reads",
     {"01 03 00", "00 00 14", "45 C5"},
     {"01 03 00 00 00 14 45 C5"},
     ""},
    {"two requests in one read",
     {"01 03 00 00 00 14 45 C5 01 06 00 30 00 01 48 05"},
     {"01 03 00 00 00 14 45 C5", "01 06 00 30 00 01 48 05"},
     ""},
    {"noise before the request",
     {"FF 00 13 01 03 00 14 00 14 05 C1"},
     {"01 03 00 14 00 14 05 C1"},
     "FF 00 13"},
    {"noise in its own read, then the request",
     {"AA 55", "01 03 00 28 00 14 C5 CD"},
     {"01 03 00 28 00 14 C5 CD"},
     "AA 55"},
    {"truncated request, then a whole one",
     {"01 03 00 00", "01 06 00 30 00 10 88 09"},
     {"01 06 00 30 00 10 88 09"},
     "01 03 00 00"},
    {"bad CRC, then a good request",
     {"01 03 00 00 00 14 45 C6 01 03 00 00 00 14 45 C5"},
     {"01 03 00 00 00 14 45 C5"},
     "01 03 00 00 00 14 45 C6"},
    {"request for another station is still a request",
     {"02 03 00 00 00 14 45 F6"},
     {"02 03 00 00 00 14 45 F6"},
     ""},
    {"write multiple registers, counted length",
     {"01 10 00 01 00 01 02 00 0A 27 86"},
     {"01 10 00 01 00 01 02 00 0A 27 86"},
     ""},
    {"only noise", {"12 34 56 78 9A BC DE F0 11"}, {}, ""},
};

TEST(RequestFramer, CutsRequestsOutOfTheStream) {
  // The same moment is used for all feeds, so no silence ever passes and frames must be found by
  // length and CRC alone.
  const Clock::time_point now{};
  for (const FramerRow& row : kFramerRows) {
    SCOPED_TRACE(row.name);
    // A framer keeps unfinished bytes between feeds, so sharing one would let a row's leftovers
    // reach the next.
    RequestFramer framer;
    std::vector<Bytes> requests;
    Bytes dropped;
    for (const char* feed : row.feeds) {
      RequestFramer::Result result = framer.Feed(FromHex(feed), now);
      for (const Request& request : result.requests)
        requests.push_back(request.frame);
      dropped.insert(dropped.end(), result.dropped.begin(), result.dropped.end());
    }
    std::vector<Bytes> expected;
    for (const char* request : row.requests)
      expected.push_back(FromHex(request));
    EXPECT_EQ(requests, expected);
    EXPECT_THAT(dropped, ElementsAreArray(FromHex(row.dropped)));
  }
}

TEST(RequestFramer, DropsAPartialFrameAfterTheLineFallsSilent) {
  const Clock::time_point start{};
  RequestFramer framer;
  // With nothing buffered there is nothing to wait for, so no deadline is set. The first partial
  // frame sets one.
  EXPECT_FALSE(framer.Deadline());
  EXPECT_TRUE(framer.Feed(FromHex("01 03 00"), start).requests.empty());
  ASSERT_TRUE(framer.Deadline());
  EXPECT_EQ(*framer.Deadline(), start + RequestFramer::kInterFrameSilence);

  // Pins the edge: one millisecond early the bytes stay buffered, and exactly at the deadline they
  // are given up and returned. Expiring also clears the deadline, so a caller that waits on it
  // does not wake again for nothing.
  EXPECT_TRUE(framer.Expire(start + RequestFramer::kInterFrameSilence - 1ms).empty());
  EXPECT_THAT(framer.Expire(start + RequestFramer::kInterFrameSilence),
              ElementsAreArray(FromHex("01 03 00")));
  EXPECT_FALSE(framer.Deadline());

  // Nothing of the lost frame is left to spoil the next one.
  const auto later = start + 1s;
  const RequestFramer::Result result = framer.Feed(FromHex("01 03 00 00 00 14 45 C5"), later);
  ASSERT_EQ(result.requests.size(), 1U);
  EXPECT_TRUE(result.dropped.empty());
}

TEST(RequestFramer, EachByteRestartsTheSilence) {
  const Clock::time_point start{};
  RequestFramer framer;
  framer.Feed(FromHex("01 03"), start);
  // The third byte comes halfway through the silence. The deadline moves to one and a half
  // silences after the start, so expiring at the original deadline must return nothing.
  const auto next = start + RequestFramer::kInterFrameSilence / 2;
  framer.Feed(FromHex("00"), next);
  EXPECT_TRUE(framer.Expire(start + RequestFramer::kInterFrameSilence).empty());
  EXPECT_EQ(*framer.Deadline(), next + RequestFramer::kInterFrameSilence);
}

TEST(RequestFramer, LongNoiseIsBoundedAndARequestStillGetsThrough) {
  const Clock::time_point now{};
  RequestFramer framer;
  // 100 bytes more than the framer may hold, so exactly 100 must be dropped at once. The rest
  // stays buffered, because noise could still turn out to be the start of a frame.
  const std::size_t noiseLength = RequestFramer::kMaxBuffered + 100;
  const Bytes noise(noiseLength, 0xFF);
  const RequestFramer::Result flood = framer.Feed(noise, now);
  EXPECT_TRUE(flood.requests.empty());
  EXPECT_EQ(flood.dropped.size(), noiseLength - RequestFramer::kMaxBuffered);

  // The buffer is full of noise when this request arrives, so room has to be made by giving up old
  // bytes, not the new ones.
  const RequestFramer::Result result = framer.Feed(FromHex("01 03 00 00 00 14 45 C5"), now);
  ASSERT_EQ(result.requests.size(), 1U);
  EXPECT_EQ(result.requests[0].address, 0);
  // For a read, the value field holds the number of registers, 0x14 = 20.
  EXPECT_EQ(result.requests[0].value, 20);
}

}  // namespace
}  // namespace sim
