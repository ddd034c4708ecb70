// The framings as tables of real frames written in hex: a request on the
// wire in RTU and in Modbus TCP, the length a received frame announces, the
// MBAP answer checks, and the link polling, writing and dropping late
// answers over Modbus TCP as it does on a serial line.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/answer_check.h"
#include "link/controller_link.h"
#include "link/wire_format.h"
#include "link/request_frames.h"
#include "support/documented_figures.h"
#include "support/link_harness.h"

namespace panel::link {
namespace {

using testing::BlockValues;
using testing::Bytes;
using testing::Hex;
using testing::ReadResponse;
namespace figures = testing::figures;

// An RTU frame as Modbus TCP carries it: the MBAP header with this
// transaction identifier, the station as unit identifier, the PDU; no CRC.
std::vector<std::uint8_t> AsMbap(const std::vector<std::uint8_t>& rtu, std::uint16_t transaction) {
  // The frame passed in must end in its two CRC bytes, which are not counted: the 8-byte write
  // frame 01 06 00 01 00 FF 98 4A gives 6.
  const auto length = static_cast<std::uint16_t>(rtu.size() - 2);  // unit + PDU
  // The vector starts as zeros, so bytes 2 and 3, the protocol identifier, stay 0 without being
  // set.
  std::vector<std::uint8_t> frame(6 + length);
  frame[0] = static_cast<std::uint8_t>(transaction >> 8);
  frame[1] = static_cast<std::uint8_t>(transaction & 0xFF);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length & 0xFF);
  // The copy stops before the CRC and fills exactly the bytes from index 6 to the end, unit
  // identifier first.
  std::copy(rtu.begin(), rtu.end() - 2, frame.begin() + 6);
  return frame;
}

struct EncodeRow {
  const char* name;
  WireKind framing;
  RequestFrame request;
  // Passed in for both framings; the RTU rows give 9 and expect no trace of it in the frame.
  std::uint16_t transaction;
  // Compared as text with what Hex() writes, so it needs the same form: two upper-case digits a
  // byte, one blank between.
  const char* wire;
};

TEST(Framing, PutsTheRequestOnTheWire) {
  // Numbers go high byte first. The read at unit 247 starts at register 40 for 20 registers, hence
  // F7, then 00 28 and 00 14; transaction 0x1234 leads the frame as 12 34.
  const EncodeRow rows[] = {
      {"RTU read of block 0", WireKind::kRtu, BuildReadRequest(1, 0, 20), 9,
       "01 03 00 00 00 14 45 C5"},
      {"RTU write of SP 255", WireKind::kRtu, BuildWriteRequest(1, 1, 255), 9,
       "01 06 00 01 00 FF 98 4A"},
      {"MBAP read of block 0", WireKind::kMbap, BuildReadRequest(1, 0, 20), 1,
       "00 01 00 00 00 06 01 03 00 00 00 14"},
      {"MBAP read of block 2 at unit 247", WireKind::kMbap, BuildReadRequest(247, 40, 20),
       0x1234, "12 34 00 00 00 06 F7 03 00 28 00 14"},
      {"MBAP write of SP 255, transaction 65535", WireKind::kMbap, BuildWriteRequest(7, 1, 255),
       0xFFFF, "FF FF 00 00 00 06 07 06 00 01 00 FF"},
  };
  for (const EncodeRow& row : rows) {
    // The EXPECT below does not stop the loop, so the row's name is needed to tell which frame
    // differed.
    SCOPED_TRACE(row.name);
    const WireRequest wire = WireFormatOf(row.framing).encode(row.request, row.transaction);
    EXPECT_EQ(Hex({wire.Bytes().begin(), wire.Bytes().end()}), row.wire);
  }
}

struct LengthRow {
  const char* name;
  WireKind framing;
  const char* head;
  // No value stands both for a head that is still too short to tell and for one that cannot begin
  // a frame.
  std::optional<std::size_t> length;
};

// An RTU read answer is 3 bytes, the data and 2 CRC bytes, so a count of 0x28 gives 3 + 40 + 2 =
// 45. A write echo is known to be 8 from its function alone, while an exception reply counts only
// once its CRC is there and right. In MBAP the total is 6 plus the length field: 0x2B gives 49,
// and the rows accept 2 and 254 but refuse 1 and 255.
TEST(Framing, TellsHowLongTheFrameAtTheHeadIs) {
  const LengthRow rows[] = {
      {"RTU nothing yet", WireKind::kRtu, "", std::nullopt},
      {"RTU station only", WireKind::kRtu, "01", std::nullopt},
      {"RTU read answer before its byte count", WireKind::kRtu, "01 03", std::nullopt},
      {"RTU read answer of 40 bytes", WireKind::kRtu, "01 03 28", 45},
      {"RTU read answer of another count", WireKind::kRtu, "01 03 02 00", 7},
      {"RTU write echo", WireKind::kRtu, "01 06", 8},
      {"RTU exception reply before its CRC", WireKind::kRtu, "01 83 02", std::nullopt},
      {"RTU exception reply", WireKind::kRtu, "01 83 02 C0 F1", 5},
      {"RTU exception flag without its CRC: noise", WireKind::kRtu, "01 83 02 C0 F0 00",
       std::nullopt},
      {"RTU a function the panel never asks", WireKind::kRtu, "01 04 28", std::nullopt},
      {"MBAP before the length", WireKind::kMbap, "00 01 00 00 00", std::nullopt},
      {"MBAP read answer", WireKind::kMbap, "00 01 00 00 00 2B", 49},
      {"MBAP echo", WireKind::kMbap, "00 01 00 00 00 06 01", 12},
      {"MBAP shortest", WireKind::kMbap, "00 01 00 00 00 02", 8},
      {"MBAP longest", WireKind::kMbap, "00 01 00 00 00 FE", 260},
      {"MBAP length 0", WireKind::kMbap, "00 01 00 00 00 00", std::nullopt},
      {"MBAP length 1", WireKind::kMbap, "00 01 00 00 00 01", std::nullopt},
      {"MBAP length 255", WireKind::kMbap, "00 01 00 00 00 FF", std::nullopt},
      {"MBAP length 65535", WireKind::kMbap, "00 01 00 00 FF FF", std::nullopt},
  };
  for (const LengthRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Two empty optionals compare equal, so the rows without a length go through the same check.
    EXPECT_EQ(WireFormatOf(row.framing).frameLength(Bytes(row.head)), row.length);
  }
}

// Station 1's answer to block 0 in Modbus TCP, transaction 1: registers 0 =
// 253, 1 = 300, the rest 0.
const std::string kMbapAnswer =
    "00 01 00 00 00 2B 01 03 28 00 FD 01 2C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct MbapReadRow {
  const char* name;
  // A std::string, not a literal, because most rows are cut and joined from kMbapAnswer.
  std::string chunk;
  AnswerFault fault;
  std::uint16_t transactionId;  // as received
  // The value the header carried, even where it is the fault itself, as with 0 or 65535.
  std::uint16_t lengthField;
  std::uint8_t station;
};

