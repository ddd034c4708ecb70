/*
 * Tests how injected faults turn a request into an answer, in two steps that do no I/O. PlanAnswer
 * takes the fault settings, the stations served, the parsed request and the line speed, and
 * decides whether the write is applied and what is sent. ShapeAnswer then takes the finished
 * answer bytes and that plan and returns what goes out on the wire. The tables cover the
 * decisions, above all which fault wins when two are set; the ShapeAnswer tests compare exact
 * bytes, for RTU and for Modbus TCP.
 */
#include "fault_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mbap_framing.h"
#include "test_support.h"

namespace sim {
namespace {

using test::FromHex;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// The only station served in most tables here, so a request for station 2 must be ignored and one
// for station 0 is a broadcast.
constexpr std::uint8_t kStations[] = {1};
const char* const kRead = "01 03 00 00 00 14 45 C5";
const char* const kWrite = "01 06 00 30 00 01 48 05";
const char* const kOtherStationRead = "02 03 00 00 00 14 45 F6";
// Writes 0x01F4 (500) to register 1 at station 0. A broadcast may change registers but gets no
// answer, so apply and answer differ even without a fault.
const char* const kBroadcastWrite = "00 06 00 01 01 F4 D9 CC";
const char* const kBroadcastRead = "00 03 00 00 00 14 44 14";

FaultSettings Silent() {
  FaultSettings faults;
  faults.silent = true;
  return faults;
}
FaultSettings NoEcho() {
  FaultSettings faults;
  faults.noEcho = true;
  return faults;
}
FaultSettings Locked() {
  FaultSettings faults;
  faults.locked = true;
  return faults;
}
FaultSettings BadCrc() {
  FaultSettings faults;
  faults.badCrc = true;
  return faults;
}
// The delay is only carried in the plan and compared there; nothing in these tests waits 150 ms.
FaultSettings Delayed() {
  FaultSettings faults;
  faults.answerDelay = 150ms;
  return faults;
}
// 0x02 is the exception code a write must be refused with. Reads are not affected by it.
FaultSettings Refusing() {
  FaultSettings faults;
  faults.writeException = 0x02;
  return faults;
}
// Two faults that contradict each other: one asks for a refusal, the other for no reply to a
// write. The refusal must win.
FaultSettings RefusingWithoutEcho() {
  FaultSettings faults = Refusing();
  faults.noEcho = true;
  return faults;
}
// Here silence must win, so not even the exception goes out. With RefusingWithoutEcho this fixes
// the order: silent, then the write exception, then the missing echo.
FaultSettings SilentAndRefusing() {
  FaultSettings faults = Refusing();
  faults.silent = true;
  return faults;
}
// Station 9 differs from the station served, so a replaced station byte cannot be mistaken for the
// real one.
FaultSettings Foreign() {
  FaultSettings faults;
  faults.foreignStation = 9;
  return faults;
}
// The chunk size reaches the plan as a count of filler bytes: 300 here must come out as
// fillerBytes 300.
FaultSettings Chunked() {
  FaultSettings faults;
  faults.chunkBytes = 300;
  return faults;
}

// One request under one set of faults, followed by the expected plan. In the last two fields 0
// means none: no exception is sent, and the answer keeps its own station.
struct PlanRow {
  const char* name;
  FaultSettings faults;
  const char* request;
  // Independent of answer: a locked write is answered but not applied, and a write without echo is
  // applied but not answered.
  bool apply;
  // Also true when the reply is an exception, as in the rows that refuse a write.
  bool answer;
  bool corruptCrc;
  std::chrono::milliseconds delay;
  std::size_t filler;
  std::uint8_t exception;
  std::uint8_t answerStation;
};

TEST(PlanAnswer, DecidesPerRequestAndFault) {
  const PlanRow rows[] = {
      {"read", {}, kRead, true, true, false, 0ms, 0, 0, 0},
      {"write", {}, kWrite, true, true, false, 0ms, 0, 0, 0},
      {"other station", {}, kOtherStationRead, false, false, false, 0ms, 0, 0, 0},
      {"broadcast write is applied unanswered",
       {},
       kBroadcastWrite,
       true,
       false,
       false,
       0ms,
       0,
       0,
       0},
      {"broadcast read", {}, kBroadcastRead, false, false, false, 0ms, 0, 0, 0},
      {"silent read", Silent(), kRead, false, false, false, 0ms, 0, 0, 0},
      {"silent write is not applied", Silent(), kWrite, false, false, false, 0ms, 0, 0, 0},
      {"silent broadcast write", Silent(), kBroadcastWrite, false, false, false, 0ms, 0, 0, 0},
      {"no-echo write is applied", NoEcho(), kWrite, true, false, false, 0ms, 0, 0, 0},
      {"no-echo still answers reads", NoEcho(), kRead, true, true, false, 0ms, 0, 0, 0},
      {"locked write is echoed, not applied", Locked(), kWrite, false, true, false, 0ms, 0, 0, 0},
      {"locked still answers reads", Locked(), kRead, true, true, false, 0ms, 0, 0, 0},
      {"bad-crc", BadCrc(), kRead, true, true, true, 0ms, 0, 0, 0},
      {"bad-crc echo", BadCrc(), kWrite, true, true, true, 0ms, 0, 0, 0},
      {"delay", Delayed(), kRead, true, true, false, 150ms, 0, 0, 0},
      {"chunk bytes", Chunked(), kWrite, true, true, false, 0ms, 300, 0, 0},
      {"other station ignores faults too", Chunked(), kOtherStationRead, false, false, false, 0ms,
       0, 0, 0},
      {"exception-write refuses a write", Refusing(), kWrite, false, true, false, 0ms, 0, 0x02, 0},
      {"exception-write lets reads through", Refusing(), kRead, true, true, false, 0ms, 0, 0, 0},
      {"exception-write wins over no-echo", RefusingWithoutEcho(), kWrite, false, true, false, 0ms,
       0, 0x02, 0},
      {"exception-write broadcast", Refusing(), kBroadcastWrite, false, false, false, 0ms, 0, 0, 0},
      {"silent wins over exception-write", SilentAndRefusing(), kWrite, false, false, false, 0ms, 0,
       0, 0},
      {"foreign station read", Foreign(), kRead, true, true, false, 0ms, 0, 0, 9},
      {"foreign station echo", Foreign(), kWrite, true, true, false, 0ms, 0, 0, 9},
      {"foreign station hears only its own", Foreign(), kOtherStationRead, false, false, false, 0ms,
       0, 0, 0},
  };
  // The rows share no state, and the EXPECT checks let the loop go on, so one run lists every
  // field that differs, under the name of its row.
  for (const PlanRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The line runs at kDefaultBaud, which settings with an untouched baud must accept. Otherwise
    // the rows without a fault would expect no answer.
    const AnswerPlan plan =
        PlanAnswer(row.faults, kStations, ParseRequest(FromHex(row.request)), kDefaultBaud);
    EXPECT_EQ(plan.apply, row.apply);
    EXPECT_EQ(plan.answer, row.answer);
    EXPECT_EQ(plan.corruptCrc, row.corruptCrc);
    EXPECT_EQ(plan.delay, row.delay);
    EXPECT_EQ(plan.fillerBytes, row.filler);
    EXPECT_EQ(plan.exceptionCode, row.exception);
    EXPECT_EQ(plan.answerStation, row.answerStation);
    // Every request that is not answered says why in the log.
    EXPECT_EQ(plan.note.empty(), row.answer);
  }
}

// Two stations share the bus and station 1 is not one of them, so the read that other tests use
// must go unheard here. Station 7 is asked for a read and a write, to show that the second entry
// is served as fully as the first.
TEST(PlanAnswer, AnswersEveryStationOnTheBus) {
  const std::uint8_t bus[] = {2, 7};
  const struct {
    const char* request;
    bool answered;
  } rows[] = {
      {"01 03 00 00 00 14 45 C5", false},
      {"02 03 00 00 00 14 45 F6", true},
      {"07 03 00 00 00 14 45 A3", true},
      {"07 06 00 30 00 01 48 63", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    const Request request = ParseRequest(FromHex(row.request));
    // A mistyped frame in the table stops the test here, so it is not taken for a wrong plan.
    ASSERT_TRUE(HasValidCrc(request.frame));
    const AnswerPlan plan = PlanAnswer({}, bus, request, kDefaultBaud);
    EXPECT_EQ(plan.apply, row.answered);
    EXPECT_EQ(plan.answer, row.answered);
  }
}

// A device set to another speed cannot make out the frame, so the request must be neither applied
// nor answered, broadcasts included. An unknown line speed counts as a match; otherwise the
// simulator would fall mute wherever the speed cannot be read.
TEST(PlanAnswer, HearsRequestsOnlyAtItsOwnLineSpeed) {
  const struct {
    const char* name;
    std::uint32_t own;
    std::optional<std::uint32_t> line;
    const char* request;
    bool heard;
  } rows[] = {
      {"same speed", 9600, 9600, kRead, true},
      {"line faster", 9600, 19200, kRead, false},
      {"line slower", 19200, 9600, kRead, false},
      {"write at another speed is not applied", 9600, 4800, kWrite, false},
      {"broadcast write at another speed", 9600, 38400, kBroadcastWrite, false},
      {"own speed changed to match", 19200, 19200, kWrite, true},
      {"line speed unreadable", 9600, std::nullopt, kRead, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FaultSettings faults;
    faults.baud = row.own;
    const AnswerPlan plan =
        PlanAnswer(faults, kStations, ParseRequest(FromHex(row.request)), row.line);
    EXPECT_EQ(plan.apply, row.heard);
    // Rows that are heard check only apply, since the table above covers their answers. An unheard
    // request must also leave a note that explains the silence.
    if (!row.heard) {
      EXPECT_FALSE(plan.answer);
      EXPECT_NE(plan.note, "");
    }
  }
}

// The echo ends in 48 05. Inverting the last byte gives 0x05 ^ 0xFF = 0xFA, which can never equal
// the original, so the CRC is sure to be wrong while the length and the body stay intact.
TEST(ShapeAnswer, InvertsOnlyTheLastCrcByte) {
  const Bytes echo = FromHex(kWrite);
  AnswerPlan plan;
  plan.answer = true;
  plan.corruptCrc = true;
  const Bytes shaped = ShapeAnswer(echo, plan);
  EXPECT_THAT(shaped, ElementsAreArray(FromHex("01 06 00 30 00 01 48 FA")));
  EXPECT_FALSE(HasValidCrc(shaped));
}

// The station byte is covered by the CRC, so replacing it means sealing the frame again: 01 ... 48
// 05 becomes 09 ... 49 4D. A master then has to reject the answer by its station, not by its
// checksum. The exception frame shows the same for a shorter answer.
TEST(ShapeAnswer, ForeignStationKeepsTheCrcRight) {
  AnswerPlan plan;
  plan.answer = true;
  plan.answerStation = 9;
  EXPECT_THAT(ShapeAnswer(FromHex(kWrite), plan),
              ElementsAreArray(FromHex("09 06 00 30 00 01 49 4D")));
  EXPECT_THAT(ShapeAnswer(FromHex("01 86 02 C3 A1"), plan),
              ElementsAreArray(FromHex("09 86 02 42 63")));

  // With bad-crc as well, the CRC of the foreign frame is the one spoiled.
  plan.corruptCrc = true;
  // The order matters: first the new station and its CRC 49 4D, then the inversion of 4D to B2.
  // Spoiling first would let the new CRC repair the frame.
  EXPECT_THAT(ShapeAnswer(FromHex(kWrite), plan),
              ElementsAreArray(FromHex("09 06 00 30 00 01 49 B2")));
}

// The filler comes on top of the answer, so 8 bytes of echo and 5000 of filler make 5008, and the
// echo in front keeps its valid CRC.
TEST(ShapeAnswer, AppendsFillerAfterTheIntactAnswer) {
  const Bytes echo = FromHex(kWrite);
  AnswerPlan plan;
  plan.answer = true;
  plan.fillerBytes = 5000;
  const Bytes shaped = ShapeAnswer(echo, plan);
  ASSERT_EQ(shaped.size(), echo.size() + 5000);
  EXPECT_TRUE(std::equal(echo.begin(), echo.end(), shaped.begin()));
  EXPECT_TRUE(std::all_of(shaped.begin() + static_cast<std::ptrdiff_t>(echo.size()), shaped.end(),
                          [](std::uint8_t byte) { return byte == kFillerByte; }));
}

// An MBAP answer has no CRC: the faults of Modbus TCP spoil its header,
// bad-crc leaves it alone, and a foreign station is its unit identifier.
TEST(ShapeAnswer, SpoilsTheMbapHeaderAsThePlanSays) {
  // A write of one register is answered by its own copy, so these bytes serve as both request and
  // answer. They hold transaction 7, protocol 0, length 6 and unit 1, then the function, address
  // and value.
  const Bytes echo = FromHex("00 07 00 00 00 06 01 06 00 30 00 01");
  const struct {
    const char* name;
    FaultSettings faults;
    const char* shaped;
  } rows[] = {
      {"no fault", {}, "00 07 00 00 00 06 01 06 00 30 00 01"},
      {"bad-crc has nothing to spoil", {.badCrc = true}, "00 07 00 00 00 06 01 06 00 30 00 01"},
      {"foreign station", {.foreignStation = 9}, "00 07 00 00 00 06 09 06 00 30 00 01"},
      {"wrong transaction", {.wrongTransaction = true}, "00 08 00 00 00 06 01 06 00 30 00 01"},
      {"length 0", {.mbapLength = 0}, "00 07 00 00 00 00 01 06 00 30 00 01"},
      {"length 65535", {.mbapLength = 0xFFFF}, "00 07 00 00 FF FF 01 06 00 30 00 01"},
      {"filler", {.chunkBytes = 2}, "00 07 00 00 00 06 01 06 00 30 00 01 00 00"},
  };
  Request request = ParseMbapRequest(echo);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A TCP connection has no line speed, so none is passed, and the request must still be heard.
    const AnswerPlan plan = PlanAnswer(row.faults, kStations, request, std::nullopt);
    ASSERT_TRUE(plan.answer);
    EXPECT_THAT(ShapeAnswer(echo, plan), ElementsAreArray(FromHex(row.shaped)));
  }
  // The faults of Modbus TCP leave an RTU answer alone.
  const AnswerPlan rtu = PlanAnswer({.mbapLength = 0, .wrongTransaction = true}, kStations,
                                    ParseRequest(FromHex(kWrite)), std::nullopt);
  EXPECT_THAT(ShapeAnswer(FromHex(kWrite), rtu), ElementsAreArray(FromHex(kWrite)));
}

TEST(ShapeAnswer, NothingWhenThereIsNoAnswer) {
  AnswerPlan plan;
  // Filler alone must not reach the wire: it belongs to an answer, and this plan has none.
  plan.fillerBytes = 10;
  EXPECT_TRUE(ShapeAnswer(FromHex(kRead), plan).empty());
}

}  // namespace
}  // namespace sim
