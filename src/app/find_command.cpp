#include "app/find_command.h"

#include <cstdio>

#include "comm/port_name.h"
#include "tools/finder/controller_scan.h"

namespace panel::app {

int RunFind(const comm::PortSettings& port, const tools::ProbeSettings& current, bool full) {
  const QString devicePath = comm::DevicePathForPortName(port.portName);
  const std::vector<tools::ProbeSettings> plan = tools::ScanOrder(current, full);
  std::fprintf(
      stderr, "Searching %s: %zu settings, about %lld s.\n", qPrintable(devicePath), plan.size(),
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::seconds>(tools::PlanTime(plan)).count()));
  tools::ControllerScan scan(tools::ProbeLineMaker(port), plan);
  int lastTenth = 0;
  QObject::connect(&scan, &tools::ControllerScan::Progress, [&](int done, int total, qint64) {
    const int tenth = done * 10 / total;
    if (tenth != lastTenth) {
      lastTenth = tenth;
      std::fprintf(stderr, "%d %%\n", tenth * 10);
    }
  });
  QObject::connect(
      &scan, &tools::ControllerScan::ControllerFound, [](const tools::FoundController& found) {
        std::printf("station %d, %d bit/s, %s%s\n", found.settings.station, found.settings.baudRate,
                    qPrintable(comm::FramingText(found.settings.parity)),
                    found.refused ? " (answers with an exception)" : "");
        std::fflush(stdout);
      });
  QString failure;
  QObject::connect(&scan, &tools::ControllerScan::Finished,
                   [&failure](bool, const QString& error) { failure = error; });
  scan.Run();
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "The port %s cannot be opened: %s\n", qPrintable(devicePath),
                 qPrintable(failure));
    return kPortUnavailable;
  }
  if (scan.Found().empty()) {
    std::fprintf(stderr, "No controller answered on %s.\n", qPrintable(devicePath));
    return kFoundNone;
  }
  return kFoundSome;
}

}  // namespace panel::app
