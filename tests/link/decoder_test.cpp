#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/controller_link.h"
#include "link/modbus_crc.h"
#include "link/request_frames.h"
#include "support/link_harness.h"

namespace panel::link {
namespace {

using view::Control;

using testing::BlockValues;
using testing::ReadResponse;
using Registers = testing::Block;
namespace figures = testing::figures;

// A read answer: station, function, byte count, 20 registers, CRC.
constexpr std::size_t kAnswerLength = 45;

class Decoder : public ::testing::Test, public testing::LinkHarness {
 protected:
  // Decodes one answer as the given block; the blocks on the way there get
  // all-zero answers.
  void DecodeAs(std::uint8_t block, const Registers& registers) {
    SwitchOn();
    for (int tick = 0; tick < 4; ++tick) {
      Tick();
      if (controller.Flags().blockIndex == block) {
        Deliver(ReadResponse(registers));
        ASSERT_TRUE(controller.Flags().blockDecoded);
        return;
      }
      Deliver(ReadResponse(Registers{}));
    }
    FAIL() << "the poll never reached block " << int{block};
  }
  // Decodes the block with these registers (register numbers), the rest 0.
  void DecodeWith(std::uint8_t block, std::initializer_list<testing::RegisterValue> values) {
    DecodeAs(block, testing::BlocksWith(values)[block]);
  }
  // Decodes blocks 0, 1 and 2 with these registers, the rest 0.
  void FullCycle(std::initializer_list<testing::RegisterValue> values) {
    const testing::Blocks blocks = testing::BlocksWith(values);
    for (std::uint8_t block = 0; block < blocks.size(); ++block) {
      DecodeAs(block, blocks[block]);
    }
  }
  std::string Cell(Control control) const { return panel.Text(control); }
  const RegisterImage& Image() const { return controller.Image(); }
};

TEST_F(Decoder, Block0StoresItsRegistersAndShowsTheRawSp) {
  DecodeAs(0, BlockValues(100));
  for (std::size_t reg = 0; reg < 20; ++reg) {
    EXPECT_EQ(Image().registers[reg], 100 + reg);
  }
  EXPECT_EQ(Cell(Control::Memo12), "101");
  EXPECT_EQ(Cell(Control::Memo13), "259");  // station 1, function 3
  EXPECT_DOUBLE_EQ(Image().derived[5], 10.5) << "CURR follows its own block in tenths";
  EXPECT_DOUBLE_EQ(Image().derived[4], 0.0) << "AL1 waits for block 1";
}

TEST_F(Decoder, SpOfFFFFIsUnsignedInTheDiagnosticAndSignedScaledInTheCell) {
  const struct {
    std::uint16_t reg26;
    const char* sp;
  } cases[] = {{0, "-1"}, {2, "-1"}, {1, "-0.1"}, {0x0101, "-0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reg26);
    DecodeWith(0, {{1, 0xFFFF}});
    EXPECT_EQ(Cell(Control::Memo12), "65535");
    DecodeWith(1, {{26, c.reg26}});
    EXPECT_EQ(Cell(Control::Memo7), c.sp);
  }
}

TEST_F(Decoder, PvAndSpFollowTheDecimalPointFromBlock1) {
  DecodeWith(0, {{0, 253}, {1, 0xFFFB}});
  EXPECT_EQ(Cell(Control::Memo3), "") << "PV waits for block 1";
  DecodeWith(1, {{26, 0x0101}});
  EXPECT_EQ(Image().Dp(), 1);
  EXPECT_EQ(Cell(Control::Memo3), "25.3");
  EXPECT_EQ(Cell(Control::Memo7), "-0.5");
  DecodeWith(0, {{0, 250}, {1, 0xFFFB}});
  DecodeWith(1, {{26, 2}});
  EXPECT_EQ(Cell(Control::Memo3), "250");
  EXPECT_EQ(Cell(Control::Memo7), "-5");
  DecodeAs(2, {});
  DecodeWith(0, {{0, 250}});
  DecodeWith(1, {{26, 1}});
  EXPECT_EQ(Cell(Control::Memo3), "25.0");
}

TEST_F(Decoder, Block1KeepsOnlyTheLowBytesOfTheListRegistersAndReadsEveryOtherWord) {
  Registers block1 = BlockValues(0x1200);
  block1[17] = 0x012C;  // register 37 from bytes 37 and 38
  DecodeAs(1, block1);
  for (std::size_t reg = 25; reg <= 29; ++reg) {
    EXPECT_EQ(Image().registers[reg], (0x1200 + reg - 20) & 0xFF) << reg;
  }
  EXPECT_EQ(Image().registers[20], 0x1200);
  EXPECT_EQ(Image().registers[30], 0x120A);
  EXPECT_EQ(Image().registers[37], 300);
  EXPECT_EQ(Image().Value(37), 300);
}

TEST_F(Decoder, DerivedValuesAreSetWithTheirBlock) {
  FullCycle({{4, 255},
             {5, 123},
             {2, 456},
             {26, 1},
             {34, 50},
             {38, 5},
             {40, 0xFF6A},
             {44, 77},
             {45, 1000}});
  EXPECT_DOUBLE_EQ(Image().derived[4], 25.5);    // AL1, DP-scaled
  EXPECT_DOUBLE_EQ(Image().derived[5], 12.3);    // CURR, tenths
  EXPECT_DOUBLE_EQ(Image().derived[2], 45.6);    // OUTL, tenths
  EXPECT_DOUBLE_EQ(Image().derived[34], 5.0);    // SOFT, tenths
  EXPECT_DOUBLE_EQ(Image().derived[38], 0.05);   // ALT1, hundredths
  EXPECT_DOUBLE_EQ(Image().derived[40], -1.5);   // ALT2, hundredths
  EXPECT_DOUBLE_EQ(Image().derived[45], 100.0);  // L.PVR, tenths
  EXPECT_DOUBLE_EQ(Image().derived[44], 0.0) << "PVOF follows one block 1 later";
  DecodeAs(0, {});
  EXPECT_DOUBLE_EQ(Image().derived[44], 0.0);
  DecodeWith(1, {{26, 1}});
  EXPECT_DOUBLE_EQ(Image().derived[44], 7.7);
  EXPECT_DOUBLE_EQ(Image().derived[4], 0.0) << "AL1 from the last block 0";
}

struct StatusCase {
  const char* name;
  std::uint16_t status;
  const char* pvCell;
  std::array<bool, 6> lamps;  // AT, AL1, AL2, AL3, MAN, PRO
};

TEST_F(Decoder, StatusRegisterSetsTheErrorCodeAndTheSixLamps) {
  const StatusCase cases[] = {
      {"none", 0x0000, "25.0", {}},
      {"INIE", 0x0001, "INIE", {}},
      {"RAMF outranks", 0x0021, "RAMF", {}},
      {"highest of 0-4", 0x0009, "nnnl", {}},
      {"AdcF", 0x001F, "AdcF", {}},
      {"unused bits", 0x03C0, "25.0", {}},
      {"AT only", 0x0400, "25.0", {true, false, false, false, false, false}},
      {"all lamps", 0xFC00, "25.0", {true, true, true, true, true, true}},
      {"PRO and AL1", 0x8800, "25.0", {false, true, false, false, false, true}},
  };
  const std::array<std::pair<Control, Control>, 6> lamps{{
      {Control::Image13, Control::Image4},
      {Control::Image15, Control::Image5},
      {Control::Image27, Control::Image6},
      {Control::Image29, Control::Image8},
      {Control::Image30, Control::Image10},
      {Control::Image31, Control::Image11},
  }};
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeWith(0, {{0, 250}});
    DecodeWith(1, {{26, 1}});
    DecodeWith(2, {{47, c.status}});
    EXPECT_EQ(Cell(Control::Memo3), c.pvCell);
    for (std::size_t i = 0; i < lamps.size(); ++i) {
      EXPECT_EQ(panel.Shown(lamps[i].first), c.lamps[i]) << "lamp " << i;
      EXPECT_EQ(panel.Shown(lamps[i].second), !c.lamps[i]) << "lamp " << i;
    }
  }
}

TEST_F(Decoder, AnErrorCodeStaysUntilTheNextBlock1PutsThePvBack) {
  FullCycle({{0, 250}, {26, 1}, {47, 0x0004}});
  EXPECT_EQ(Cell(Control::Memo3), "UUUL");
  DecodeWith(0, {{0, 260}});
  EXPECT_EQ(Cell(Control::Memo3), "UUUL");
  DecodeWith(1, {{26, 1}});
  EXPECT_EQ(Cell(Control::Memo3), "26.0");
}

TEST_F(Decoder, AWrongCrcByteChangesNoRegisterAndPutsTheLampOut) {
  DecodeAs(0, BlockValues(1));
  ASSERT_TRUE(panel.LinkLampLit());
  const RegisterImage before = Image();
  for (const std::size_t crcByte : {43, 44}) {
    SCOPED_TRACE(crcByte);
    auto answer = ReadResponse(BlockValues(900), 0x11);
    answer[crcByte] ^= 0x80;
    Tick();
    Deliver(answer);
    EXPECT_FALSE(panel.LinkLampLit());
    EXPECT_EQ(Image().registers, before.registers);
    EXPECT_EQ(Cell(Control::Memo13), "4355") << "0x11 0x03 is shown before the check";
  }
}

// Whatever comes while a write waits is judged as its echo, never decoded:
// the echo itself (byte for byte) or an exception ends the write, anything
// else leaves it waiting. Neither the cells nor the lamps change.
TEST_F(Decoder, ChunksWhileAWriteWaitsAreNeverDecoded) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> chunk;
    bool ended;
  } cases[] = {
      {"the echo", testing::Bytes("01 06 00 01 00 02 59 CB"), true},
      {"the echo and more", testing::Bytes("01 06 00 01 00 02 59 CB 00 00 00"), true},
      {"an exception", testing::Bytes("01 86 03 02 61"), true},
      {"a read answer", ReadResponse(BlockValues(600)), false},
      {"the echo less a byte", testing::Bytes("01 06 00 01 00 02 59"), false},
      {"one byte", {0x5A}, false},
      {"no bytes", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness fresh;
    fresh.SwitchOn();
    fresh.Tick();
    fresh.Deliver(ReadResponse(BlockValues(5)));
    fresh.panel.texts[Control::Memo13] = "unchanged";
    ASSERT_TRUE(fresh.controller.WriteRegister(1, 2));
    ASSERT_TRUE(fresh.controller.Flags().writePending);
    const auto lampLog = fresh.panel.visibilityLog.size();
    fresh.Deliver(c.chunk);
    EXPECT_EQ(fresh.controller.Flags().writePending, !c.ended);
    EXPECT_EQ(fresh.controller.Image().registers[0], 5);
    EXPECT_EQ(fresh.panel.Text(Control::Memo13), "unchanged");
    EXPECT_EQ(fresh.panel.visibilityLog.size(), lampLog);
  }
}

TEST_F(Decoder, ChunksOfEveryLengthAreReadWithinTheBuffer) {
  // Each chunk starts with a good answer padded with other bytes, so only
  // those at least as long as an answer decode; the rest read as zero past
  // their end and fail the check.
  for (const std::size_t length : {0, 1, 8, 44, 45, 46, 256, 300, 4096}) {
    SCOPED_TRACE(length);
    LinkHarness fresh;
    fresh.SwitchOn();
    fresh.Tick();
    std::vector<std::uint8_t> chunk = ReadResponse(BlockValues(40));
    chunk.resize(length, 0xA5);
    fresh.Deliver(chunk);
    const bool decodes = length >= kAnswerLength;
    EXPECT_EQ(fresh.controller.Flags().blockDecoded, decodes);
    EXPECT_EQ(fresh.controller.Image().registers[19], decodes ? 59 : 0);
    EXPECT_EQ(fresh.panel.LinkLampLit(), decodes);
  }
}

TEST_F(Decoder, TheBufferIsClearedBetweenChunks) {
  // A good answer, then the same bytes less the last: the missing CRC byte
  // reads as zero, not as the byte left over from before.
  const auto answer = ReadResponse(BlockValues(0));
  ASSERT_NE(answer[44], 0);
  DecodeAs(0, BlockValues(0));
  Tick();
  Deliver({answer.begin(), answer.end() - 1});
  EXPECT_FALSE(controller.Flags().blockDecoded);
  EXPECT_FALSE(panel.LinkLampLit());
}

TEST_F(Decoder, WholeShortFramesAreNotTakenForAnAnswer) {
  // An echo or an exception reply padded with zeros checks to 0 against the
  // zeros where an answer's CRC would stand; it must still be refused.
  DecodeAs(0, BlockValues(3));
  for (const char* frame : {"01 06 00 30 00 01 48 05", "01 83 02 C0 F1"}) {
    SCOPED_TRACE(frame);
    Tick();
    Deliver(testing::Bytes(frame));
    EXPECT_FALSE(panel.LinkLampLit());
    EXPECT_FALSE(controller.Flags().blockDecoded);
    EXPECT_EQ(Image().registers[20], 0);
  }
  EXPECT_EQ(Image().registers[0], 3);
}

// A whole answer with a good CRC is decoded only when it comes from the
// station asked, with function 03 and 40 data bytes; the header still shows.
TEST_F(Decoder, AnswersOfAnotherStationFunctionOrLengthAreNotDecoded) {
  const auto sealed = [](std::vector<std::uint8_t> bytes) {
    bytes.resize(bytes.size() - 2);
    const std::uint16_t crc = ModbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
  };
  auto otherFunction = ReadResponse(BlockValues(70));
  otherFunction[1] = 0x04;
  auto otherCount = ReadResponse(BlockValues(70));
  otherCount[2] = 38;
  const struct {
    const char* name;
    std::vector<std::uint8_t> answer;
    AnswerFault fault;
    const char* header;
  } cases[] = {
      {"station 7", ReadResponse(BlockValues(70), 7), AnswerFault::kOtherStation, "1795"},
      {"function 04", sealed(otherFunction), AnswerFault::kWrongFunction, "260"},
      {"38 data bytes", sealed(otherCount), AnswerFault::kWrongByteCount, "259"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness fresh;
    testing::LinkEvents seen(fresh.controller);
    fresh.SwitchOn();
    fresh.Tick();
    fresh.Deliver(c.answer);
    EXPECT_FALSE(fresh.controller.Flags().blockDecoded);
    EXPECT_EQ(fresh.controller.Image().registers[0], 0);
    EXPECT_FALSE(fresh.panel.LinkLampLit());
    EXPECT_EQ(fresh.panel.Text(Control::Memo13), c.header);
    ASSERT_EQ(seen.Kinds(LinkEventKind::kCheckFailed), 1U);
    EXPECT_EQ(seen.Last(LinkEventKind::kCheckFailed).check.fault, c.fault);
  }
}

// The window thread holds still at the start of every received chunk, before
// the chunk is looked at: the pause is the first thing the link does, and
// the only pause, whatever the chunk turns out to be.
TEST_F(Decoder, EveryChunkWaitsTheReceivePauseFirst) {
  const auto echo = testing::Bytes("01 06 00 01 00 02 59 CB");
  auto badCrc = ReadResponse(BlockValues(9));
  badCrc[44] ^= 0x01;
  const struct {
    const char* name;
    bool afterWrite;
    std::vector<std::uint8_t> chunk;
  } cases[] = {
      {"an answer", false, ReadResponse(BlockValues(3))},
      {"an answer with a wrong CRC", false, badCrc},
      {"one byte", false, {0x01}},
      {"no bytes", false, {}},
      {"an echo", true, echo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness fresh;
    fresh.SwitchOn();
    fresh.Tick();
    if (c.afterWrite) {
      fresh.Deliver(ReadResponse(BlockValues(1)));  // the line is free: the write goes out
      fresh.controller.WriteRegister(1, 2);
    }
    fresh.log.calls.clear();
    fresh.timing.pauses.clear();
    fresh.Deliver(c.chunk);
    ASSERT_FALSE(fresh.log.calls.empty());
    EXPECT_EQ(fresh.log.calls.front(), "pause 200 ms");
    EXPECT_EQ(fresh.timing.pauses, std::vector{figures::kReceivePause});
  }
  // A chunk that is looked at shows its first two bytes; that comes after the pause.
  LinkHarness harness;
  harness.Deliver(ReadResponse(BlockValues(0)));
  ASSERT_GE(harness.log.calls.size(), 2U);
  const std::vector<std::string> start(harness.log.calls.begin(), harness.log.calls.begin() + 2);
  EXPECT_EQ(start, (std::vector<std::string>{"pause 200 ms", "SetText Memo13 259"}));
}

}  // namespace
}  // namespace panel::link
