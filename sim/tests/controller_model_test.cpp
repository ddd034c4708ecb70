/*
 * Checks the simulated controller: a process value that approaches the set point exponentially,
 * and the registers derived from it, such as the alarm bits and the output. The tests hand the
 * model its time through the constructor and Advance, so none of them waits or reads a real clock.
 * Writes take no time argument and must show in the status and output registers at once, without
 * an Advance in between. Tests that need exact values switch the measurement noise off with Quiet;
 * the others check bounds or compare two models with the same seed.
 */
#include "controller_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace sim {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart{};

// Without noise the PV register is exactly the rounded process value, so tests can compare it for
// equality.
ModelConfig Quiet() {
  ModelConfig config;
  config.noiseAmplitude = 0;
  return config;
}

// Registers hold signed quantities as raw 16-bit words: 0xFF9C is read as -100, not 65436.
std::int16_t Signed(std::uint16_t value) {
  return static_cast<std::int16_t>(value);
}

TEST(ControllerModel, StartsAtTheControllersStartValues) {
  const ControllerModel model(Quiet(), kStart);
  EXPECT_EQ(model.Read(reg::kPv), 250);   // 25.0
  EXPECT_EQ(model.Read(reg::kSp), 1000);  // 100.0
  // One decimal, which makes the PV and SP registers count tenths of a degree.
  EXPECT_EQ(model.Read(reg::kDp), 1);
  EXPECT_EQ(model.Read(reg::kInp1), 0);
  EXPECT_EQ(model.Read(reg::kCtTy), 2);
  EXPECT_EQ(model.Read(reg::kUnit), 0);
  EXPECT_EQ(model.Read(reg::kAt), 0);
  EXPECT_EQ(model.Read(reg::kStatus), 0);
  EXPECT_EQ(model.Read(reg::kCommand), 0);
  for (std::uint16_t address = reg::kFirstUnused; address < kRegisterCount; ++address) {
    EXPECT_EQ(model.Read(address), 0) << "register " << address;
  }
}

TEST(ControllerModel, EveryMenuParameterStartsNonZero) {
  // Non-zero values show that the panel decodes each register into its
  // own place; enumerations with a meaningful 0 (INP1, UNIT, OUT, AT) are
  // left out.
  const std::uint16_t parameters[] = {
      reg::kAl1,  reg::kCurr, reg::kAl2,  reg::kAl3,  reg::kP1,   reg::kI1,   reg::kD1,
      reg::kAtvl, reg::kCyt1, reg::kHys1, reg::kP2,   reg::kI2,   reg::kD2,   reg::kCyt2,
      reg::kHys2, reg::kP3,   reg::kI3,   reg::kD3,   reg::kCyt3, reg::kHys3, reg::kPid,
      reg::kDp,   reg::kCt,   reg::kCtTy, reg::kLLin, reg::kHLin, reg::kFilt, reg::kSoft,
      reg::kLOut, reg::kHOut, reg::kAld1, reg::kAlt1, reg::kAld2, reg::kAlt2, reg::kAld3,
      reg::kAlt3, reg::kRuCy, reg::kPvof, reg::kLPvr, reg::kHPvr,
  };
  const ControllerModel model(Quiet(), kStart);
  for (std::uint16_t address : parameters) {
    EXPECT_NE(model.Read(address), 0) << "register " << address;
  }
}

// After one time constant an exponential approach has covered 1 - 1/e, about 0.632 of the step.
// From 250 towards 1000 that is 250 + 750 * 0.632, or 724 in the register. The time constant is
// set here so that the test doesn't hang on the default.
TEST(ControllerModel, PvCoversTwoThirdsOfTheStepInOneTimeConstant) {
  ModelConfig config = Quiet();
  config.timeConstant = 8s;
  ControllerModel model(config, kStart);
  const double start = model.ProcessValue();
  const double target = Signed(model.Read(reg::kSp));

  model.Advance(kStart + 8s);
  const double covered = (model.ProcessValue() - start) / (target - start);
  EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 1e-9);
  EXPECT_EQ(model.Read(reg::kPv), std::lround(model.ProcessValue()));
}

// Only the elapsed time may count, not how often Advance is called. Exponential decay has this
// property, as the factors of 100 steps of 250 ms multiply to the factor of 25 s; a straight-line
// step would not. The tolerance covers the rounding of the 100 steps.
TEST(ControllerModel, OneLongStepLandsWhereManyShortStepsDo) {
  ControllerModel stepped(Quiet(), kStart);
  ControllerModel jumped(Quiet(), kStart);
  for (int i = 1; i <= 100; ++i)
    stepped.Advance(kStart + i * 250ms);
  jumped.Advance(kStart + 25s);
  EXPECT_NEAR(stepped.ProcessValue(), jumped.ProcessValue(), 1e-6);
}

