// The controller finder without a device: the order of the probes, how
// long each waits, and a search of a line with controllers at several
// rates and framings (which a pseudo-terminal cannot tell apart).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "link/modbus_crc.h"
#include "comm/device_watch.h"
#include "comm/open_result.h"
#include "comm/port_text.h"
#include "support/documented_figures.h"
#include "support/fakes.h"
#include "support/link_harness.h"
#include "tools/finder/controller_scan.h"
#include "tools/finder/scan_plan.h"

namespace panel::tools {
namespace {

using namespace std::chrono_literals;
using comm::Parity;

TEST(ScanOrder, TheCurrentSettingsFirstThenTheLowStationsThenTheRest) {
  const ProbeSettings current{19200, Parity::kOdd, 7};
  const std::vector<ProbeSettings> quick = ScanOrder(current, false);
  const std::vector<ProbeSettings> full = ScanOrder(current, true);
  EXPECT_EQ(quick.front(), current);
  EXPECT_EQ(full.front(), current);
  // 4 rates x 3 framings x 16 stations, the current one among them once.
  EXPECT_EQ(quick.size(), 4U * 3U * 16U);
  EXPECT_EQ(full.size(), 4U * 3U * 247U);
  EXPECT_TRUE(std::equal(quick.begin(), quick.end(), full.begin()));
  std::set<std::tuple<int, int, int>> seen;
  for (const ProbeSettings& probe : full) {
    EXPECT_TRUE(seen.emplace(probe.baudRate, static_cast<int>(probe.parity), probe.station).second);
    EXPECT_GE(probe.station, 1);
    EXPECT_LE(probe.station, 247);
  }
  EXPECT_TRUE(std::all_of(full.begin() + 1, full.begin() + static_cast<long>(quick.size()),
                          [](const ProbeSettings& p) { return p.station <= 16; }));
  EXPECT_TRUE(std::all_of(full.begin() + static_cast<long>(quick.size()), full.end(),
                          [](const ProbeSettings& p) { return p.station > 16; }));
  // A current station beyond 16 is tried first and not again.
  const ProbeSettings far{9600, Parity::kNone, 200};
  const std::vector<ProbeSettings> fullFar = ScanOrder(far, true);
  EXPECT_EQ(std::count(fullFar.begin(), fullFar.end(), far), 1);
  EXPECT_EQ(fullFar.size(), 4U * 3U * 247U);
}

// The request (8 bytes) and the answer (45) on the wire, a 50 ms turnaround
// allowance, and 3.5 characters of silence (1.75 ms above 19200 bit/s).
TEST(ProbeWait, IsTheWireTimeOfRequestAndAnswerPlusTheAllowances) {
  const struct {
    std::int32_t baud;
    Parity parity;
    std::chrono::microseconds wait;
  } rows[] = {
      {9600, Parity::kNone, 55208us + 50000us + 3645us},
      {4800, Parity::kEven, 121458us + 50000us + 8020us},
      {19200, Parity::kOdd, 30364us + 50000us + 2005us},
      {38400, Parity::kNone, 13802us + 50000us + 1750us},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baud);
    EXPECT_NEAR(static_cast<double>(ProbeWait(row.baud, row.parity).count()),
                static_cast<double>(row.wait.count()), 2.0);
  }
}

// A line with controllers at their own settings, on a clock of its own: a
// probe gets an answer only from the station asked, at its rate and
// framing (any framing, on a line that cannot tell them apart), after the
// controller's delay. An answer that comes after the probe's wait is heard
// during a later listen, as on a real line.
class FakeLine : public ProbeLine {
 public:
  struct Device {
    ProbeSettings settings;
    bool refuses = false;  // answers with an exception reply
    std::chrono::milliseconds delay{0};
    // The answer is lost when another request goes out before it (two
    // devices talking at once on a half-duplex bus).
    bool spoiltByTheNextRequest = false;
    // The exception it refuses with, and whether it answers for every
    // station (a server that ignores the unit identifier).
    std::uint8_t exceptionCode = 0x02;
    bool everyStation = false;
    std::uint16_t values = 100;  // what its registers hold
  };
  // What the search did with the line; outlives it.
  struct Use {
    int configured = 0;
    int requests = 0;
    std::chrono::microseconds waited{0};          // the waits asked for by requests
    std::chrono::steady_clock::time_point now{};  // the line's clock
  };
  FakeLine(std::vector<Device> devices, Use& use,
           link::WireKind framing = link::WireKind::kRtu, bool framingsApart = true)
      : devices(std::move(devices)), use(use), framing(framing), framingsApart(framingsApart) {}

