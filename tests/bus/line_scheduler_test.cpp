// The line scheduler on a hand-turned clock, with controllers that answer
// after a turnaround of their own: one transaction at a time across the
// stations, the response time and late window, the back-off of a station
// gone silent, writes first and in order with one outcome each, the turns
// of the panel's tick with the bus overview's stations, a line that would
// not open given up or tried again by policy, and one that vanished
// connected again.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "bus/line_scheduler.h"
#include "link/request_frames.h"
#include "support/fake_line.h"
#include "support/fakes.h"
#include "support/manual_timebase.h"
#include "support/register_blocks.h"

namespace panel::bus {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

QByteArray AsBytes(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Controllers on the fake line: each station in `answering` answers a read
// with its block and a write with its echo, `turnaround` after the request.
// Every request and answer is logged with its time.
class Bus {
 public:
  Bus(Policy policy, std::vector<std::uint8_t> stations)
      : scheduler(lines.Maker(), policy, lines.clock) {
    for (const std::uint8_t station : stations) {
      scheduler.AddStation(station, true);
    }
    answering = std::set<std::uint8_t>(stations.begin(), stations.end());
    QObject::connect(&scheduler, &LineScheduler::WriteEnded,
                     [this](std::uint64_t ticket, const link::WriteOutcome& outcome) {
                       outcomes[ticket].push_back(outcome);
                     });
    QObject::connect(&scheduler, &LineScheduler::Opened,
                     [this](const comm::OpenResult& result) { opened.push_back(result.Ok()); });
  }

  // Turns the clock in small steps for `span`, the controllers answering.
  void Run(Ms span) {
    const Ms until = Now() + span;
    while (Now() < until) {
      Serve();
      lines.clock.Advance(std::min(kStep, until - Now()));
    }
    Serve();
  }
  Ms Now() const { return lines.clock.Elapsed(); }

  struct Request {
    Ms at;
    std::uint8_t station;
    bool write;
    std::uint16_t value;  // writes
  };
  std::vector<Request> RequestsTo(std::uint8_t station) const {
    std::vector<Request> to;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(to),
                 [station](const Request& r) { return r.station == station; });
    return to;
  }

  std::set<std::uint8_t> answering;
  Ms turnaround = 50ms;
  testing::FakeLines lines;
  LineScheduler scheduler;
  std::vector<Request> requests;
  std::map<std::uint64_t, std::vector<link::WriteOutcome>> outcomes;
  std::vector<bool> opened;
  // Each request went out only once the one before was answered or had
  // been given up (its response time and late window over).
  bool overlapped = false;

 private:
  static constexpr Ms kStep = 5ms;
  struct Due {
    Ms at;
    QByteArray bytes;
  };

  void Serve() {
    while (served < lines.written.size()) {
      const QByteArray frame = lines.written[served++];
      const auto station = static_cast<std::uint8_t>(frame[0]);
      const bool write = frame[1] == 0x06;
      const auto value = static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[4]) << 8 |
                                                    static_cast<std::uint8_t>(frame[5]));
      if (!requests.empty() && pendingAnswer) {
        overlapped = true;  // a request while an answer was still to come
      }
      requests.push_back({Now(), station, write, value});
      if (!answering.contains(station)) {
        continue;
      }
      const QByteArray answer =
          write ? frame
                : AsBytes(testing::ReadResponse(
                      testing::BlockValues(static_cast<std::uint16_t>(100 * station)), station));
      due.push_back({Now() + turnaround, answer});
      pendingAnswer = true;
    }
    while (!due.empty() && due.front().at <= Now()) {
      lines.Deliver(due.front().bytes);
      due.erase(due.begin());
      pendingAnswer = !due.empty();
    }
  }

  std::size_t served = 0;
  std::vector<Due> due;
  bool pendingAnswer = false;
};

Policy BackToBack(Ms stationCycle = 0ms, BackOff backOff = {}) {
  return {.pace = Pace::kBackToBack,
          .stationCycle = stationCycle,
          .writeExpiry = 5s,
          .backOff = backOff,
          .retryFailedOpen = true};
}

comm::PortSettings Serial() {
  comm::PortSettings settings;
  settings.portName = QStringLiteral("/dev/ttyUSB0");
  return settings;
}