TEST(ControllerModel, PvSettlesAtSpWithinTheNoise) {
  ModelConfig config;  // default noise
  ControllerModel model(config, kStart);
  const int sp = Signed(model.Read(reg::kSp));
  std::set<int> seen;
  for (int i = 1; i <= 400; ++i) {
    // The first call jumps 120.5 s at once, so PV has settled before the first comparison.
    model.Advance(kStart + 120s + i * 500ms);
    const int pv = Signed(model.Read(reg::kPv));
    EXPECT_LE(std::abs(pv - sp), config.noiseAmplitude) << "step " << i;
    seen.insert(pv);
  }
  // A model without any noise would pass the bound above, so at least two different readings are
  // required.
  EXPECT_GT(seen.size(), 1U) << "the noise should move PV";
}

// With the noise off, PV may neither rise on the way down nor undershoot the new set point.
TEST(ControllerModel, PvFollowsANewSpDownward) {
  ControllerModel model(Quiet(), kStart);
  model.Advance(kStart + 60s);
  model.Write(reg::kSp, 400);
  int previous = Signed(model.Read(reg::kPv));
  for (int i = 1; i <= 25; ++i) {
    model.Advance(kStart + 60s + i * 1s);
    const int pv = Signed(model.Read(reg::kPv));
    EXPECT_LE(pv, previous);
    EXPECT_GE(pv, 400);
    previous = pv;
  }
  // This ties the test to the default time constant: falling from about 1000 to below 450 in 25 s
  // needs one of roughly 10 s or less, as 600 * exp(-2.5) is about 49.
  EXPECT_LT(previous, 450);
}

TEST(ControllerModel, TimeRunningBackwardsChangesNothing) {
  ControllerModel model(Quiet(), kStart);
  model.Advance(kStart + 5s);
  const double pv = model.ProcessValue();
  model.Advance(kStart + 2s);
  EXPECT_EQ(model.ProcessValue(), pv);
  // Shows that the step back did not move the model's own time to 2 s; if it had, this call would
  // count 3 s a second time and move PV.
  model.Advance(kStart + 5s);
  EXPECT_EQ(model.ProcessValue(), pv);
}

// Both models also get the same sequence of Advance calls. The ASSERT stops at the first
// difference, since the steps after it would tell nothing new.
TEST(ControllerModel, TheSameSeedGivesTheSameNoise) {
  ModelConfig config;
  config.seed = 42;
  ControllerModel first(config, kStart);
  ControllerModel second(config, kStart);
  for (int i = 1; i <= 50; ++i) {
    first.Advance(kStart + i * 100ms);
    second.Advance(kStart + i * 100ms);
    ASSERT_EQ(first.Read(reg::kPv), second.Read(reg::kPv)) << "step " << i;
  }
}

// The writes are made in order, then the error bits and manual mode are set; expected is the whole
// status word.
struct StatusRow {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
  std::uint16_t errorBits;
  bool manual;
  std::uint16_t expected;
};

// An alarm needs PV strictly above its limit: 249 raises it at PV 250, while 250 does not. The
// limit is compared as signed, so 0xFF9C (-100) lies below PV, whereas unsigned it would be 65436
// and never be exceeded.
TEST(ControllerModel, StatusRegisterFollowsAlarmsTuningProgramAndErrors) {
  // PV stays at its start value 25.0 (250): no time passes, no noise.
  const StatusRow rows[] = {
      {"start: every alarm above PV", {}, 0, false, 0},
      {"AL2 below PV", {{reg::kAl2, 200}}, 0, false, status::kAl2},
      {"AL1 equal to PV is not exceeded", {{reg::kAl1, 250}}, 0, false, 0},
      {"AL1 just below PV", {{reg::kAl1, 249}}, 0, false, status::kAl1},
      {"AL1 negative, compared signed", {{reg::kAl1, 0xFF9C}}, 0, false, status::kAl1},
      {"all three alarms",
       {{reg::kAl1, 100}, {reg::kAl2, 100}, {reg::kAl3, 100}},
       0,
       false,
       status::kAl1 | status::kAl2 | status::kAl3},
      {"auto-tuning on", {{reg::kAt, 1}}, 0, false, status::kAt},
      {"AT 2 is not on", {{reg::kAt, 2}}, 0, false, 0},
      {"auto-tuning switched off again", {{reg::kAt, 1}, {reg::kAt, 0}}, 0, false, 0},
      {"RUN", {{reg::kCommand, command::kRun}}, 0, false, status::kPro},
      {"RUN then UP keeps running",
       {{reg::kCommand, command::kRun}, {reg::kCommand, command::kUp}},
       0,
       false,
       status::kPro},
      {"RUN then STOP",
       {{reg::kCommand, command::kRun}, {reg::kCommand, command::kStop}},
       0,
       false,
       0},
      {"RUN then END",
       {{reg::kCommand, command::kRun}, {reg::kCommand, command::kEnd}},
       0,
       false,
       0},
      {"error bits 0 and 5",
       {},
       status::kInie | status::kRamf,
       false,
       status::kInie | status::kRamf},
      {"error mask beyond bit 5 is cut", {}, 0xFFFF, false, status::kErrorMask},
      {"manual", {}, 0, true, status::kMan},
      {"everything at once",
       {{reg::kAl1, 0}, {reg::kAt, 1}, {reg::kCommand, command::kRun}},
       status::kAdcf,
       true,
       status::kAl1 | status::kAt | status::kPro | status::kMan | status::kAdcf},
  };
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerModel model(Quiet(), kStart);
    for (const auto& [address, value] : row.writes)
      ASSERT_TRUE(model.Write(address, value));
    model.SetErrorBits(row.errorBits);
    model.SetManual(row.manual);
    // The full word is compared without a mask, so a stray bit fails the row as well as a missing
    // one.
    EXPECT_EQ(model.Read(reg::kStatus), row.expected);
  }
}

