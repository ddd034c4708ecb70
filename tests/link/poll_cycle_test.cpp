#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "link/controller_link.h"
#include "link/request_frames.h"
#include "support/documented_figures.h"
#include "support/link_harness.h"

namespace panel::link {
namespace {

using view::Control;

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
  testing::LinkEvents events{controller};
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

// A silent controller is asked again only once the late window after its
// request is over: a late answer can then never be taken for the next
// request's. The lamp goes dark at the first tick without an answer.
TEST_F(PollCycle, SilentControllerIsAskedAgainOncePerLateWindowAndTheLampGoesOut) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(panel.LinkLampLit());
  Sent();
  Tick();
  const auto firstAsked = timing.now;
  ASSERT_EQ(Sent(), Frames{kBlock1});
  std::vector<std::chrono::milliseconds> askedAfter;
  for (int i = 0; i < 12; ++i) {
    Tick();
    EXPECT_FALSE(panel.LinkLampLit()) << "tick " << i;
    for (const std::string& frame : Sent()) {
      EXPECT_EQ(frame, kBlock1);
      askedAfter.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(timing.now - firstAsked));
    }
  }
  // Asked again at the first tick past the window, and then again a
  // window later: never more often than once per response time.
  ASSERT_EQ(askedAfter.size(), 2U);
  EXPECT_GE(askedAfter[0], figures::kLateAnswerWindow);
  EXPECT_LT(askedAfter[0], figures::kLateAnswerWindow + figures::kPollTick);
  EXPECT_GE(askedAfter[1] - askedAfter[0], figures::kLateAnswerWindow);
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

// One transaction at a time: a write committed while a read's answer is on
// its way waits for it, goes out as soon as it has been handled, and the
// poll waits for the write's echo in turn.
TEST_F(PollCycle, AWriteWaitsForTheReadOnTheLineAndTheNextWaitsForItsEcho) {
  SwitchOn();
  Tick();
  ASSERT_TRUE(link.WriteRegister(48, 1));  // RUN, while block 0's answer is on its way
  ASSERT_TRUE(link.WriteRegister(48, 8));  // STOP right after it
  EXPECT_EQ(Sent(), Frames{kBlock0});
  EXPECT_FALSE(link.Flags().writePending);
  EXPECT_EQ(link.QueuedWrites(), 2U);
  Deliver(ReadResponse(BlockValues(7)));
  EXPECT_EQ(link.Image().registers[0], 7) << "the read's answer is decoded as its own";
  EXPECT_EQ(Sent(), Frames{"01 06 00 30 00 01 48 05"});
  EXPECT_TRUE(link.Flags().writePending);
  Tick();  // the echo has not come: the tick sends nothing
  EXPECT_TRUE(Sent().empty());
  const RequestFrame run = BuildWriteRequest(1, 48, 1);
  Deliver({run.begin(), run.end()});
  EXPECT_EQ(Sent(), Frames{"01 06 00 30 00 08 88 03"});
  const RequestFrame stop = BuildWriteRequest(1, 48, 8);
  Deliver({stop.begin(), stop.end()});
  EXPECT_FALSE(link.Flags().writePending);
  Tick();
  EXPECT_EQ(Sent(), Frames{kBlock1});
  EXPECT_EQ(events.Kinds(LinkEventKind::kEcho), 2U);
}

TEST_F(PollCycle, AnExceptionReplyRefusesTheWriteAndThePollResumes) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(link.WriteRegister(1, 255));
  Sent();
  Deliver(testing::Bytes("01 86 02 C3 A1"));  // illegal data address
  EXPECT_FALSE(link.Flags().writePending);
  ASSERT_EQ(events.Kinds(LinkEventKind::kWriteRefused), 1U);
  EXPECT_EQ(events.Last(LinkEventKind::kWriteRefused).check.exceptionCode, 0x02);
  EXPECT_EQ(events.Kinds(LinkEventKind::kEcho), 0U);
  Tick();
  EXPECT_EQ(Sent(), Frames{kBlock1});
}

