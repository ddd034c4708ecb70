// The gateway's rules that depend on time, on a hand-turned clock: a line's
// poll pace, a command's expiry, the no-answer rule that takes a controller
// offline, the least interval between two publishes of a value, and the
// waits before connecting to the broker again. Nothing here waits: the
// clock moves only when the test moves it.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "gateway/gateway.h"
#include "gateway/line_poller.h"
#include "gateway/mqtt_client.h"
#include "gateway/topic_store.h"
#include "support/manual_timebase.h"
#include "support/fake_line.h"

namespace panel::gateway {
namespace {

using namespace std::chrono_literals;
using testing::FakeLines;
using testing::ManualTimebase;
using Ms = std::chrono::milliseconds;

// A line poller's device watch wants an application object.
class QtApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance() == nullptr) {
      app = std::make_unique<QCoreApplication>(argc, argv);
    }
  }
  void TearDown() override { app.reset(); }

 private:
  int argc = 1;
  char name[14] = "gateway_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
};
[[maybe_unused]] const ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;

// What a line poller tells, with the clock's time of each.
struct Told : LineListener {
  explicit Told(const ManualTimebase& clock) : clock(clock) {}
  void OnLinkEvent(int, int controller, const link::LinkEvent& event) override {
    if ((event.kind == link::LinkEventKind::kReadRequest ||
         event.kind == link::LinkEventKind::kWriteRequest) &&
        event.portTookFrame) {
      requests.push_back({clock.Elapsed(), controller, event.write, event.value});
    }
  }
  void OnLineState(int, bool up, const QString&) override { lineUp = up; }
  void OnWriteOutcome(int, std::uint64_t tag, const WriteOutcome& outcome) override {
    outcomes[tag] = {clock.Elapsed(), outcome.kind, outcome.reason};
  }

  struct Request {
    Ms at;
    int controller;
    bool write;
    std::uint16_t value;
  };
  struct Outcome {
    Ms at;
    WriteOutcome::Kind kind;
    link::NotSentReason reason;
  };
  const ManualTimebase& clock;
  std::vector<Request> requests;
  std::map<std::uint64_t, Outcome> outcomes;
  bool lineUp = false;
};

// Controllers behind a Modbus TCP server that answer every request at once
// (the read with twenty zero registers, the write with its echo), except
// the stations told to be silent. A request that an answer brings on is
// answered at the next call: the network's round trip.
class PromptServer {
 public:
  explicit PromptServer(FakeLines& lines) : lines(lines) {}
  void AnswerNew() {
    const std::size_t heard = lines.written.size();
    while (answered < heard) {
      const QByteArray request = lines.written[answered++];
      if (request.size() < 12 || silent.count(static_cast<std::uint8_t>(request[6])) != 0) {
        continue;
      }
      if (static_cast<std::uint8_t>(request[7]) == kWriteSingle) {
        lines.Deliver(request);
        continue;
      }
      QByteArray answer = request.first(7);
      answer[4] = 0;
      answer[5] = 3 + 40;  // unit, function, count, 20 registers
      answer += static_cast<char>(kReadHolding);
      answer += static_cast<char>(40);
      answer += QByteArray(40, '\0');
      lines.Deliver(answer);
    }
  }
  std::set<std::uint8_t> silent;

 private:
  FakeLines& lines;
  std::size_t answered = 0;
};

// A line of controllers behind a fake Modbus TCP server, on the fake clock.
struct NetworkLine {
  NetworkLine(Ms pollCycle, std::vector<std::uint8_t> stations)
      : told(clock),
        server(lines),
        poller(0, comm::PortSettings{QStringLiteral("tcp://192.0.2.1:502"), {}}, pollCycle,
               stations, told, lines.Maker(), clock) {}

  // Moves the clock on in small steps, the server answering as it goes.
  void Run(Ms span, Ms step = 5ms) {
    for (Ms passed{0}; passed < span; passed += step) {
      server.AnswerNew();
      clock.Advance(step);
    }
    server.AnswerNew();
  }
  std::vector<Ms> ReadTimes(int controller) const {
    std::vector<Ms> times;
    for (const Told::Request& request : told.requests) {
      if (request.controller == controller && !request.write) {
        times.push_back(request.at);
      }
    }
    return times;
  }