TEST(ControllerModel, AlarmBitTracksPvAsItRisesThroughTheLimit) {
  ModelConfig config;  // with noise, so PV hovers across the limit too
  ControllerModel model(config, kStart);
  // 900 lies between the start value 250 and the set point 1000, so PV must cross it.
  model.Write(reg::kAl2, 900);
  bool sawBelow = false;
  bool sawAbove = false;
  for (int i = 1; i <= 300; ++i) {
    model.Advance(kStart + i * 100ms);
    // Taken from the register, noise included: the alarm bit must be judged by the very PV a
    // master reads, or the two would disagree near the limit.
    const bool above = Signed(model.Read(reg::kPv)) > 900;
    EXPECT_EQ((model.Read(reg::kStatus) & status::kAl2) != 0, above) << "step " << i;
    sawBelow = sawBelow || !above;
    sawAbove = sawAbove || above;
  }
  // Without a reading on each side of the limit, the comparison in the loop would prove only half
  // of the rule.
  EXPECT_TRUE(sawBelow);
  EXPECT_TRUE(sawAbove);
}

// Commands written in order to a fresh model, and the program state they must leave.
struct CommandRow {
  const char* name;
  std::vector<std::uint16_t> commands;
  bool running;
  int segment;
};

// Running and segment are separate: UP and DOWN move the segment without starting the program, and
// STOP keeps it while END resets it to 0. The segment stops at both ends instead of wrapping. The
// 20 UPs reach the last one only while there are at most 21 segments.
TEST(ControllerModel, ProgramCommandsRunStopAndStepSegments) {
  const CommandRow rows[] = {
      {"nothing", {}, false, 0},
      {"RUN", {command::kRun}, true, 0},
      {"UP twice", {command::kUp, command::kUp}, false, 2},
      {"DOWN at the first segment stays", {command::kDown}, false, 0},
      {"UP past the last segment stays", std::vector<std::uint16_t>(20, command::kUp), false,
       kProgramSegments - 1},
      {"UP UP DOWN", {command::kUp, command::kUp, command::kDown}, false, 1},
      {"STOP keeps the segment", {command::kRun, command::kUp, command::kStop}, false, 1},
      {"END goes back to the first segment",
       {command::kRun, command::kUp, command::kEnd},
       false,
       0},
      {"RUN resumes after STOP", {command::kUp, command::kStop, command::kRun}, true, 1},
      {"unknown values do nothing", {3, 32, 0xFFFF}, false, 0},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerModel model(Quiet(), kStart);
    for (std::uint16_t value : row.commands) {
      EXPECT_TRUE(model.Write(reg::kCommand, value));
      // Checked after each write, because a command acts once and is not stored.
      EXPECT_EQ(model.Read(reg::kCommand), 0) << "the command register reads 0";
    }
    EXPECT_EQ(model.ProgramRunning(), row.running);
    EXPECT_EQ(model.ProgramSegment(), row.segment);
  }
}

struct WriteRow {
  const char* name;
  std::uint16_t address;
  std::uint16_t value;
  std::uint16_t readBack;
};