  // The line goes away once this many requests have gone out.
  int vanishAfter = -1;

  bool Configure(std::int32_t baudRate, Parity parity) override {
    rate = baudRate;
    framingSet = parity;
    ++use.configured;
    return true;
  }
  std::vector<Heard> Listen(const QByteArray& request, std::chrono::microseconds wait,
                            const std::function<bool(const Heard&)>& enough) override {
    std::vector<Heard> heard = TakeDue();  // what came before the request
    if (gone) {
      return heard;
    }
    const std::size_t fromHere = heard.size();
    if (!request.isEmpty()) {
      use.waited += wait;
      ++use.requests;
      if (vanishAfter >= 0 && use.requests > vanishAfter) {
        gone = true;
        return heard;
      }
      Send(request);
    }
    const auto until = use.now + wait;
    while (!inFlight.empty() && inFlight.front().at <= until) {
      use.now = std::max(use.now, inFlight.front().at);
      heard.push_back(inFlight.front());
      inFlight.erase(inFlight.begin());
      if (heard.size() > fromHere && enough(heard.back())) {
        return heard;
      }
    }
    use.now = until;
    return heard;
  }
  std::chrono::steady_clock::time_point Now() const override { return use.now; }
  link::WireKind Wire() const override { return framing; }
  bool TellsFramingsApart() const override { return framingsApart; }
  bool Vanished() const override { return gone; }

 private:
  std::vector<Heard> TakeDue() {
    std::vector<Heard> due;
    while (!inFlight.empty() && inFlight.front().at <= use.now) {
      due.push_back(inFlight.front());
      inFlight.erase(inFlight.begin());
    }
    return due;
  }
  void Send(const QByteArray& request) {
    const bool mbap = framing == link::WireKind::kMbap;
    const auto station = static_cast<std::uint8_t>(request[mbap ? 6 : 0]);
    for (Queued& answer : inFlight) {
      if (answer.spoilable) {
        answer.bytes.fill('\xFF');  // garbled by the request on the bus
      }
    }
    for (const Device& device : devices) {
      const ProbeSettings& s = device.settings;
      const bool heard = framing == link::WireKind::kMbap ||
                         (s.baudRate == rate && (!framingsApart || s.parity == framingSet));
      if ((s.station != station && !device.everyStation) || !heard) {
        continue;
      }
      std::vector<std::uint8_t> reply =
          device.refuses ? Sealed({station, 0x83, device.exceptionCode})
                         : testing::ReadResponse(testing::BlockValues(device.values), station);
      if (mbap) {
        // The RTU frame less its CRC behind the request's MBAP header.
        reply.resize(reply.size() - 2);
        const auto length = static_cast<std::uint8_t>(reply.size());
        reply.insert(reply.begin(), {static_cast<std::uint8_t>(request[0]),
                                     static_cast<std::uint8_t>(request[1]), 0, 0, 0, length});
      }
      Queued answer{{QByteArray(reinterpret_cast<const char*>(reply.data()),
                                static_cast<qsizetype>(reply.size())),
                     use.now + device.delay},
                    device.spoiltByTheNextRequest};
      inFlight.push_back(answer);
      std::stable_sort(inFlight.begin(), inFlight.end(),
                       [](const Heard& a, const Heard& b) { return a.at < b.at; });
    }
  }
  static std::vector<std::uint8_t> Sealed(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = link::ModbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
  }
  struct Queued : Heard {
    Queued(Heard heard, bool spoilable) : Heard(std::move(heard)), spoilable(spoilable) {}
    bool spoilable = false;
  };