  ManualTimebase clock;
  FakeLines lines;
  Told told;
  PromptServer server;
  LinePoller poller;
};

// --- the poll pace ---------------------------------------------------------------

TEST(PollPace, EachControllersBlocksComeNoMoreOftenThanTheCycleAllows) {
  const struct {
    Ms cycle;
    std::size_t leastReads;  // per controller in the minute
    std::size_t mostReads;
  } cases[] = {
      {kNetworkPollCycle, 115, 121},  // 60 s / 0.5 s, and the first at once
      {3000ms, 58, 61},               // configured slower
      {0ms, 3000, SIZE_MAX},          // none: as fast as the server answers
  };
  for (const auto& c : cases) {
    NetworkLine line(c.cycle, {3, 5});
    line.poller.Start();
    line.Run(60s);
    for (int controller : {0, 1}) {
      const std::vector<Ms> reads = line.ReadTimes(controller);
      EXPECT_GE(reads.size(), c.leastReads) << c.cycle.count() << " ms";
      EXPECT_LE(reads.size(), c.mostReads) << c.cycle.count() << " ms";
      for (std::size_t i = 1; i < reads.size(); ++i) {
        ASSERT_GE(reads[i] - reads[i - 1], c.cycle / 3)
            << c.cycle.count() << " ms: read " << i << " of controller " << controller;
      }
    }
  }
}

// A write is not held back by the pace: it goes on the line at once.
TEST(PollPace, AWriteGoesOutWithoutWaitingForThePace) {
  NetworkLine line(kNetworkPollCycle, {3});
  line.poller.Start();
  line.Run(1200ms);
  const Ms queuedAt = line.clock.Elapsed();
  ASSERT_TRUE(line.poller.QueueWrite(0, 1, 1234, 7));
  line.Run(50ms);
  ASSERT_TRUE(line.told.outcomes.contains(7));
  EXPECT_EQ(line.told.outcomes[7].kind, WriteOutcome::Kind::kWritten);
  EXPECT_LE(line.told.outcomes[7].at - queuedAt, 10ms);
}

// --- a command's expiry ----------------------------------------------------------

// A controller that never answers holds the line for each request's
// response time and its late-answer window; writes queue behind it. Each
// write goes on the line within kCommandExpiry of being queued, or is told
// expired then and never goes out.
TEST(CommandExpiry, AWriteNotOnTheLineWithinTheBoundIsDroppedAndToldThen) {
  NetworkLine line(kNetworkPollCycle, {3});
  line.server.silent = {3};
  line.poller.Start();
  line.Run(100ms);
  const Ms queuedAt = line.clock.Elapsed();
  constexpr int kWrites = 6;
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_TRUE(line.poller.QueueWrite(0, 1, static_cast<std::uint16_t>(100 + i), 1 + i));
  }
  line.Run(20s);

  int expired = 0;
  for (int i = 0; i < kWrites; ++i) {
    const auto tag = static_cast<std::uint64_t>(1 + i);
    ASSERT_TRUE(line.told.outcomes.contains(tag)) << "write " << i;
    const auto sent =
        std::find_if(line.told.requests.begin(), line.told.requests.end(),
                     [&](const Told::Request& r) { return r.write && r.value == 100 + i; });
    if (line.told.outcomes[tag].kind == WriteOutcome::Kind::kNotSent &&
        line.told.outcomes[tag].reason == link::NotSentReason::kExpired) {
      ++expired;
      EXPECT_EQ(sent, line.told.requests.end()) << "an expired write went out: " << i;
      EXPECT_GE(line.told.outcomes[tag].at - queuedAt, kCommandExpiry) << i;
      EXPECT_LE(line.told.outcomes[tag].at - queuedAt, kCommandExpiry + 5ms) << i;
    } else {
      ASSERT_NE(sent, line.told.requests.end()) << i;
      EXPECT_LT(sent->at - queuedAt, kCommandExpiry) << i;
      EXPECT_EQ(line.told.outcomes[tag].kind, WriteOutcome::Kind::kNoEcho) << i;
    }
  }
  // Behind a read's response time and window (3 s) and an unechoed write's
  // response time (1.5 s each), not all six fit in the bound.
  EXPECT_GE(expired, 1);
  EXPECT_LE(expired, kWrites - 1);
}