class MbapReadCheck : public ::testing::TestWithParam<MbapReadRow> {};

// Each row is taken as the answer to station 1's read of block 0 sent with
// transaction identifier 1.
TEST_P(MbapReadCheck, JudgesTheHeaderThenThePdu) {
  const MbapReadRow& row = GetParam();
  const std::vector<std::uint8_t> chunk = Bytes(row.chunk);
  // Block 0 is registers 0 to 19, so the matching answer carries 40 data bytes and a length field
  // of 43.
  const AnswerCheck check =
      WireFormatOf(WireKind::kMbap).checkRead(chunk, BuildReadRequest(1, 0, 20), 1);
  EXPECT_EQ(check.fault, row.fault);
  EXPECT_EQ(check.length, chunk.size());
  // What a full read answer would measure, reported the same even for a nine-byte exception reply
  // or an empty chunk.
  EXPECT_EQ(check.expectedLength, kMbapReadAnswerLength);
  EXPECT_EQ(check.expectedTransactionId, 1);
  // The header fields are reported whatever the fault, so a refused answer can still be described.
  // A header cut short leaves all three at 0, even though its transaction bytes had arrived.
  EXPECT_EQ(check.transactionId, row.transactionId);
  EXPECT_EQ(check.lengthField, row.lengthField);
  EXPECT_EQ(check.station, row.station);
  EXPECT_EQ(check.block, 0);
}