  std::vector<Device> devices;
  Use& use;
  link::WireKind framing;
  bool framingsApart;
  std::vector<Queued> inFlight;  // answers on their way, by arrival
  std::int32_t rate = 0;
  Parity framingSet = Parity::kNone;
  bool gone = false;
};

// A search of a fake line to its end.
struct Search {
  Search(std::vector<FakeLine::Device> devices, std::vector<ProbeSettings> plan,
         comm::LineKind kind = comm::LineKind::kSerial, bool framingsApart = true,
         int vanishAfter = -1)
      : scan(
            [this, devices, kind, framingsApart, vanishAfter](QString*) {
              auto line = std::make_unique<FakeLine>(devices, use,
                                                     kind == comm::LineKind::kModbusTcp
                                                         ? link::WireKind::kMbap
                                                         : link::WireKind::kRtu,
                                                     framingsApart);
              line->vanishAfter = vanishAfter;
              return line;
            },
            std::move(plan), kind) {
    QObject::connect(&scan, &ControllerScan::SlowPassStarted, [this](int) { slowPass = true; });
    QObject::connect(&scan, &ControllerScan::Finished, [this](bool wasCancelled, const QString&) {
      finished = true;
      cancelled = wasCancelled;
    });
    scan.Run();
  }
  std::chrono::milliseconds Took() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(use.now.time_since_epoch());
  }
  std::vector<ProbeSettings> FoundSettings() const {
    std::vector<ProbeSettings> settings;
    for (const FoundController& controller : scan.Found()) {
      settings.push_back(controller.settings);
    }
    return settings;
  }

  FakeLine::Use use;
  ControllerScan scan;
  bool slowPass = false;
  bool finished = false;
  bool cancelled = false;
};

TEST(ControllerScan, FindsEveryControllerAtItsRateFramingAndStation) {
  const std::vector<FakeLine::Device> devices{
      {{19200, Parity::kNone, 7}},
      {{9600, Parity::kEven, 3}},
      {{9600, Parity::kEven, 200}, true},
      {{4800, Parity::kOdd, 248}},  // no station a search asks
  };
  FakeLine::Use use;
  ControllerScan scan([&](QString*) { return std::make_unique<FakeLine>(devices, use); },
                      ScanOrder({9600, Parity::kNone, 1}, true));
  int progressReports = 0;
  qint64 lastLeft = -1;
  QObject::connect(&scan, &ControllerScan::Progress, [&](int, int, qint64 left) {
    ++progressReports;
    lastLeft = left;
  });
  bool finished = false;
  QObject::connect(&scan, &ControllerScan::Finished, [&](bool cancelled, const QString& error) {
    finished = !cancelled && error.isEmpty();
  });
  scan.Run();
  EXPECT_TRUE(finished);
  ASSERT_EQ(scan.Found().size(), 3U);
  EXPECT_EQ(scan.Found()[0].settings, (ProbeSettings{9600, Parity::kEven, 3}));
  EXPECT_EQ(scan.Found()[1].settings, (ProbeSettings{19200, Parity::kNone, 7}));
  EXPECT_EQ(scan.Found()[2].settings, (ProbeSettings{9600, Parity::kEven, 200}));
  EXPECT_TRUE(scan.Found()[2].refused);
  EXPECT_EQ(progressReports, 4 * 3 * 247);
  EXPECT_EQ(lastLeft, 0);
  // The line is set only when the rate or framing changes.
  EXPECT_LE(use.configured, 2 * 4 * 3 + 1);
  EXPECT_EQ(use.waited, PlanTime(ScanOrder({9600, Parity::kNone, 1}, true)));
}