// A write can succeed and still not read back as sent: DP and INP1 keep the low byte, so 0x1234
// becomes 0x34, and the unused registers up to the last address accept a value but go on reading
// 0.
TEST(ControllerModel, WritesAreStoredAsEachRegisterKeepsThem) {
  const WriteRow rows[] = {
      {"SP", reg::kSp, 1234, 1234},
      {"SP negative", reg::kSp, 0xF831, 0xF831},
      {"P1", reg::kP1, 300, 300},
      {"ALT3", reg::kAlt3, 999, 999},
      {"H.PVR", reg::kHPvr, 3000, 3000},
      {"DP keeps the low byte", reg::kDp, 0x0101, 1},
      {"INP1 keeps the low byte", reg::kInp1, 0x1234, 0x34},
      {"UNIT", reg::kUnit, 2, 2},
      {"first unused register reads 0", reg::kFirstUnused, 77, 0},
      {"last register reads 0", kRegisterCount - 1, 77, 0},
  };
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerModel model(Quiet(), kStart);
    EXPECT_TRUE(model.Write(row.address, row.value));
    EXPECT_EQ(model.Read(row.address), row.readBack);
  }
}

// Writes to the output and status registers are accepted, so they return true, yet change nothing.
// Comparing the whole register file also catches a write that lands in another register.
TEST(ControllerModel, ComputedRegistersIgnoreWrites) {
  ControllerModel model(Quiet(), kStart);
  const RegisterFile before = model.Registers();
  EXPECT_TRUE(model.Write(reg::kOutl, 555));
  EXPECT_TRUE(model.Write(reg::kStatus, 0xFFFF));
  EXPECT_EQ(model.Registers(), before);
}

// kRegisterCount is the first address outside the map. Only Write reports this, by returning
// false; Read gives 0, just as it does for an unused register.
TEST(ControllerModel, RefusesAddressesBeyondTheMap) {
  ControllerModel model(Quiet(), kStart);
  const RegisterFile before = model.Registers();
  EXPECT_FALSE(model.Write(kRegisterCount, 1));
  EXPECT_FALSE(model.Write(0xFFFF, 1));
  EXPECT_EQ(model.Registers(), before);
  EXPECT_EQ(model.Read(kRegisterCount), 0);
}

// The written value becomes the state the simulation continues from. 2500 exceeds the AL3 limit of
// 1800 at once, then PV falls back towards the set point 1000 and the alarm clears without another
// write.
TEST(ControllerModel, WritingPvForcesTheMeasurementWhichThenRelaxes) {
  ControllerModel model(Quiet(), kStart);
  model.Write(reg::kAl3, 1800);
  model.Write(reg::kPv, 2500);
  EXPECT_EQ(model.Read(reg::kPv), 2500);
  EXPECT_NE(model.Read(reg::kStatus) & status::kAl3, 0);
  model.Advance(kStart + 60s);
  EXPECT_LT(Signed(model.Read(reg::kPv)), 1800);
  EXPECT_EQ(model.Read(reg::kStatus) & status::kAl3, 0);
}

struct OutputRow {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;  // PV last
  std::int16_t output;
};

// Output in tenths of a percent is 1000 * (SP - PV) / band, with the sign turned round for
// cooling: PV 850 gives 150 / 300, so 500. With DP 0 the band is 30, and 15 / 30 gives 500 again.
// A P1 of 0 leaves no band to divide by, so the output is full below SP and at the lower limit
// from SP on. Swapped limits of 900 and 100 act as 100 to 900, which holds full heating at 900.
TEST(ControllerModel, OutputIsProportionalWithinTheBandAndHeldByItsLimits) {
  // Start values: SP 100.0, P1 30 (degrees of band), L.OUT 2.0 %,
  // H.OUT 100.0 %; the band in tenths is 300 with one decimal.
  const OutputRow rows[] = {
      {"heating far below SP is held at H.OUT", {{reg::kPv, 250}}, 1000},
      {"heating above SP is held at L.OUT", {{reg::kPv, 1100}}, 20},
      {"heating half a band below SP", {{reg::kPv, 850}}, 500},
      {"cooling half a band above SP", {{reg::kOut, 1}, {reg::kPv, 1150}}, 500},
      {"cooling below SP is held at L.OUT", {{reg::kOut, 1}, {reg::kPv, 900}}, 20},
      {"P1 0 is on/off: below SP", {{reg::kP1, 0}, {reg::kPv, 999}}, 1000},
      {"P1 0 is on/off: at SP", {{reg::kP1, 0}, {reg::kPv, 1000}}, 20},
      {"no decimal: band in whole degrees", {{reg::kDp, 0}, {reg::kSp, 100}, {reg::kPv, 85}}, 500},
      {"L.OUT above H.OUT: limits taken in order",
       {{reg::kLOut, 900}, {reg::kHOut, 100}, {reg::kPv, 250}},
       900},
  };
  for (const OutputRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new model for each row, so that limits and modes written by one row don't reach the next.
    ControllerModel model(Quiet(), kStart);
    for (const auto& [address, value] : row.writes)
      model.Write(address, value);
    EXPECT_EQ(Signed(model.Read(reg::kOutl)), row.output);
  }
}

}  // namespace
}  // namespace sim
