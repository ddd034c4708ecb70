/*
 * Checks the text commands that steer the simulator's faults through both of their stages:
 * ParseControlCommand turns a line into a command, an error text or neither, and
 * ApplyControlCommand carries a command out on a FaultSettings and a ControllerModel. The parser
 * tests walk through tables of accepted and refused lines. The apply tests send lines through both
 * stages with the helper Apply, so they depend on the parser too, and then look at the settings or
 * the model's registers.
 */
#include "control_commands.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using Kind = ControlCommand::Kind;
using namespace std::chrono_literals;

// An accepted line and the command it must give. On and off become 1 and 0, and a negative number
// becomes its 16-bit two's complement: -1999 is 65536 - 1999 = 63537 = 0xF831. The address is 0
// except in the rows for set.
struct ParseRow {
  const char* line;
  Kind kind;
  std::uint32_t value;
  std::uint16_t address;
};

// Several rows hold the last accepted value, whose neighbour RefusesBadLines expects to fail:
// 60000 ms, error bits 63, register 59, station 247, exception 255, length 65535. Moving a limit
// means changing both tables.
TEST(ParseControlCommand, ReadsEveryCommand) {
  const ParseRow rows[] = {
      {"silent on", Kind::kSilent, 1, 0},
      {"silent off", Kind::kSilent, 0, 0},
      {"bad-crc on", Kind::kBadCrc, 1, 0},
      {"no-echo 1", Kind::kNoEcho, 1, 0},
      {"locked on", Kind::kLocked, 1, 0},
      {"manual 0", Kind::kManual, 0, 0},
      {"delay-ms 250", Kind::kDelayMs, 250, 0},
      {"delay-ms 60000", Kind::kDelayMs, 60000, 0},
      {"noise-ms 0", Kind::kNoiseMs, 0, 0},
      {"error-bits 0x21", Kind::kErrorBits, 0x21, 0},
      {"error-bits 63", Kind::kErrorBits, 63, 0},
      {"chunk-bytes 5000", Kind::kChunkBytes, 5000, 0},
      {"set 1 1500", Kind::kSet, 1500, 1},
      {"set 59 0xFFFF", Kind::kSet, 0xFFFF, 59},
      {"set 1 -1999", Kind::kSet, 0xF831, 1},
      {"set 4 -32768", Kind::kSet, 0x8000, 4},
      {"  silent   on \r", Kind::kSilent, 1, 0},
      {"\tdelay-ms\t10", Kind::kDelayMs, 10, 0},
      {"foreign-station 7", Kind::kForeignStation, 7, 0},
      {"foreign-station 247", Kind::kForeignStation, 247, 0},
      {"foreign-station 0", Kind::kForeignStation, 0, 0},
      {"exception-write 2", Kind::kExceptionWrite, 2, 0},
      {"exception-write 0xFF", Kind::kExceptionWrite, 255, 0},
      {"exception-write 0", Kind::kExceptionWrite, 0, 0},
      {"baud 19200", Kind::kBaud, 19200, 0},
      {"baud 1200", Kind::kBaud, 1200, 0},
      {"baud 115200", Kind::kBaud, 115200, 0},
      {"flood on", Kind::kFlood, 1, 0},
      {"flood off", Kind::kFlood, 0, 0},
      {"garbage on", Kind::kGarbage, 1, 0},
      {"mbap-length 0", Kind::kMbapLength, 0, 0},
      {"mbap-length 65535", Kind::kMbapLength, 65535, 0},
      {"mbap-length off", Kind::kMbapLength, kNoMbapLength, 0},
      {"wrong-tid on", Kind::kWrongTid, 1, 0},
      {"close-mid-frame on", Kind::kCloseMidFrame, 1, 0},
      {"burst 10485760", Kind::kBurst, 10485760, 0},
      {"drop", Kind::kDrop, 0, 0},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(row.line);
    const ParsedControl parsed = ParseControlCommand(row.line);
    // Compared before the ASSERT, so that a wrongly refused line prints the parser's message
    // before the test stops.
    EXPECT_EQ(parsed.error, "");
    ASSERT_TRUE(parsed.command);
    EXPECT_EQ(parsed.command->kind, row.kind);
    EXPECT_EQ(parsed.command->value, row.value);
    EXPECT_EQ(parsed.command->address, row.address);
  }
}

