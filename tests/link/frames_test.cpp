#include <gtest/gtest.h>

#include <string>

#include "link/controller_link.h"
#include "text_forms/leading_integer.h"
#include "link/modbus_crc.h"
#include "link/request_frames.h"
#include "support/documented_figures.h"
#include "support/link_harness.h"

namespace panel::link {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::LinkHarness;
namespace figures = testing::figures;
using text_forms::ParseLeadingInteger;

TEST(ModbusCrc16, CheckValueOfTheNineDigits) {
  const std::string digits = "123456789";
  EXPECT_EQ(ModbusCrc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
            0x4B37);
}

TEST(ModbusCrc16, SealsRealFramesLowByteFirst) {
  // Whole frames from the line: the CRC over all but the last two bytes
  // equals those two bytes, low byte first.
  for (const char* frame : {
           "01 03 00 00 00 14 45 C5",
           "01 06 00 30 00 10 88 09",
           "01 06 00 12 00 0F 69 CB",
           "01 06 00 01 00 FF 98 4A",
       }) {
    SCOPED_TRACE(frame);
    const auto bytes = Bytes(frame);
    const std::uint16_t crc = ModbusCrc16(bytes.data(), bytes.size() - 2);
    EXPECT_EQ(bytes[6], crc & 0xFF);
    EXPECT_EQ(bytes[7], crc >> 8);
  }
  EXPECT_EQ(ModbusCrc16(nullptr, 0), 0xFFFF);
}

struct FrameCase {
  const char* name;
  std::uint8_t function;
  std::uint8_t address;
  std::uint16_t word;
  const char* frame;
};

TEST(RequestFrames, BuildTheFramesOfStationOne) {
  const FrameCase cases[] = {
      {"poll block 0", 0x03, 0, 20, "01 03 00 00 00 14 45 C5"},
      {"poll block 1", 0x03, 20, 20, "01 03 00 14 00 14 05 C1"},
      {"poll block 2", 0x03, 40, 20, "01 03 00 28 00 14 C5 CD"},
      {"SP 500", 0x06, 1, 500, "01 06 00 01 01 F4 D8 1D"},
      {"SP 255", 0x06, 1, 255, "01 06 00 01 00 FF 98 4A"},
      {"RUN", 0x06, 48, 1, "01 06 00 30 00 01 48 05"},
      {"END", 0x06, 48, 16, "01 06 00 30 00 10 88 09"},
      {"HYS2 15", 0x06, 18, 15, "01 06 00 12 00 0F 69 CB"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestFrame frame =
        c.function == 0x03 ? BuildReadRequest(1, c.address, static_cast<std::uint8_t>(c.word))
                           : BuildWriteRequest(1, c.address, c.word);
    EXPECT_EQ(Hex({frame.begin(), frame.end()}), c.frame);
  }
  const RequestFrame minusOne = BuildWriteRequest(1, 1, 0xFFFF);
  EXPECT_EQ(minusOne[4], 0xFF);
  EXPECT_EQ(minusOne[5], 0xFF);
}

TEST(ParseLeadingInteger, ReadsTheLeadingDigits) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"", 0},      {"abc", 0},   {" 12", 12},    {"12ab", 12},       {"$1F", 31},
      {"0x10", 16}, {"0X1f", 31}, {"x1F", 31},    {"X10", 16},        {"x", 0},
      {"$", 0},     {"0x", 0},    {"-3", -3},     {"-3x", 3},         {"7 ", 7},
      {"+5", 5},    {"-", 0},     {"120", 120},   {"-$10", -16},      {"- 3", 0},
      {"\t3", 0},   {"08", 8},    {"9600", 9600}, {"4294967295", -1},  // wraps to 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    EXPECT_EQ(ParseLeadingInteger(c.text), c.value);
  }
}