// A chunk that is not the echo (noise, another station's frame) leaves the
// write waiting for its echo; the echo ends it.
TEST_F(PollCycle, OnlyTheEchoByteForByteEndsAWrite) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(link.WriteRegister(1, 255));
  for (const char* chunk : {"07 06 00 01 00 FF 99 9C", "01 06 00 01 00 FE 59 8B", "A5", ""}) {
    SCOPED_TRACE(chunk);
    Deliver(testing::Bytes(chunk));
    EXPECT_TRUE(link.Flags().writePending);
  }
  EXPECT_EQ(events.Kinds(LinkEventKind::kNotTheEcho), 4U);
  Deliver(testing::Bytes("01 06 00 01 00 FF 98 4A 00 00"));  // the echo, noise after it
  EXPECT_FALSE(link.Flags().writePending);
  EXPECT_EQ(events.Kinds(LinkEventKind::kEcho), 1U);
}

// The station written to echoes another value (sealed, its own): that is
// its answer, and the write ends at once as not written as asked; the
// next write goes out without waiting out the response time.
TEST_F(PollCycle, AnEchoOfAnotherValueEndsTheWriteAtOnce) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(link.WriteRegister(1, 255));
  ASSERT_TRUE(link.WriteRegister(48, 1));
  Deliver(testing::Bytes("01 06 00 01 00 FE 59 8A"));
  EXPECT_EQ(events.Kinds(LinkEventKind::kEchoGivenUp), 0U);
  ASSERT_EQ(events.Kinds(LinkEventKind::kEchoDiffers), 1U);
  const LinkEvent& differs = events.Last(LinkEventKind::kEchoDiffers);
  EXPECT_EQ(differs.reg, 1);
  EXPECT_EQ(differs.value, 255);
  EXPECT_EQ(differs.check.echoedRegister, 1);
  EXPECT_EQ(differs.check.echoedValue, 254);
  EXPECT_EQ(Sent(), (Frames{kBlock0, "01 06 00 01 00 FF 98 4A", "01 06 00 30 00 01 48 05"}));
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

// A controller that answers every request this late. Each block's answer
// carries its own words (1000 + register for block 0, 2000 + ... for block
// 1, ...), so a word filed under another block shows.
class LateController {
 public:
  LateController(testing::LinkHarness& harness, std::chrono::milliseconds delay)
      : harness(harness), delay(delay) {}

  void RunFor(int ticks) {
    auto tickAt = harness.timing.now;
    for (int i = 0; i < ticks; ++i) {
      tickAt += figures::kPollTick;
      AnswerDueBy(tickAt);
      harness.timing.now = std::max(harness.timing.now, tickAt);
      harness.controller.PollTick();
      for (const auto& frame : harness.serial.frames) {
        due.push_back({harness.timing.now + delay, frame[3]});
      }
      harness.serial.frames.clear();
    }
  }

  static std::uint16_t Word(std::size_t reg) {
    return static_cast<std::uint16_t>(1000 * (reg / 20 + 1) + reg % 20);
  }

 private:
  void AnswerDueBy(std::chrono::steady_clock::time_point until) {
    while (!due.empty() && due.front().at <= until) {
      harness.timing.now = std::max(harness.timing.now, due.front().at);
      testing::Block words{};
      for (std::size_t j = 0; j < words.size(); ++j) {
        words[j] = Word(due.front().start + j);
      }
      harness.Deliver(ReadResponse(words));
      due.pop_front();
    }
  }

  struct Answer {
    std::chrono::steady_clock::time_point at;
    std::uint8_t start;
  };
  testing::LinkHarness& harness;
  std::chrono::milliseconds delay;
  std::deque<Answer> due;
};

TEST_F(PollCycle, LateAnswersAreNeverFiledUnderAnotherBlock) {
  const struct {
    std::chrono::milliseconds delay;
    bool decoded;  // within the response time: every block is decoded
  } rows[] = {{420ms, true}, {600ms, true}, {1100ms, true}, {2500ms, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.delay.count() << " ms late");
    testing::LinkHarness harness;
    testing::LinkEvents seen(harness.controller);
    harness.SwitchOn();
    LateController controller(harness, row.delay);
    controller.RunFor(60);
    const RegisterImage& image = harness.controller.Image();
    for (std::size_t reg = 0; reg < kImageRegisterCount; ++reg) {
      const std::uint16_t expected = kRegisterMap[reg].width == Width::kLowByte
                                         ? LateController::Word(reg) & 0xFF
                                         : LateController::Word(reg);
      if (row.decoded) {
        EXPECT_EQ(image.registers[reg], expected) << "register " << reg;
      } else {
        EXPECT_EQ(image.registers[reg], 0) << "register " << reg;
      }
    }
    EXPECT_EQ(seen.Kinds(LinkEventKind::kLateAnswer) > 0, !row.decoded);
    EXPECT_EQ(seen.Kinds(LinkEventKind::kAnswer) > 0, row.decoded);
  }
}

