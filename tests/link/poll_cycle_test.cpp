#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/controller_link.h"
#include "link/request_frames.h"
#include "support/documented_figures.h"
#include "support/link_harness.h"

namespace panel::link {
namespace {

using namespace std::chrono_literals;
using testing::BlockValues;
using testing::ReadResponse;
namespace figures = testing::figures;

constexpr const char* kBlock0 = "01 03 00 00 00 14 45 C5";
constexpr const char* kBlock1 = "01 03 00 14 00 14 05 C1";
constexpr const char* kBlock2 = "01 03 00 28 00 14 C5 CD";

class PollCycle : public ::testing::Test, public testing::LinkHarness {
 protected:
  std::size_t LampOffEvents() const {
    std::size_t count = 0;
    for (const auto& [control, shown] : panel.visibilityLog) {
      count += control == Control::Image14 && !shown ? 1 : 0;
    }
    return count;
  }
  ControllerLink& link = controller;
};

using Frames = std::vector<std::string>;

TEST_F(PollCycle, SwitchedOffSendsNothingAndShowsTheLampDark) {
  for (int i = 0; i < 3; ++i) {
    Tick();
  }
  EXPECT_TRUE(serial.frames.empty());
  EXPECT_EQ(serial.refused, 0);
  EXPECT_FALSE(panel.LinkLampLit());
  EXPECT_TRUE(panel.Shown(Control::Image7));
}

TEST_F(PollCycle, PromptControllerIsPolledBlockByBlockAndKeepsTheLampLit) {
  SwitchOn();
  Frames sent;
  for (int tick = 0; tick < 7; ++tick) {
    Tick();
    const Frames now = Sent();
    ASSERT_EQ(now.size(), 1U);
    sent.push_back(now[0]);
    Deliver(ReadResponse(BlockValues(static_cast<std::uint16_t>(100 * tick))));
    EXPECT_TRUE(panel.LinkLampLit());
  }
  EXPECT_EQ(sent, (Frames{kBlock0, kBlock1, kBlock2, kBlock0, kBlock1, kBlock2, kBlock0}));
  EXPECT_EQ(LampOffEvents(), 0U);  // no flicker between a request and its answer
  // Each tick: the request, then its pause; each answer: the receive pause.
  std::vector<std::chrono::milliseconds> expected;
  for (int tick = 0; tick < 7; ++tick) {
    expected.push_back(figures::kReadRequestPause);
    expected.push_back(figures::kReceivePause);
  }
  EXPECT_EQ(timing.pauses, expected);
}

TEST_F(PollCycle, SilentControllerIsAskedForTheSameBlockForeverAndTheLampGoesOut) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(panel.LinkLampLit());
  Sent();
  for (int i = 0; i < 10; ++i) {
    Tick();
    if (i == 0) {
      EXPECT_TRUE(panel.LinkLampLit()) << "the first request of block 1 is not yet overdue";
    } else {
      EXPECT_FALSE(panel.LinkLampLit()) << "tick " << i;
    }
  }
  EXPECT_EQ(Sent(), Frames(10, kBlock1));
}

TEST_F(PollCycle, BadCrcPutsTheLampOutAndRepeatsTheBlock) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  Tick();
  auto answer = ReadResponse(BlockValues(500));
  answer[44] ^= 0x01;
  Deliver(answer);
  EXPECT_FALSE(panel.LinkLampLit());
  EXPECT_FALSE(link.Flags().blockDecoded);
  EXPECT_EQ(link.Image().registers[20], 0);
  Tick();
  EXPECT_EQ(Sent(), (Frames{kBlock0, kBlock1, kBlock1}));
}

TEST_F(PollCycle, AWriteStopsThePollUntilItsEchoAndResumesWhereItStood) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(link.WriteRegister(1, 255));
  EXPECT_TRUE(link.Flags().writePending);
  Tick();
  Tick();
  EXPECT_FALSE(panel.LinkLampLit());
  const RequestFrame write = BuildWriteRequest(1, 1, 255);
  Deliver({write.begin(), write.end()});  // the echo: not decoded
  EXPECT_FALSE(link.Flags().writePending);
  EXPECT_EQ(link.Image().registers[1], 1) << "the echo must not be decoded";
  Tick();
  EXPECT_EQ(Sent(), (Frames{kBlock0, "01 06 00 01 00 FF 98 4A", kBlock1}));
  EXPECT_EQ(timing.pauses, (std::vector{figures::kReadRequestPause, figures::kReceivePause,
                                        figures::kWriteRequestPause, figures::kReceivePause,
                                        figures::kReadRequestPause}));
}