// Matching is strict: upper case, a missing argument and a surplus word are all refused. A minus
// sign is refused for delay-ms, exception-write and the address of set, while the value of set may
// go down to -32768 and, unsigned, up to 65535.
TEST(ParseControlCommand, RefusesBadLines) {
  const char* const lines[] = {
      "loud on",
      "silent",
      "silent yes",
      "silent on now",
      "delay-ms -1",
      "delay-ms 60001",
      "delay-ms 1.5",
      "noise-ms x",
      "error-bits 0x40",
      "error-bits 0x",
      "chunk-bytes 65537",
      "set 60 1",
      "set 1",
      "set 1 65536",
      "set 1 -32769",
      "set 1 -",
      "set -1 5",
      "SILENT on",
      "foreign-station 248",
      "foreign-station",
      "foreign-station on",
      "exception-write 256",
      "exception-write -1",
      "exception-write",
      "mbap-length 65536",
      "mbap-length",
      "burst 67108865",
      "burst",
      "drop now",
      "wrong-tid",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const ParsedControl parsed = ParseControlCommand(line);
    EXPECT_FALSE(parsed.command);
    // The message is what tells a refused line from a blank one, since neither yields a command.
    EXPECT_NE(parsed.error, "");
  }
}

TEST(ParseControlCommand, BlankAndCommentLinesAreNeitherCommandsNorErrors) {
  // The lone "\r" is what an empty line with a CRLF ending leaves. The last line holds a valid
  // command behind the #, so it would yield one if the # were merely skipped.
  for (const char* line : {"", "   ", "\r", "# silent on"}) {
    SCOPED_TRACE(line);
    const ParsedControl parsed = ParseControlCommand(line);
    EXPECT_FALSE(parsed.command);
    EXPECT_EQ(parsed.error, "");
  }
}

// Parses and applies one line. The ASSERT guards the dereference below it, but it leaves only this
// helper: the calling test goes on, hence the line in the message. Applying must also return a
// non-empty text.
void Apply(const char* line, FaultSettings& faults, ControllerModel& model) {
  const ParsedControl parsed = ParseControlCommand(line);
  ASSERT_TRUE(parsed.command) << line;
  EXPECT_NE(ApplyControlCommand(*parsed.command, faults, model), "");
}

TEST(ApplyControlCommand, SwitchesFaultsOnAndOffAgain) {
  FaultSettings faults;
  ControllerModel model(ModelConfig{}, Clock::time_point{});
  for (const char* line :
       {"silent on", "bad-crc on", "no-echo on", "locked on", "delay-ms 250", "noise-ms 100",
        "chunk-bytes 300", "foreign-station 9", "exception-write 3", "baud 38400", "flood on",
        "garbage on", "mbap-length 0", "wrong-tid on", "close-mid-frame on"}) {
    Apply(line, faults, model);
  }
  EXPECT_TRUE(faults.silent);
  EXPECT_TRUE(faults.badCrc);
  EXPECT_TRUE(faults.noEcho);
  EXPECT_TRUE(faults.locked);
  EXPECT_EQ(faults.answerDelay, 250ms);
  EXPECT_EQ(faults.noisePeriod, 100ms);
  EXPECT_EQ(faults.chunkBytes, 300U);
  EXPECT_EQ(faults.foreignStation, 9);
  EXPECT_EQ(faults.writeException, 3);
  EXPECT_EQ(faults.baud, 38400U);
  EXPECT_TRUE(faults.flood);
  EXPECT_TRUE(faults.garbage);
  // 0 is a real override of the length field, distinct from "off", which parses to kNoMbapLength.
  EXPECT_EQ(faults.mbapLength, 0);
  EXPECT_TRUE(faults.wrongTransaction);
  EXPECT_TRUE(faults.closeMidFrame);

  // Undoes each setting made above. The baud rate has no "off", so it is set to 9600, which the
  // comparison below requires to be the default of FaultSettings.
  for (const char* line :
       {"silent off", "bad-crc off", "no-echo off", "locked off", "delay-ms 0", "noise-ms 0",
        "chunk-bytes 0", "foreign-station 0", "exception-write 0", "baud 9600", "flood off",
        "garbage off", "mbap-length off", "wrong-tid off", "close-mid-frame off"}) {
    Apply(line, faults, model);
  }
  const FaultSettings none;
  EXPECT_EQ(faults.silent, none.silent);
  EXPECT_EQ(faults.badCrc, none.badCrc);
  EXPECT_EQ(faults.noEcho, none.noEcho);
  EXPECT_EQ(faults.locked, none.locked);
  EXPECT_EQ(faults.answerDelay, none.answerDelay);
  EXPECT_EQ(faults.noisePeriod, none.noisePeriod);
  EXPECT_EQ(faults.chunkBytes, none.chunkBytes);
  EXPECT_EQ(faults.foreignStation, none.foreignStation);
  EXPECT_EQ(faults.writeException, none.writeException);
  EXPECT_EQ(faults.baud, none.baud);
  EXPECT_EQ(faults.flood, none.flood);
  EXPECT_EQ(faults.garbage, none.garbage);
  EXPECT_EQ(faults.mbapLength, none.mbapLength);
  EXPECT_EQ(faults.wrongTransaction, none.wrongTransaction);
  EXPECT_EQ(faults.closeMidFrame, none.closeMidFrame);
}