// Back to back: each station's request goes out as soon as the answer to
// the one before is in, never while one is on the line, round the stations.
TEST(LineScheduler, BackToBackAsksEachStationInTurnOneTransactionAtATime) {
  Bus bus(BackToBack(), {1, 2, 3});
  bus.scheduler.Open(Serial());
  bus.Run(1000ms);
  EXPECT_FALSE(bus.overlapped);
  ASSERT_GE(bus.requests.size(), 15U);
  for (std::size_t i = 1; i < bus.requests.size(); ++i) {
    EXPECT_EQ(bus.requests[i].station, bus.requests[i - 1].station % 3 + 1) << i;
    EXPECT_LE(bus.requests[i].at - bus.requests[i - 1].at, bus.turnaround + 10ms) << i;
  }
}

// A poll cycle paces each station: its three blocks no more often than the
// cycle, however fast it answers.
TEST(LineScheduler, APollCycleKeepsEachStationsRequestsApart) {
  Bus bus(BackToBack(1500ms), {1, 2});
  bus.scheduler.Open(Serial());
  bus.Run(6000ms);
  for (const std::uint8_t station : {1, 2}) {
    const auto to = bus.RequestsTo(station);
    ASSERT_GE(to.size(), 10U);
    for (std::size_t i = 1; i < to.size(); ++i) {
      EXPECT_GE(to[i].at - to[i - 1].at, 500ms) << int{station} << ' ' << i;
    }
  }
}

// A station that does not answer holds the line its response time, then
// its late window from the request: nothing else goes out before 3 s.
TEST(LineScheduler, ASilentStationHoldsTheLineForItsLateWindowOnly) {
  Bus bus(BackToBack(), {1, 2});
  bus.answering = {2};
  bus.scheduler.Open(Serial());
  bus.Run(3500ms);
  ASSERT_GE(bus.requests.size(), 2U);
  EXPECT_EQ(bus.requests[0].station, 1);
  EXPECT_EQ(bus.requests[1].station, 2);
  EXPECT_EQ(bus.requests[1].at - bus.requests[0].at, link::kLateAnswerWindow);
}

// A station silent twice in a row is asked again only after its back-off,
// which doubles up to its bound; the others are asked meanwhile. When it
// answers again it is asked at the others' pace again.
TEST(LineScheduler, ASilentStationIsAskedAgainAfterABackOffThatDoublesToItsBound) {
  const BackOff backOff{5s, 30s};
  Bus bus(BackToBack(0ms, backOff), {1, 2});
  bus.answering = {1};
  bus.scheduler.Open(Serial());
  bus.Run(120s);
  const auto silent = bus.RequestsTo(2);
  ASSERT_GE(silent.size(), 5U);
  // The gap after each unanswered request: the late window, then the
  // window plus each back-off in turn.
  std::vector<Ms> gaps;
  for (std::size_t i = 1; i < silent.size(); ++i) {
    gaps.push_back(silent[i].at - silent[i - 1].at);
  }
  EXPECT_LE(gaps[0], link::kLateAnswerWindow + 100ms);
  EXPECT_GE(gaps[1], 5s);
  EXPECT_GE(gaps[2], 10s);
  EXPECT_GE(gaps[3], 20s);
  for (std::size_t i = 1; i < gaps.size(); ++i) {
    EXPECT_LE(gaps[i], 30s + link::kLateAnswerWindow + 100ms) << i;
  }
  EXPECT_TRUE(bus.scheduler.BackingOff(1));
  // The answering station got the line in between.
  EXPECT_GT(bus.RequestsTo(1).size(), 10 * silent.size());

  bus.answering = {1, 2};
  bus.Run(31s + link::kLateAnswerWindow);
  EXPECT_FALSE(bus.scheduler.BackingOff(1));
  const std::size_t before = bus.RequestsTo(2).size();
  bus.Run(1s);
  EXPECT_GE(bus.RequestsTo(2).size(), before + 5);
}

// Writes go before the reads, in the order they were queued whatever the
// station, one at a time; each gets one outcome.
TEST(LineScheduler, WritesGoFirstInTheOrderQueuedWithOneOutcomeEach) {
  Bus bus(BackToBack(), {1, 2});
  bus.scheduler.Open(Serial());
  bus.Run(20ms);  // station 1's read is on the line
  const std::uint64_t a = bus.scheduler.Write(1, 1, 111);
  const std::uint64_t b = bus.scheduler.Write(0, 1, 222);
  const std::uint64_t c = bus.scheduler.Write(1, 1, 333);
  bus.Run(1000ms);
  EXPECT_FALSE(bus.overlapped);
  std::vector<std::uint16_t> written;
  for (const Bus::Request& request : bus.requests) {
    if (request.write) {
      written.push_back(request.value);
    }
  }
  EXPECT_EQ(written, (std::vector<std::uint16_t>{111, 222, 333}));
  // The read on the line first, then the three writes before any read.
  ASSERT_GE(bus.requests.size(), 4U);
  EXPECT_FALSE(bus.requests[0].write);
  EXPECT_TRUE(bus.requests[1].write && bus.requests[2].write && bus.requests[3].write);
  for (const std::uint64_t ticket : {a, b, c}) {
    ASSERT_EQ(bus.outcomes[ticket].size(), 1U) << ticket;
    EXPECT_EQ(bus.outcomes[ticket][0].kind, link::WriteOutcome::Kind::kWritten);
  }
}

