#include "app/find_command.h"

#include <cstdio>

#include "comm/port_text.h"
#include "tools/finder/controller_scan.h"

namespace panel::app {

int RunFind(const comm::PortSettings& port, const tools::ProbeSettings& current, bool full) {
  const comm::ParsedPortText parsed = comm::ParsePortText(port.portName);
  const QString where = parsed.address ? parsed.address->Text() : port.portName;
  const bool network = comm::IsNetwork(parsed.meant);
  const std::vector<tools::ProbeSettings> plan = tools::ScanOrder(current, full, parsed.meant);
  std::fprintf(stderr, "Searching %s: %zu %s, about %lld s.\n", qPrintable(where), plan.size(),
               network ? "stations" : "settings",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          tools::PlanTime(plan, parsed.meant))
                                          .count()));
  tools::ControllerScan scan(tools::ProbeLineMaker(port), plan, parsed.meant);
  int lastTenth = 0;
  QObject::connect(&scan, &tools::ControllerScan::Progress, [&](int done, int total, qint64) {
    const int tenth = done * 10 / total;
    if (tenth != lastTenth) {
      lastTenth = tenth;
      std::fprintf(stderr, "%d %%\n", tenth * 10);
    }
  });
  QObject::connect(&scan, &tools::ControllerScan::SlowPassStarted, [&](int probes) {
    lastTenth = 0;
    std::fprintf(
        stderr, "Nothing answered; a slow pass: %d %s, up to %lld s each.\n", probes,
        network ? "stations" : "settings",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(tools::kSlowProbeWait).count()));
  });
  QObject::connect(&scan, &tools::ControllerScan::ControllerFound,
                   [network](const tools::FoundController& found) {
                     const char* refused = found.refused ? " (answers with an exception)" : "";
                     if (network) {
                       // Behind a socket the far end owns the rate and framing.
                       std::printf("station %d%s\n", found.settings.station, refused);
                     } else {
                       std::printf("station %d, %d bit/s, %s%s\n", found.settings.station,
                                   found.settings.baudRate,
                                   qPrintable(comm::FramingText(found.settings.parity)), refused);
                     }
                     std::fflush(stdout);
                   });
  QString failure;
  QObject::connect(&scan, &tools::ControllerScan::Finished,
                   [&failure](bool, const QString& error) { failure = error; });
  scan.Run();
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "The port %s cannot be opened: %s\n", qPrintable(where),
                 qPrintable(failure));
    return kPortUnavailable;
  }
  if (scan.PortVanished()) {
    std::fprintf(stderr, "port unavailable: %s vanished during the search.\n", qPrintable(where));
    return kPortUnavailable;
  }
  if (scan.Found().empty()) {
    std::fprintf(stderr, "No controller answered on %s.\n", qPrintable(where));
    return kFoundNone;
  }
  return kFoundSome;
}

}  // namespace panel::app