TEST(ParseLeadingInteger, WrapsDigitStringsFarBeyond32Bits) {
  // 10^32 is a multiple of 2^32, and wrapping arithmetic keeps the low bits.
  const std::string tenToThe32 = "1" + std::string(32, '0');
  EXPECT_EQ(ParseLeadingInteger(tenToThe32), 0);
  EXPECT_EQ(ParseLeadingInteger(tenToThe32 + "7"), 7);
  EXPECT_EQ(ParseLeadingInteger("-" + tenToThe32), 0);
  EXPECT_EQ(ParseLeadingInteger("4294967297"), 1);
  EXPECT_EQ(ParseLeadingInteger("0x1" + std::string(8, '0') + "5"), 5);
}

// The station is the text's leading integer, and only 1 to 247 go out:
// other texts send nothing at all, not even the pause.
TEST(SendReadRequest, TakesTheStationTextOnlyWhenItNamesAStation) {
  const struct {
    const char* station;
    int address;  // -1: nothing goes out
  } cases[] = {
      {"120", 0x78}, {"$1F", 0x1F}, {"0x10", 0x10}, {"-3x", 0x03}, {"  12  ", 12},
      {"247", 247},  {"256", -1},   {"300", -1},    {"-1", -1},    {"", -1},
      {"abc", -1},   {"0", -1},     {"248", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("station '") + c.station + "'");
    LinkHarness harness;
    harness.SetStation(c.station);
    EXPECT_EQ(harness.controller.SendReadRequest(0, 20), c.address >= 0);
    if (c.address < 0) {
      EXPECT_TRUE(harness.serial.frames.empty());
      EXPECT_TRUE(harness.timing.pauses.empty());
      continue;
    }
    ASSERT_EQ(harness.serial.frames.size(), 1U);
    const RequestFrame expected = BuildReadRequest(static_cast<std::uint8_t>(c.address), 0, 20);
    EXPECT_EQ(Hex(harness.serial.frames[0]), Hex({expected.begin(), expected.end()}));
  }
}

TEST(SendRequests, PauseAfterEachRequestEvenWhenThePortRefusesIt) {
  LinkHarness harness;
  harness.serial.open = false;
  harness.controller.SendReadRequest(0, 20);
  harness.controller.SendWriteRequest();
  EXPECT_TRUE(harness.serial.frames.empty());
  EXPECT_EQ(harness.serial.refused, 2);
  EXPECT_EQ(harness.timing.pauses,
            (std::vector{figures::kReadRequestPause, figures::kWriteRequestPause}));
  // Each pause follows its own request: it gives the frame time to leave.
  const std::vector<std::string> order{"write 01 03 00 00 00 14 45 C5", "pause 5 ms",
                                       "write 01 06 00 00 00 00 89 CA", "pause 40 ms"};
  EXPECT_EQ(harness.log.calls, order);
}

// Every request holds zero bytes (the high byte of the register number is
// always 0), and some hold one in their CRC too. The link hands the port all
// 8 bytes with their count; that the serial component then sends zero bytes
// like any other is for the component's own tests (comm_test sends blocks
// with a zero byte in every seventh place).
TEST(SendRequests, FramesWithZeroBytesAreHandedOverWithAllEightBytes) {
  // Search the station addresses for a read frame whose CRC holds a 00 byte.
  for (int station = 0; station < 256; ++station) {
    const RequestFrame frame = BuildReadRequest(static_cast<std::uint8_t>(station), 0, 20);
    if (frame[6] == 0 || frame[7] == 0) {
      LinkHarness harness;
      harness.SetStation(std::to_string(station));
      harness.controller.SendReadRequest(0, 20);
      ASSERT_EQ(harness.serial.frames.size(), 1U);
      EXPECT_EQ(harness.serial.frames[0].size(), 8U);
      EXPECT_EQ(Hex(harness.serial.frames[0]), Hex({frame.begin(), frame.end()}));
      return;
    }
  }
  FAIL() << "no station gives a CRC with a zero byte";
}

}  // namespace
}  // namespace panel::link