TEST(ControllerScan, StopsWhenCancelledAndSaysWhenThePortCannotBeHad) {
  FakeLine::Use use;
  ControllerScan scan(
      [&](QString*) { return std::make_unique<FakeLine>(std::vector<FakeLine::Device>{}, use); },
      ScanOrder({9600, Parity::kNone, 1}, true));
  int probes = 0;
  QObject::connect(&scan, &ControllerScan::Progress, [&](int done, int, qint64) {
    probes = done;
    if (done == 10) {
      scan.Cancel();
    }
  });
  bool cancelled = false;
  QObject::connect(&scan, &ControllerScan::Finished,
                   [&](bool c, const QString&) { cancelled = c; });
  scan.Run();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(probes, 10);

  ControllerScan noPort(
      [](QString* error) -> std::unique_ptr<ProbeLine> {
        *error = QStringLiteral("no such port");
        return nullptr;
      },
      ScanOrder({9600, Parity::kNone, 1}, false));
  QString said;
  QObject::connect(&noPort, &ControllerScan::Finished,
                   [&](bool, const QString& error) { said = error; });
  noPort.Run();
  EXPECT_EQ(said, QStringLiteral("no such port"));
  EXPECT_TRUE(noPort.Found().empty());
}

// A controller that answers after its probe has stopped waiting: its
// answer is recognised as late (it checks as the answer to an earlier
// probe too), never credited to the probe on the line, and the probes it
// may answer are asked again with a long wait. Every row searches quickly
// from 9600 bit/s, 8_N_2, station 1.
struct LateRow {
  const char* name;
  FakeLine::Device device;
  bool slowPass;  // found only by the slow pass
};

void PrintTo(const LateRow& row, std::ostream* out) {
  *out << row.name;
}

class LateAnswers : public ::testing::TestWithParam<LateRow> {};

TEST_P(LateAnswers, AreFoundAtTheControllersOwnSettings) {
  const LateRow& row = GetParam();
  const Search search({row.device}, ScanOrder({9600, Parity::kNone, 1}, false));
  EXPECT_TRUE(search.finished);
  EXPECT_EQ(search.FoundSettings(), std::vector<ProbeSettings>{row.device.settings});
  EXPECT_EQ(search.slowPass, row.slowPass);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LateAnswers,
    ::testing::Values(
        LateRow{"Prompt", {{9600, Parity::kNone, 1}}, false},
        // The probe at 9600 bit/s waits about 110 ms; the answer comes during
        // the next probe, station 1 at 4800 bit/s, whose request is the same.
        LateRow{"After120ms", {{9600, Parity::kNone, 1}, false, 120ms}, false},
        LateRow{"After150ms", {{9600, Parity::kNone, 1}, false, 150ms}, false},
        LateRow{"After400ms", {{9600, Parity::kNone, 1}, false, 400ms}, false},
        LateRow{"After400msAtAnotherStation", {{9600, Parity::kNone, 5}, false, 400ms}, false},
        LateRow{
            "After400msAtAnotherRateAndFraming", {{19200, Parity::kEven, 9}, false, 400ms}, false},
        LateRow{"After900ms", {{4800, Parity::kOdd, 16}, false, 900ms}, false},
        LateRow{"RefusesAfter400ms", {{9600, Parity::kNone, 2}, true, 400ms}, false},
        // Its late answer is garbled by the next request on the bus: only the
        // slow pass, a second for every probe, hears it.
        LateRow{"After300msAndLostToTheNextRequest",
                {{9600, Parity::kNone, 5}, false, 300ms, true},
                true}),
    [](const ::testing::TestParamInfo<LateRow>& info) { return std::string(info.param.name); });