// Nothing waits for a line to come back: a write for a line that is down
// is refused at once and never goes out, whether the line never opened or
// vanished after.
TEST(CommandExpiry, AWriteForALineThatIsDownIsRefusedAndNeverSent) {
  for (const bool vanishes : {false, true}) {
    NetworkLine line(kNetworkPollCycle, {3});
    if (!vanishes) {
      line.lines.nextOpenFails = {comm::OpenFailure::kOther, {}, QStringLiteral("refused")};
    }
    line.poller.Start();
    line.Run(500ms);
    if (vanishes) {
      ASSERT_TRUE(line.told.lineUp);
      line.lines.Current()->Vanish();
    }
    ASSERT_FALSE(line.told.lineUp) << vanishes;
    EXPECT_FALSE(line.poller.QueueWrite(0, 1, 999, 1)) << vanishes;
    line.lines.nextOpenFails = {};
    line.Run(30s);
    EXPECT_TRUE(line.told.lineUp) << vanishes;
    EXPECT_FALSE(line.ReadTimes(0).empty()) << vanishes;
    EXPECT_TRUE(std::none_of(line.lines.written.begin(), line.lines.written.end(),
                             [](const QByteArray& frame) {
                               return frame.size() > 7 &&
                                      static_cast<std::uint8_t>(frame[7]) == kWriteSingle;
                             }))
        << vanishes;
    EXPECT_FALSE(line.told.outcomes.contains(1)) << vanishes;
  }
}

// --- the no-answer rule ----------------------------------------------------------

TEST(AnswerWatch, OfflineOnlyOnceItsOwnRequestWentUnansweredAndFiveSecondsPassed) {
  const ManualTimebase::TimePoint start{};
  AnswerWatch watch;
  EXPECT_TRUE(watch.Answered(start));
  EXPECT_FALSE(watch.Answered(start + 100ms));  // online already
  // Waiting its turn behind silent neighbours is not silence.
  EXPECT_FALSE(watch.SilentAt(start + 60s));
  EXPECT_TRUE(watch.Online());

  ASSERT_FALSE(watch.Answered(start + 60s));
  watch.Missed();  // its request's response time ran out
  for (const Ms early : {Ms(500), Ms(1600), Ms(4999)}) {
    EXPECT_FALSE(watch.SilentAt(start + 60s + early)) << early.count() << " ms";
  }
  EXPECT_TRUE(watch.SilentAt(start + 65s));
  EXPECT_FALSE(watch.Online());
  EXPECT_FALSE(watch.SilentAt(start + 70s));  // told once

  // An answer in time ends the count.
  EXPECT_TRUE(watch.Answered(start + 80s));
  watch.Missed();
  EXPECT_FALSE(watch.Answered(start + 84s));
  EXPECT_FALSE(watch.SilentAt(start + 86s));

  // A line that goes away: offline at once, told once.
  EXPECT_TRUE(watch.LineDown());
  EXPECT_FALSE(watch.LineDown());
}

// --- the publish interval --------------------------------------------------------