// The response time is counted from the moment the write went out; the
// tick that finds it reached, and not an earlier one, resumes the poll. The
// clock is set by hand, so the ticks fall exactly where the rows say.
TEST_F(PollCycle, AWriteWithoutEchoIsGivenUpByTheFirstTickAtTheResponseTime) {
  const struct {
    std::chrono::milliseconds tickAfterWrite;
    bool stillWaiting;
  } ticks[] = {
      {500ms, true},
      {1000ms, true},
      {1400ms, true},
      // A tick runs up to the slack early; one just inside it still waits.
      {figures::kResponseTimeout - figures::kTickSlack - 1ms, true},
      {figures::kResponseTimeout - figures::kTickSlack, false},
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
    link.PollTick();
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
  ASSERT_EQ(events.Kinds(LinkEventKind::kNotSent), 1U);
  EXPECT_EQ(events.Last(LinkEventKind::kNotSent).reason, NotSentReason::kCommunicationOff);
}

// Closing the port ends every wait: the write on the line is given up, the
// writes behind it are reported not sent, and the poll starts afresh.
TEST_F(PollCycle, ClosingThePortGivesUpTheWriteOnTheLineAndDropsTheQueue) {
  SwitchOn();
  Tick();
  Deliver(ReadResponse(BlockValues(0)));
  ASSERT_TRUE(link.WriteRegister(48, 1));  // RUN goes out
  ASSERT_TRUE(link.WriteRegister(48, 8));  // STOP waits for its echo
  EXPECT_EQ(link.QueuedWrites(), 1U);
  link.ResetLine();
  ASSERT_EQ(events.Kinds(LinkEventKind::kEchoGivenUp), 1U);
  const LinkEvent& givenUp = events.Last(LinkEventKind::kEchoGivenUp);
  EXPECT_EQ(givenUp.station, 1);
  EXPECT_EQ(givenUp.reg, 48);
  EXPECT_EQ(givenUp.value, 1);
  ASSERT_EQ(events.Kinds(LinkEventKind::kNotSent), 1U);
  EXPECT_EQ(events.Last(LinkEventKind::kNotSent).reason, NotSentReason::kLineReset);
  EXPECT_EQ(events.Last(LinkEventKind::kNotSent).value, 8);
  EXPECT_FALSE(link.Flags().writePending);
  EXPECT_EQ(link.QueuedWrites(), 0U);
  Tick();
  EXPECT_EQ(Sent(), (Frames{kBlock0, "01 06 00 30 00 01 48 05", kBlock1}));
}

// A chunk that fails the check ends the read's wait, so noise on the line
// does not hold the poll: the next tick asks again.
TEST_F(PollCycle, NoiseEndsTheWaitAndTheNextTickAsksAgain) {
  SwitchOn();
  for (int i = 0; i < 10; ++i) {
    Tick();
    Deliver(testing::Bytes("5A A5 3C"));
  }
  EXPECT_EQ(Sent(), Frames(10, kBlock0));
  EXPECT_EQ(events.Kinds(LinkEventKind::kCheckFailed), 10U);
}

// Noise that never leaves the line silent long enough for a chunk to end:
// the read is given up at the next tick, and the poll keeps its pace.
TEST_F(PollCycle, ALineThatIsNeverSilentKeepsThePollAtTheTickPace) {
  SwitchOn();
  serial.chunkOpenSince = timing.now;  // bytes keep coming, no chunk ends
  for (int i = 0; i < 10; ++i) {
    Tick();
  }
  EXPECT_EQ(Sent(), Frames(10, kBlock0));
  EXPECT_EQ(events.Kinds(LinkEventKind::kLostInNoise), 9U);
  EXPECT_EQ(events.Kinds(LinkEventKind::kReadTimedOut), 0U);
  EXPECT_FALSE(panel.LinkLampLit());
}

// A slow answer still being collected when the tick comes is waited for:
// its chunk is open for far less than any noise would keep it.
TEST_F(PollCycle, AnAnswerStillBeingCollectedAtTheTickIsWaitedFor) {
  SwitchOn();
  Tick();
  serial.chunkOpenSince = timing.now + 420ms;  // the answer began 420 ms after the request
  Tick();
  EXPECT_EQ(Sent(), Frames{kBlock0});
  EXPECT_EQ(events.Kinds(LinkEventKind::kLostInNoise), 0U);
  serial.chunkOpenSince.reset();
  Deliver(ReadResponse(BlockValues(0)));
  EXPECT_TRUE(link.Flags().blockDecoded);
}

// On a line that cuts chunks at their frame length (a socket), an answer
// passed on in pieces over most of a second is a frame on its way, not
// noise: the read waits for it, and nothing else goes out meanwhile. What
// is still arriving when the response time has run out is a late answer,
// never the next request's.
TEST_F(PollCycle, OnASocketAnAnswerInPiecesIsWaitedForAndNothingGoesOutMeanwhile) {
  serial.cutsFramesByLength = true;
  SwitchOn();
  Tick();
  serial.chunkOpenSince = timing.now + 50ms;  // its first piece came 50 ms after the request
  Tick();
  Tick();  // 1 s after the request: still on its way
  EXPECT_EQ(Sent(), Frames{kBlock0});
  EXPECT_EQ(events.Kinds(LinkEventKind::kLostInNoise), 0U);
  EXPECT_EQ(events.Kinds(LinkEventKind::kTickWithoutAnswer), 2U);
  serial.chunkOpenSince.reset();
  Deliver(ReadResponse(BlockValues(0)));
  EXPECT_TRUE(link.Flags().blockDecoded);
  Tick();
  EXPECT_EQ(Sent(), Frames{kBlock1});

  // The next answer is still arriving when its response time runs out: the
  // read is given up, and nothing goes out before the line is between
  // frames again and the late window is over.
  serial.chunkOpenSince = timing.now;
  for (int tick = 0; tick < 8; ++tick) {
    Tick();
  }
  EXPECT_EQ(events.Kinds(LinkEventKind::kReadTimedOut), 1U);
  EXPECT_TRUE(Sent().empty());
  serial.chunkOpenSince.reset();
  Deliver(ReadResponse(BlockValues(0)));
  EXPECT_EQ(events.Kinds(LinkEventKind::kAnswer), 1U);  // the old answer is not decoded
  EXPECT_EQ(events.Kinds(LinkEventKind::kLateAnswer) + events.Kinds(LinkEventKind::kUnsolicited),
            1U);
  Tick();
  EXPECT_EQ(Sent(), Frames{kBlock1});  // the same block, asked again
}

// A write waits for a frame still arriving on a socket, and goes at the
// tick once the line is between frames.
TEST_F(PollCycle, OnASocketAWriteWaitsUntilTheLineIsBetweenFrames) {
  serial.cutsFramesByLength = true;
  SwitchOn();
  serial.chunkOpenSince = timing.now;  // bytes nobody asked for, still coming
  ASSERT_TRUE(link.WriteRegister(1, 805));
  Tick();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(link.QueuedWrites(), 1U);
  serial.chunkOpenSince.reset();
  Tick();
  EXPECT_EQ(Sent(), Frames{"01 06 00 01 03 25 19 21"});
}

// No station text other than 1 to 247 sends anything: 0 would be a broadcast
// that every controller on the bus obeys.
TEST_F(PollCycle, AStationOutsideOneTo247SendsNothingAndTheLampGoesDark) {
  for (const char* station : {"0", "248", "255", "256", "-1", "abc", "", "4294967297"}) {
    SCOPED_TRACE(station);
    testing::LinkHarness harness;
    testing::LinkEvents seen(harness.controller);
    harness.SetStation(station);
    harness.SwitchOn();
    harness.panel.visible[Control::Image14] = true;
    harness.Tick();
    EXPECT_FALSE(harness.controller.WriteRegister(1, 255));
    harness.Tick();
    EXPECT_TRUE(harness.serial.frames.empty());
    EXPECT_EQ(harness.serial.refused, 0);
    EXPECT_FALSE(harness.panel.LinkLampLit());
    EXPECT_EQ(seen.Kinds(LinkEventKind::kNotSent), 3U);
    EXPECT_EQ(seen.Last(LinkEventKind::kNotSent).reason, NotSentReason::kStationInvalid);
  }
}

}  // namespace
}  // namespace panel::link