TEST_F(PollCycle, AReadAnswerInFlightIsTakenAsTheEchoAndTheRealEchoFailsTheCheck) {
  SwitchOn();
  Tick();
  link.WriteRegister(48, 1);  // committed before block 0's answer came
  Deliver(ReadResponse(BlockValues(7)));
  EXPECT_FALSE(link.Flags().writePending);
  EXPECT_EQ(link.Image().registers[0], 0) << "the read answer was swallowed as the echo";
  const RequestFrame echo = BuildWriteRequest(1, 48, 1);
  Deliver({echo.begin(), echo.end()});
  EXPECT_FALSE(panel.LinkLampLit());
  EXPECT_EQ(link.HeaderWord(), 0x0106);
  Tick();
  EXPECT_EQ(Sent(), (Frames{kBlock0, "01 06 00 30 00 01 48 05", kBlock0}));
}

TEST_F(PollCycle, TurningTheSwitchOffAfterADecodeAdvancesOnceThenResumesThere) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  SwitchOn(false);
  Tick();
  Tick();
  EXPECT_EQ(link.Flags().blockIndex, 1);
  EXPECT_FALSE(panel.LinkLampLit());
  SwitchOn();
  Tick();
  EXPECT_EQ(Sent(), (Frames{kBlock0, kBlock1}));
}

TEST_F(PollCycle, AnswersBetweenOneAndTwoTicksLateLandInTheNextBlock) {
  SwitchOn();
  Tick();                                 // asks for block 0
  Tick();                                 // no answer yet: asks for block 0 again
  Deliver(ReadResponse(BlockValues(0)));  // answer to the first request
  Tick();                                 // asks for block 1
  Deliver(ReadResponse(BlockValues(0)));  // answer to the second block-0 request
  EXPECT_EQ(link.Image().registers[20], 0) << "block-0 data decoded as block 1";
  EXPECT_EQ(link.Image().registers[24], 4);
  Tick();                                  // asks for block 2
  Deliver(ReadResponse(BlockValues(20)));  // late answer to block 1's request
  EXPECT_EQ(link.Image().registers[40], 20);
  EXPECT_EQ(Sent(), (Frames{kBlock0, kBlock0, kBlock1, kBlock2}));
  // On time again: the last late answer and the prompt one both land in
  // block 0, the prompt one last, and from then on every block is right.
  Tick();
  Deliver(ReadResponse(BlockValues(40)));  // the late answer to block 2's request
  Deliver(ReadResponse(BlockValues(0)));   // the prompt answer to this tick's request
  EXPECT_EQ(link.Image().registers[0], 0);
  Tick();
  Deliver(ReadResponse(BlockValues(20)));
  EXPECT_EQ(link.Image().registers[20], 20);
  EXPECT_EQ(Sent(), (Frames{kBlock0, kBlock1}));
}

// The echo bound is counted from the moment the write went out; the tick
// that finds it reached, and not an earlier one, resumes the poll. The clock
// is set by hand, so the ticks fall exactly where the rows say.
TEST_F(PollCycle, AWriteWithoutEchoIsGivenUpByTheFirstTickAtTheEchoBound) {
  const struct {
    std::chrono::milliseconds tickAfterWrite;
    bool stillWaiting;
  } ticks[] = {
      {500ms, true}, {1000ms, true}, {1500ms, true}, {1999ms, true}, {2000ms, false},
  };
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  const auto writtenAt = timing.now;
  ASSERT_TRUE(link.WriteRegister(8, 30));
  EXPECT_EQ(Sent(), (Frames{kBlock0, "01 06 00 08 00 1E 88 00"}));
  for (const auto& tick : ticks) {
    SCOPED_TRACE(::testing::Message() << tick.tickAfterWrite.count() << " ms after the write");
    timing.now = writtenAt + tick.tickAfterWrite;
    link.Timer1Timer();
    EXPECT_EQ(link.Flags().writePending, tick.stillWaiting);
    EXPECT_EQ(Sent(), tick.stillWaiting ? Frames{} : Frames{kBlock1});
  }
}

TEST_F(PollCycle, WithThePortClosedTicksStillBuildRequestsThatTheSerialRefuses) {
  SwitchOn();
  serial.open = false;
  Tick();
  Tick();
  EXPECT_EQ(serial.refused, 2);
  EXPECT_EQ(link.Flags().blockIndex, 0);
}

TEST_F(PollCycle, AWriteWithTheSwitchOffSetsThePendingWriteButSendsNothing) {
  EXPECT_FALSE(link.WriteRegister(48, 16));
  EXPECT_FALSE(link.Flags().writePending);
  EXPECT_EQ(link.PendingRegister(), 48);
  EXPECT_EQ(link.PendingValue(), 16);
  EXPECT_TRUE(serial.frames.empty());
  EXPECT_TRUE(timing.pauses.empty());
}

}  // namespace
}  // namespace panel::link