// A byte takes three characters in the hex text, so byte n starts at 3n: substr(18) is the unit
// identifier, substr(21) the function, and substr(17) is the rest after the six header bytes,
// blank included. The unit is judged before the function, so an exception from unit 7 is another
// station's. The short byte-count row has a length field that fits its 5 bytes, so it gets past
// the header to the PDU check.
INSTANTIATE_TEST_SUITE_P(
    Rows, MbapReadCheck,
    ::testing::Values(
        MbapReadRow{"GoodAnswer", kMbapAnswer, AnswerFault::kNone, 1, 43, 1},
        MbapReadRow{"AnotherTransaction", "00 02" + kMbapAnswer.substr(5),
                    AnswerFault::kWrongTransaction, 2, 43, 1},
        MbapReadRow{"ProtocolOne", "00 01 00 01" + kMbapAnswer.substr(11),
                    AnswerFault::kBadProtocol, 1, 43, 1},
        MbapReadRow{"LengthZero", "00 01 00 00 00 00" + kMbapAnswer.substr(17),
                    AnswerFault::kBadLength, 1, 0, 1},
        MbapReadRow{"Length65535", "00 01 00 00 FF FF" + kMbapAnswer.substr(17),
                    AnswerFault::kBadLength, 1, 0xFFFF, 1},
        MbapReadRow{"LengthOneMoreThanFollows", "00 01 00 00 00 2C" + kMbapAnswer.substr(17),
                    AnswerFault::kBadLength, 1, 44, 1},
        MbapReadRow{"AByteMoreThanTheLengthSays", kMbapAnswer + " 00", AnswerFault::kBadLength, 1,
                    43, 1},
        MbapReadRow{"AnotherUnit", kMbapAnswer.substr(0, 18) + "07" + kMbapAnswer.substr(20),
                    AnswerFault::kOtherStation, 1, 43, 7},
        MbapReadRow{"ExceptionReply", "00 01 00 00 00 03 01 83 02", AnswerFault::kException, 1, 3,
                    1},
        MbapReadRow{"ExceptionOfAnotherUnit", "00 01 00 00 00 03 07 83 02",
                    AnswerFault::kOtherStation, 1, 3, 7},
        MbapReadRow{"AnotherFunction", kMbapAnswer.substr(0, 21) + "04" + kMbapAnswer.substr(23),
                    AnswerFault::kWrongFunction, 1, 43, 1},
        MbapReadRow{"AnotherByteCount", "00 01 00 00 00 05 01 03 02 00 FD",
                    AnswerFault::kWrongByteCount, 1, 5, 1},
        MbapReadRow{"HeaderCutShort", "00 01 00 00 00", AnswerFault::kTooShort, 0, 0, 0},
        MbapReadRow{"EmptyChunk", "", AnswerFault::kTooShort, 0, 0, 0}),
    [](const ::testing::TestParamInfo<MbapReadRow>& info) { return std::string(info.param.name); });

// A write's answer over Modbus TCP: the header as for a read, then the
// request's PDU byte for byte, or an exception.
TEST(MbapWriteCheck, AWritesAnswerIsItsEchoOrAnException) {
  const RequestFrame write = BuildWriteRequest(1, 1, 255);
  // The same function with another value is an echo that differs; another function, or a chunk too
  // short for the header, is not the echo at all.
  const struct {
    const char* chunk;
    AnswerFault fault;
    // Stays 0 unless the reply is an exception: 86 is function 06 with the top bit set, and the
    // byte after it is the code.
    std::uint8_t exceptionCode;
  } rows[] = {
      {"00 05 00 00 00 06 01 06 00 01 00 FF", AnswerFault::kNone, 0},
      {"00 05 00 00 00 03 01 86 02", AnswerFault::kException, 2},
      {"00 04 00 00 00 06 01 06 00 01 00 FF", AnswerFault::kWrongTransaction, 0},
      {"00 05 00 00 00 06 01 06 00 01 00 FE", AnswerFault::kEchoDiffers, 0},  // another value
      {"00 05 00 00 00 06 01 05 00 01 00 FF", AnswerFault::kNotTheEcho, 0},
      {"00 05 00 00 00 06 02 06 00 01 00 FF", AnswerFault::kOtherStation, 0},
      {"00 05 00 00 00 07 01 06 00 01 00 FF", AnswerFault::kBadLength, 0},
      {"00 05 00 00", AnswerFault::kNotTheEcho, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chunk);
    const AnswerCheck check = WireFormatOf(WireKind::kMbap).checkWrite(Bytes(row.chunk), write, 5);
    EXPECT_EQ(check.fault, row.fault);
    EXPECT_EQ(check.exceptionCode, row.exceptionCode);
  }
}

// The link over Modbus TCP: every request carries the next transaction
// identifier, an answer counts only with its request's, and the register
// image fills exactly as from RTU answers.
class LinkOverMbap : public ::testing::Test, public testing::LinkHarness {
 protected:
  // Set before a test calls SwitchOn(), so the first request already goes out in MBAP.
  LinkOverMbap() { controller.SetWireFormat(WireKind::kMbap); }
  // The transaction identifier of the request sent last.
  std::uint16_t LastTransaction() const {
    // back() needs at least one frame, so call this only after a tick or a write has sent a
    // request.
    const std::vector<std::uint8_t>& frame = serial.frames.back();
    return static_cast<std::uint16_t>(frame[0] << 8 | frame[1]);
  }
  // The harness is a base class, so its controller exists before this member is built and outlives
  // it.
  testing::LinkEvents events{controller};
};

