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

// A line with controllers at their own settings: a probe gets an answer
// only from the station asked, at its rate and framing.
class FakeLine : public ProbeLine {
 public:
  struct Device {
    ProbeSettings settings;
    bool refuses = false;  // answers with an exception reply
  };
  // What the search did with the line; outlives it.
  struct Use {
    int configured = 0;
    std::chrono::microseconds waited{0};
  };
  FakeLine(std::vector<Device> devices, Use& use) : devices(std::move(devices)), use(use) {}

  bool Configure(std::int32_t baudRate, Parity parity) override {
    rate = baudRate;
    framing = parity;
    ++use.configured;
    return true;
  }
  QByteArray Exchange(const QByteArray& request, std::chrono::microseconds wait) override {
    use.waited += wait;
    const auto station = static_cast<std::uint8_t>(request[0]);
    for (const Device& device : devices) {
      const ProbeSettings& s = device.settings;
      if (s.station == station && s.baudRate == rate && s.parity == framing) {
        const std::vector<std::uint8_t> reply =
            device.refuses ? Sealed({station, 0x83, 0x02})
                           : testing::ReadResponse(testing::BlockValues(100), station);
        return {reinterpret_cast<const char*>(reply.data()), static_cast<qsizetype>(reply.size())};
      }
    }
    return {};
  }

 private:
  static std::vector<std::uint8_t> Sealed(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = link::ModbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
  }
  std::vector<Device> devices;
  Use& use;
  std::int32_t rate = 0;
  Parity framing = Parity::kNone;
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

}  // namespace
}  // namespace panel::tools
