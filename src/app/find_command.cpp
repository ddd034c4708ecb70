/*
 * Runs a controller search and reports it as text. The port text is parsed first, because whether
 * it means a network address decides the scan plan, the wording and what is printed for each
 * controller. The handlers connected to the scan print while it runs; after Run() the outcome is
 * read from the scan and turned into an exit code. Results go to stdout and everything else to
 * stderr, so the results can be piped alone.
 */
#include "app/find_command.h"

#include <QCoreApplication>
#include <cstdio>

#include "comm/port_text.h"
#include "session/line_texts.h"
#include "tools/finder/controller_scan.h"

namespace panel::app {

namespace {

// The search's words: Chinese as written, English from the translation.
class Texts {
  Q_DECLARE_TR_FUNCTIONS(FindCommand)
};

// Flushes after each line, so that a reader behind a pipe gets it while the search goes on.
void PrintLine(std::FILE* stream, const QString& line) {
  std::fprintf(stream, "%s\n", line.toUtf8().constData());
  std::fflush(stream);
}

}  // namespace

int RunFind(const comm::PortSettings& port, const tools::ProbeSettings& current, bool full) {
  const comm::ParsedPortText parsed = comm::ParsePortText(port.portName);
  // Text that does not parse as an address is shown as it was given.
  const QString where = parsed.address ? parsed.address->Text() : port.portName;
  const bool network = comm::IsNetwork(parsed.meant);
  const std::vector<tools::ProbeSettings> plan = tools::ScanOrder(current, full, parsed.meant);
  const qint64 seconds =
      std::chrono::duration_cast<std::chrono::seconds>(tools::PlanTime(plan, parsed.meant)).count();
  PrintLine(stderr, (network ? Texts::tr("正在查找 %1：%2 个站号，约 %3 秒。")
                             : Texts::tr("正在查找 %1：%2 种设置，约 %3 秒。"))
                        .arg(where)
                        .arg(plan.size())
                        .arg(seconds));
  tools::ControllerScan scan(tools::ProbeLineMaker(port), plan, parsed.meant);
  int lastTenth = 0;
  QObject::connect(&scan, &tools::ControllerScan::Progress, [&](int done, int total, qint64) {
    // Integer division gives whole tenths: 7 of 60 is 1, printed as 10 %, and 8 of 60 is still 1
    // and prints nothing.
    const int tenth = done * 10 / total;
    if (tenth != lastTenth) {
      lastTenth = tenth;
      std::fprintf(stderr, "%d %%\n", tenth * 10);
    }
  });
  QObject::connect(&scan, &tools::ControllerScan::SlowPassStarted, [&](int probes) {
    // Left at 10 from a finished first pass, a count that starts over would print a stray "0 %".
    lastTenth = 0;
    const qint64 wait =
        std::chrono::duration_cast<std::chrono::seconds>(tools::kSlowProbeWait).count();
    PrintLine(stderr, (network ? Texts::tr("没有应答；慢速查找：%1 个站号，每个最多等 %2 秒。")
                               : Texts::tr("没有应答；慢速查找：%1 种设置，每个最多等 %2 秒。"))
                          .arg(probes)
                          .arg(wait));
  });
  QObject::connect(
      &scan, &tools::ControllerScan::ControllerFound,
      [network](const tools::FoundController& found) {
        if (network) {
          // Behind a socket the far end owns the rate and framing.
          PrintLine(stdout, (found.refused ? Texts::tr("站 %1（以异常应答）") : Texts::tr("站 %1"))
                                .arg(found.settings.station));
          return;
        }
        const QString framing = comm::FramingText(found.settings.parity);
        PrintLine(stdout, (found.refused ? Texts::tr("站 %1，%2 bit/s，%3（以异常应答）")
                                         : Texts::tr("站 %1，%2 bit/s，%3"))
                              .arg(found.settings.station)
                              .arg(found.settings.baudRate)
                              .arg(framing));
      });
  QString failure;
  // Only the error text is kept; an empty one means the search did not fail to open the port.
  QObject::connect(&scan, &tools::ControllerScan::Finished,
                   [&failure](bool, const QString& error) { failure = error; });
  // The handlers must be connected before this call, and the results below are read as soon as it
  // returns.
  scan.Run();
  if (!failure.isEmpty()) {
    // Both texts go into one arg() call, so a "%2" inside the port name is not taken for a place
    // to fill.
    PrintLine(stderr, Texts::tr("串口 %1 打不开：%2").arg(where, failure));
    return kPortUnavailable;
  }
  // Checked before the results: a port lost midway gives kPortUnavailable even when controllers
  // were already printed.
  if (scan.PortVanished()) {
    PrintLine(stderr, Texts::tr("串口不可用：%1 在查找时消失了。").arg(where));
    return kPortUnavailable;
  }
  // Explains the gateway's exceptions but does not end the run; the exit code still depends on
  // what was found. The code is printed as two hex digits, 11 as "0b".
  if (scan.GatewayNoDeviceAnswers() > 0) {
    PrintLine(stderr,
              Texts::tr("网关对 %1 次查询答以异常 %2（%3）：它后面没有设备应答。")
                  .arg(scan.GatewayNoDeviceAnswers())
                  .arg(scan.GatewayNoDeviceCode(), 2, 16, QLatin1Char('0'))
                  .arg(session::LineTexts::ExceptionName(scan.GatewayNoDeviceCode())));
  }
  if (scan.Found().empty()) {
    PrintLine(stderr, Texts::tr("%1 上没有控制器应答。").arg(where));
    return kFoundNone;
  }
  // A warning only: the stations found still count, and the exit code stays kFoundSome.
  if (scan.AnswersAlike()) {
    PrintLine(stderr, Texts::tr("查询的 %1 个站号都应答了，且应答相同：对方多半不理会站号"
                                "（单元标识），是同一台设备在应答所有站号。")
                          .arg(scan.Found().size()));
  }
  return kFoundSome;
}

}  // namespace panel::app