// A burst and a drop are actions, left for the I/O loop to carry out; two
// bursts before it does add up.
TEST(ApplyControlCommand, LeavesBurstsAndDropsForTheLoop) {
  FaultSettings faults;
  ControllerModel model(ModelConfig{}, Clock::time_point{});
  Apply("burst 1000", faults, model);
  Apply("burst 24", faults, model);
  Apply("drop", faults, model);
  // 1000 + 24; a plain assignment would leave 24.
  EXPECT_EQ(faults.burstBytes, 1024U);
  EXPECT_TRUE(faults.dropConnections);
}

TEST(ApplyControlCommand, ReachesTheControllersRegisters) {
  FaultSettings faults;
  ControllerModel model(ModelConfig{}, Clock::time_point{});
  Apply("error-bits 0x21", faults, model);
  Apply("manual on", faults, model);
  Apply("set 1 -5", faults, model);
  // Register 48 is the command register and 1 is RUN, so a set has the effect of a register write:
  // the program starts and kPro appears in the status word.
  Apply("set 48 1", faults, model);
  const std::uint16_t word = model.Read(reg::kStatus);
  // Masked, because the same word also carries the manual, program and alarm bits.
  EXPECT_EQ(word & status::kErrorMask, 0x21);
  EXPECT_NE(word & status::kMan, 0);
  EXPECT_NE(word & status::kPro, 0);
  EXPECT_EQ(model.Read(reg::kSp), 0xFFFB);

  Apply("error-bits 0", faults, model);
  Apply("manual off", faults, model);
  // kPro is left out of the mask because nothing has stopped the program started above.
  EXPECT_EQ(model.Read(reg::kStatus) & (status::kErrorMask | status::kMan), 0);
}

// The second argument is the largest accepted value, itself included; hex digits and the x may be
// in either case.
TEST(ParseUnsigned, DecimalOrHexWithinTheLimit) {
  EXPECT_EQ(ParseUnsigned("0", 10), 0U);
  EXPECT_EQ(ParseUnsigned("10", 10), 10U);
  EXPECT_EQ(ParseUnsigned("0x3F", 63), 63U);
  EXPECT_EQ(ParseUnsigned("0X3f", 63), 63U);
  EXPECT_FALSE(ParseUnsigned("11", 10));
  EXPECT_FALSE(ParseUnsigned("", 10));
  EXPECT_FALSE(ParseUnsigned("-1", 10));
  EXPECT_FALSE(ParseUnsigned("1x", 10));
  // Twenty nines exceed even 64 bits, so an overflowing number must be refused, not wrapped into
  // the range.
  EXPECT_FALSE(ParseUnsigned("99999999999999999999", 10));
}

}  // namespace
}  // namespace sim
