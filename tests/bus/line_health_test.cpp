// The line's health: what each link event counts as, the response time
// from the request to the chunk that ends its wait, and the last minute's
// response times.
#include "bus/line_health.h"

#include <gtest/gtest.h>

namespace panel::bus {
namespace {

using namespace std::chrono_literals;
using link::AnswerFault;
using link::LinkEvent;
using link::LinkEventKind;

const HealthClock::time_point kStart{};

LinkEvent Event(LinkEventKind kind, AnswerFault fault = AnswerFault::kNone) {
  LinkEvent event;
  event.kind = kind;
  event.check.fault = fault;
  return event;
}

TEST(LineHealth, CountsEachRejectedAnswerByItsCause) {
  LineHealth health;
  const LinkEvent events[] = {
      Event(LinkEventKind::kReadRequest),
      Event(LinkEventKind::kCheckFailed, AnswerFault::kBadCrc),
      Event(LinkEventKind::kReadRequest),
      Event(LinkEventKind::kCheckFailed, AnswerFault::kOtherStation),
      Event(LinkEventKind::kReadRequest),
      Event(LinkEventKind::kCheckFailed, AnswerFault::kTooShort),
      Event(LinkEventKind::kReadRequest),
      Event(LinkEventKind::kReadTimedOut),
      Event(LinkEventKind::kWriteRequest),
      Event(LinkEventKind::kEchoDiffers),
      Event(LinkEventKind::kWriteRequest),
      Event(LinkEventKind::kEchoGivenUp),
  };
  for (const LinkEvent& event : events) {
    health.Observe(event, kStart);
  }
  health.LineBack();
  const HealthCounters& c = health.Counters();
  EXPECT_EQ(c.requests, 4);
  EXPECT_EQ(c.writes, 2);
  EXPECT_EQ(c.goodAnswers, 0);
  EXPECT_EQ(c.failedCrc, 1);
  EXPECT_EQ(c.Timeouts(), 2);
  EXPECT_EQ(c.OtherRejected(), 3);  // another station, too short, an echo of another value
  EXPECT_EQ(c.reconnects, 1);
  // Only answers that end their request's wait have a response time: the
  // echo of another value does, a failed CRC does not.
  EXPECT_EQ(health.Responses().Count(), 1);
}

TEST(LineHealth, ARequestThatWasNotSentHasNoResponseTime) {
  LineHealth health;
  LinkEvent refused = Event(LinkEventKind::kReadRequest);
  refused.portTookFrame = false;
  health.Observe(Event(LinkEventKind::kReadRequest), kStart);
  health.Observe(refused, kStart + 10ms);
  health.Observe(Event(LinkEventKind::kAnswer), kStart + 50ms);
  EXPECT_EQ(health.Counters().requests, 1);
  EXPECT_EQ(health.Counters().notSent, 1);
  EXPECT_EQ(health.Responses().Count(), 0);
}

TEST(LineHealth, RecentResponseTimesAreThoseOfTheLastMinute) {
  LineHealth health;
  auto at = kStart;
  // One answer every second for two minutes: 300 ms in the first, 20 ms in
  // the second.
  for (int second = 0; second < 120; ++second) {
    const auto answerTime = second < 60 ? 300ms : 20ms;
    health.Observe(Event(LinkEventKind::kReadRequest), at);
    health.Observe(Event(LinkEventKind::kAnswer), at + answerTime);
    at += 1s;
  }
  const ResponseTimes recent = health.RecentResponses(at);
  EXPECT_EQ(recent.PercentileMs(0.99), 20);
  EXPECT_EQ(recent.Count(), 60);
  // Since the start, both minutes count.
  EXPECT_EQ(health.Responses().PercentileMs(0.99), 300);
  EXPECT_EQ(health.Responses().PercentileMs(0.5), 20);
  // A minute of silence later, nothing recent is left.
  EXPECT_EQ(health.RecentResponses(at + 61s).Count(), 0);
  health.Reset();
  EXPECT_EQ(health.Responses().Count(), 0);
  EXPECT_EQ(health.Counters().requests, 0);
}

}  // namespace
}  // namespace panel::bus