// The panel's tick with the bus overview's stations: the panel's own
// station every other tick, the others by turn in between.
TEST(LineScheduler, ThePanelsTickAlternatesItsOwnStationWithTheOthers) {
  Bus bus({.pace = Pace::kTick, .holdPauses = false}, {1, 5, 6});
  bus.scheduler.StartTick();
  bus.scheduler.Open(Serial());
  bus.Run(4000ms);
  std::vector<int> stations;
  for (const Bus::Request& request : bus.requests) {
    stations.push_back(request.station);
  }
  ASSERT_GE(stations.size(), 8U);
  EXPECT_EQ(std::vector<int>(stations.begin(), stations.begin() + 8),
            (std::vector<int>{1, 1, 5, 1, 6, 1, 5, 1}));
  EXPECT_FALSE(bus.overlapped);
}

// A line that would not open: the panel gives up (the operator opens it
// again); the gateway tries again every 2 s until it opens, and polls.
TEST(LineScheduler, AFailedOpenIsGivenUpOrTriedAgainByPolicy) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry);
    Policy policy = retry ? BackToBack() : Policy{.pace = Pace::kTick, .holdPauses = false};
    Bus bus(policy, {1});
    // A network line: tried again by the clock, never by a device's return.
    comm::PortSettings settings;
    settings.portName = QStringLiteral("rtu+tcp://plc.example:4001");
    bus.lines.nextOpenFails = {comm::OpenFailure::kConnectionRefused, settings.portName, {}};
    bus.scheduler.Open(settings);
    bus.Run(comm::kDeviceLookInterval * 2 + 100ms);
    EXPECT_EQ(bus.lines.opens, retry ? 3 : 1);
    bus.lines.nextOpenFails = {};
    bus.Run(comm::kDeviceLookInterval + 100ms);
    EXPECT_EQ(bus.lines.opens, retry ? 4 : 1);
    EXPECT_EQ(bus.scheduler.LineUp(), retry);
    EXPECT_EQ(!bus.requests.empty(), retry);
  }
}

// A line that vanished once open is connected again by the clock under
// both policies, told lost and back once each, and the polling goes on
// where it left off; nothing is sent while it is away.
TEST(LineScheduler, AVanishedNetworkLineIsConnectedAgainUnderEitherPolicy) {
  for (const bool gateway : {false, true}) {
    SCOPED_TRACE(gateway);
    Policy policy = gateway ? BackToBack() : Policy{.pace = Pace::kTick, .holdPauses = false};
    Bus bus(policy, {1});
    int lost = 0;
    int back = 0;
    QObject::connect(&bus.scheduler, &LineScheduler::Lost, [&] { ++lost; });
    QObject::connect(&bus.scheduler, &LineScheduler::Back, [&] { ++back; });
    comm::PortSettings settings;
    settings.portName = QStringLiteral("tcp://plc.example:502");
    bus.scheduler.Open(settings);
    bus.scheduler.StartTick();
    bus.Run(2s);
    ASSERT_FALSE(bus.requests.empty());
    bus.lines.nextOpenFails = {comm::OpenFailure::kConnectionRefused, settings.portName, {}};
    bus.lines.Current()->Vanish();
    const std::size_t before = bus.requests.size();
    bus.Run(comm::kDeviceLookInterval + 100ms);  // refused once more
    EXPECT_EQ(bus.requests.size(), before);
    EXPECT_EQ(back, 0);
    bus.lines.nextOpenFails = {};
    bus.Run(comm::kDeviceLookInterval + 1s);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(back, 1);
    EXPECT_TRUE(bus.scheduler.LineUp());
    EXPECT_GT(bus.requests.size(), before);
    EXPECT_FALSE(bus.overlapped);
  }
}

}  // namespace
}  // namespace panel::bus

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