TEST_F(LinkOverMbap, PollsWithRisingTransactionIdsAndDecodesAsFromRtu) {
  SwitchOn();
  std::vector<std::string> sent;
  for (std::uint16_t tick = 0; tick < 4; ++tick) {
    Tick();
    // One request a tick; with more than one, LastTransaction() could belong to a different
    // request than the one being answered.
    ASSERT_EQ(serial.frames.size(), 1U);
    const std::uint16_t transaction = LastTransaction();
    sent = Sent();
    EXPECT_EQ(transaction, tick + 1);
    // Each answer starts at its own value, 1, 101, 201 and 301, so a register shows which answer
    // filled it.
    Deliver(
        AsMbap(ReadResponse(BlockValues(static_cast<std::uint16_t>(100 * tick + 1))), transaction));
    EXPECT_TRUE(panel.LinkLampLit());
  }
  EXPECT_EQ(sent.back(), "00 04 00 00 00 06 01 03 00 00 00 14");
  EXPECT_EQ(events.Kinds(LinkEventKind::kAnswer), 4U);
  EXPECT_EQ(events.Last(LinkEventKind::kAnswer).wire, WireKind::kMbap);
  // Block 1 (registers 20-39) came from the second answer: 101, 102, ...
  EXPECT_EQ(controller.Image().registers[20], 101);
  // Block 0 was asked first and again on the fourth tick, so 301 has replaced the 1 of the first
  // answer.
  EXPECT_EQ(controller.Image().registers[0], 301);
  EXPECT_EQ(controller.HeaderWord(), 0x0103);  // unit 1, function 03: as an RTU answer shows
}

TEST_F(LinkOverMbap, AnAnswerWithAnotherTransactionIdIsNotDecoded) {
  SwitchOn();
  Tick();
  const std::uint16_t transaction = LastTransaction();
  // The answer is right in all but its identifier, so nothing else can be the reason it is
  // refused.
  Deliver(AsMbap(ReadResponse(BlockValues(500)), static_cast<std::uint16_t>(transaction + 1)));
  EXPECT_EQ(events.Kinds(LinkEventKind::kAnswer), 0U);
  ASSERT_EQ(events.Kinds(LinkEventKind::kCheckFailed), 1U);
  EXPECT_EQ(events.Last(LinkEventKind::kCheckFailed).check.fault, AnswerFault::kWrongTransaction);
  // Would be 500 if the answer had been decoded.
  EXPECT_EQ(controller.Image().registers[0], 0);
  EXPECT_FALSE(panel.LinkLampLit());
}

TEST_F(LinkOverMbap, AWriteEndsWithItsEchoAndAStaleEchoIsNotIt) {
  SwitchOn();
  ASSERT_TRUE(controller.WriteRegister(1, 255));
  ASSERT_EQ(serial.frames.size(), 1U);
  const std::uint16_t transaction = LastTransaction();
  // The first six characters are the two transaction bytes with their blanks; they are cut off so
  // that the check does not depend on the identifier.
  EXPECT_EQ(Sent().front().substr(6), "00 00 00 06 01 06 00 01 00 FF");
  const std::vector<std::uint8_t> echo = AsMbap(Bytes("01 06 00 01 00 FF 98 4A"), transaction);
  std::vector<std::uint8_t> stale = echo;
  // Flipping the lowest bit always gives a different identifier, for example 1 becomes 0, and
  // leaves the rest of the echo intact.
  stale[1] ^= 0x01;
  Deliver(stale);
  EXPECT_EQ(events.Kinds(LinkEventKind::kNotTheEcho), 1U);
  // The stale echo must not end the write, or the true one that follows would find nothing waiting
  // for it.
  EXPECT_TRUE(controller.Flags().writePending);
  Deliver(echo);
  EXPECT_EQ(events.Kinds(LinkEventKind::kEcho), 1U);
  EXPECT_FALSE(controller.Flags().writePending);
}

// An answer that comes after its request's response time is dropped as
// late, as on a serial line, and the next read goes out only after the late
// window.
TEST_F(LinkOverMbap, ALateAnswerIsDroppedNotDecoded) {
  SwitchOn();
  Tick();
  const std::uint16_t transaction = LastTransaction();
  Sent();
  // The clock alone is moved and no tick runs, so the lateness has to be noticed when the answer
  // arrives.
  timing.now += figures::kResponseTimeout + std::chrono::milliseconds(100);
  // The identifier matches the request, so only the time can rule this answer out.
  Deliver(AsMbap(ReadResponse(BlockValues(700)), transaction));
  EXPECT_EQ(events.Kinds(LinkEventKind::kLateAnswer), 1U);
  EXPECT_EQ(events.Kinds(LinkEventKind::kAnswer), 0U);
  EXPECT_EQ(controller.Image().registers[0], 0);
}

}  // namespace
}  // namespace panel::link