TEST(TopicStore, AValueChangingFasterThanItsIntervalGoesOutAtThatRateLatestFirst) {
  ManualTimebase clock;
  std::vector<std::pair<Ms, QByteArray>> sent;
  TopicStore store(
      [&](const QString& topic, const QByteArray& payload) {
        if (topic == u"rq/a/pv") {
          sent.emplace_back(clock.Elapsed(), payload);
        }
        return true;
      },
      clock);
  store.SetConnected(true);
  constexpr Ms kInterval = 1000ms;
  // A new value every 10 ms for 10 s.
  for (int i = 0; i < 1000; ++i) {
    store.Set(QStringLiteral("rq/a/pv"), QByteArray::number(i), kInterval);
    store.Set(QStringLiteral("rq/a/availability"), "online");
    clock.Advance(10ms);
  }
  clock.Advance(2s);
  ASSERT_GE(sent.size(), 10U);
  EXPECT_LE(sent.size(), 11U);
  EXPECT_EQ(sent.front(), std::make_pair(Ms(0), QByteArray("0")));
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i].first - sent[i - 1].first, kInterval) << i;
    // The latest value when the interval ended, never an older one.
    EXPECT_EQ(sent[i].second.toInt(),
              std::min<int>(999, static_cast<int>(sent[i].first / 10ms) - 1))
        << i;
  }
  EXPECT_EQ(sent.back().second, QByteArray("999"));  // the last value is not lost

  // A value that changes and changes back within the interval is not sent
  // again: the broker has it.
  clock.Advance(5s);
  std::size_t before = sent.size();
  store.Set(QStringLiteral("rq/a/pv"), "1000", kInterval);
  store.Set(QStringLiteral("rq/a/pv"), "1001", kInterval);
  store.Set(QStringLiteral("rq/a/pv"), "1000", kInterval);
  clock.Advance(5s);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().second, QByteArray("1000"));

  // A change after a quiet spell goes at once.
  before = sent.size();
  store.Set(QStringLiteral("rq/a/pv"), "1002", kInterval);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().second, QByteArray("1002"));
}

TEST(TopicStore, ATopicWithoutAnIntervalGoesAtOnceEveryTime) {
  ManualTimebase clock;
  int sends = 0;
  TopicStore store([&](const QString&, const QByteArray&) { return ++sends, true; }, clock);
  store.SetConnected(true);
  for (int i = 0; i < 50; ++i) {
    store.Set(QStringLiteral("rq/a/availability"), i % 2 == 0 ? "online" : "offline");
  }
  EXPECT_EQ(sends, 50);
}

// --- reconnecting to the broker --------------------------------------------------

TEST(ReconnectWait, GrowsAfterLossesAndBacksOffFromATakeOver) {
  using Why = ReconnectWait::Why;
  const ManualTimebase::TimePoint t0{};
  using std::chrono::seconds;

  // A broker not reached: 1 s doubling up to 30 s; a lasting connection
  // starts it again.
  ReconnectWait lost;
  std::vector<seconds> waits;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(lost.Lost(t0, false).wait);
  }
  EXPECT_EQ(waits, (std::vector<seconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  lost.Connected(t0 + 100s);
  EXPECT_EQ(lost.Lost(t0 + 200s, false).wait, 1s);

  // Another client took the session over: a minute, doubling up to 15 min,
  // however often it happens; after a settled hour, a minute again.
  ReconnectWait takenOver;
  waits.clear();
  auto now = t0;
  for (int i = 0; i < 6; ++i) {
    takenOver.Connected(now);
    now += 90s;
    const ReconnectWait::Wait wait = takenOver.Lost(now, true);
    EXPECT_EQ(wait.why, Why::kTakenOver);
    waits.push_back(wait.wait);
    now += wait.wait;
  }
  EXPECT_EQ(waits, (std::vector<seconds>{60s, 120s, 240s, 480s, 900s, 900s}));
  for (const seconds wait : waits) {
    EXPECT_GE(wait, kFirstTakeOverWait);
  }
  takenOver.Connected(now);
  EXPECT_EQ(takenOver.Lost(now + kSettledSession, true).wait, kFirstTakeOverWait);

  // Thrown off within seconds, again and again, with no reason given: the
  // third time counts as a take-over.
  ReconnectWait thrownOff;
  now = t0;
  std::vector<Why> whys;
  for (int i = 0; i < kShortSessionsForTakeOver; ++i) {
    thrownOff.Connected(now);
    now += 1s;
    const ReconnectWait::Wait wait = thrownOff.Lost(now, false);
    whys.push_back(wait.why);
    now += wait.wait;
  }
  EXPECT_EQ(whys, (std::vector<Why>{Why::kLost, Why::kLost, Why::kThrownOffRepeatedly}));
}

}  // namespace
}  // namespace panel::gateway