// A prompt bus costs no more than the plan's waits (and a second or two
// when an answer looks like it might be another probe's).
TEST(ControllerScan, APromptBusTakesAboutThePlansTime) {
  const std::vector<ProbeSettings> plan = ScanOrder({9600, Parity::kNone, 1}, false);
  const Search search({{{19200, Parity::kNone, 7}}, {{4800, Parity::kEven, 12}}}, plan);
  EXPECT_EQ(search.scan.Found().size(), 2U);
  EXPECT_FALSE(search.slowPass);
  EXPECT_LE(search.Took(), PlanTime(plan) + 2 * kSlowProbeWait);
  EXPECT_LT(search.Took(), 22s);
}

// Nothing answers: after the plan, stations 1 to 16 again at every rate and
// framing, with the long wait.
TEST(ControllerScan, NothingAnsweringBringsTheSlowPass) {
  const std::vector<ProbeSettings> plan = ScanOrder({9600, Parity::kNone, 1}, false);
  const std::vector<ProbeSettings> slow =
      SlowPassOrder({9600, Parity::kNone, 1}, comm::LineKind::kSerial);
  const Search search({}, plan);
  EXPECT_TRUE(search.slowPass);
  EXPECT_TRUE(search.scan.Found().empty());
  EXPECT_EQ(search.use.requests, static_cast<int>(plan.size() + slow.size()));
  EXPECT_EQ(search.Took(), std::chrono::duration_cast<std::chrono::milliseconds>(
                               PlanTime(plan) + kSlowProbeWait * slow.size()));
}

// The device going away ends the search at once: no probe after it, no
// slow pass, and the search says why.
TEST(ControllerScan, AVanishedDeviceEndsTheSearchAtOnce) {
  const Search search({}, ScanOrder({9600, Parity::kNone, 1}, false), comm::LineKind::kSerial, true,
                      5);
  EXPECT_TRUE(search.finished);
  EXPECT_FALSE(search.cancelled);
  EXPECT_TRUE(search.scan.PortVanished());
  EXPECT_FALSE(search.slowPass);
  EXPECT_EQ(search.use.requests, 6);  // the one that found the line gone
}

// On a line where every framing reaches every device, one controller is one
// row, and no rate and station is asked in a second framing.
TEST(ControllerScan, ALineThatCannotTellFramingsApartListsAControllerOnce) {
  const std::vector<ProbeSettings> plan = ScanOrder({9600, Parity::kEven, 1}, false);
  const Search search({{{19200, Parity::kNone, 7}}, {{4800, Parity::kOdd, 3}}}, plan,
                      comm::LineKind::kSerial, false);
  EXPECT_EQ(search.FoundSettings(),
            (std::vector<ProbeSettings>{{4800, Parity::kNone, 3}, {19200, Parity::kNone, 7}}));
  EXPECT_EQ(search.use.requests, 4 * 16);
}

// Over Modbus TCP the stations alone are asked, each once; a late answer
// carries its request's transaction id and is asked again.
TEST(ControllerScan, ANetworkLineIsSearchedByStation) {
  const std::vector<ProbeSettings> plan =
      ScanOrder({9600, Parity::kNone, 1}, false, comm::LineKind::kModbusTcp);
  const Search search({{{9600, Parity::kNone, 3}}, {{9600, Parity::kNone, 5}, false, 400ms}}, plan,
                      comm::LineKind::kModbusTcp, false);
  EXPECT_EQ(search.FoundSettings(),
            (std::vector<ProbeSettings>{{9600, Parity::kNone, 3}, {9600, Parity::kNone, 5}}));
  EXPECT_FALSE(search.slowPass);
  EXPECT_EQ(search.use.requests, 16 + 1);  // station 5 asked again
}

// A Modbus gateway answers for a device it cannot reach with its own
// exceptions (0A: no path, 0B: the device did not answer): nothing stands
// behind it, so no station is listed, and no slow pass follows. Any other
// exception is a controller that refused the read.
TEST(ControllerScan, AGatewaysNoDeviceExceptionsAreNoControllers) {
  const std::vector<ProbeSettings> plan =
      ScanOrder({9600, Parity::kNone, 1}, false, comm::LineKind::kModbusTcp);
  const struct {
    std::uint8_t code;
    std::size_t found;
    int noDevice;
  } rows[] = {{0x0A, 0, 16}, {0x0B, 0, 16}, {0x02, 16, 0}, {0x04, 16, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    FakeLine::Device gateway{{9600, Parity::kNone, 1}, true};
    gateway.exceptionCode = row.code;
    gateway.everyStation = true;
    const Search search({gateway}, plan, comm::LineKind::kModbusTcp, false);
    EXPECT_EQ(search.scan.Found().size(), row.found);
    EXPECT_EQ(search.scan.GatewayNoDeviceAnswers(), row.noDevice);
    EXPECT_FALSE(search.slowPass);
  }
}

// A server that gives every unit identifier the same answer is one device
// answering for all: the search says so. Controllers of their own answer
// with registers of their own.
TEST(ControllerScan, EveryUnitAnsweringAlikeIsToldAsOneDevice) {
  const std::vector<ProbeSettings> plan =
      ScanOrder({9600, Parity::kNone, 1}, false, comm::LineKind::kModbusTcp);
  FakeLine::Device server{{9600, Parity::kNone, 1}};
  server.everyStation = true;
  const Search alike({server}, plan, comm::LineKind::kModbusTcp, false);
  EXPECT_EQ(alike.scan.Found().size(), 16U);
  EXPECT_TRUE(alike.scan.AnswersAlike());
  // Sixteen controllers of their own, or two.
  std::vector<FakeLine::Device> sixteen;
  for (std::uint8_t station = 1; station <= 16; ++station) {
    FakeLine::Device controller{{9600, Parity::kNone, station}};
    controller.values = static_cast<std::uint16_t>(100 + station);
    sixteen.push_back(controller);
  }
  const Search own(sixteen, plan, comm::LineKind::kModbusTcp, false);
  EXPECT_EQ(own.scan.Found().size(), 16U);
  EXPECT_FALSE(own.scan.AnswersAlike());
  const Search two({{{9600, Parity::kNone, 3}}, {{9600, Parity::kNone, 5}}}, plan,
                   comm::LineKind::kModbusTcp, false);
  EXPECT_EQ(two.scan.Found().size(), 2U);
  EXPECT_FALSE(two.scan.AnswersAlike());
}

TEST(ScanOrder, ANetworkLineTriesTheStationsOnlyTheCurrentOneFirst) {
  const ProbeSettings current{19200, Parity::kOdd, 7};
  const std::vector<ProbeSettings> quick = ScanOrder(current, false, comm::LineKind::kRtuOverTcp);
  const std::vector<ProbeSettings> full = ScanOrder(current, true, comm::LineKind::kModbusTcp);
  ASSERT_EQ(quick.size(), 16U);
  ASSERT_EQ(full.size(), 247U);
  EXPECT_EQ(quick.front(), current);
  EXPECT_EQ(full.front(), current);
  std::set<int> stations;
  for (const ProbeSettings& probe : full) {
    EXPECT_EQ(probe.baudRate, current.baudRate);
    EXPECT_EQ(probe.parity, current.parity);
    stations.insert(probe.station);
  }
  EXPECT_EQ(stations.size(), 247U);
  EXPECT_EQ(PlanTime(quick, comm::LineKind::kRtuOverTcp), 16 * kNetworkProbeWait);
}

// The network figures the operator guide and the man page give, as numbers.
TEST(NetworkFigures, AreTheDocumentedOnes) {
  EXPECT_EQ(comm::kModbusTcpPort, testing::figures::kModbusTcpPort);
  EXPECT_LE(comm::kConnectTimeout, testing::figures::kConnectBound);
  EXPECT_EQ(comm::kDeviceLookInterval, testing::figures::kReconnectPeriod);
  EXPECT_EQ(kSlowProbeWait, testing::figures::kSlowProbeWait);
}

}  // namespace
}  // namespace panel::tools
