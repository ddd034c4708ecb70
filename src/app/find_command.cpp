#include "app/find_command.h"

#include <QCoreApplication>
#include <cstdio>

#include "comm/port_name.h"
#include "tools/finder/controller_scan.h"

namespace panel::app {

namespace {

// The search's words: Chinese as written, English from the translation.
class Texts {
  Q_DECLARE_TR_FUNCTIONS(FindCommand)
};

void PrintLine(std::FILE* stream, const QString& line) {
  std::fprintf(stream, "%s\n", line.toUtf8().constData());
  std::fflush(stream);
}

}  // namespace

int RunFind(const comm::PortSettings& port, const tools::ProbeSettings& current, bool full) {
  const QString devicePath = comm::DevicePathForPortName(port.portName);
  const std::vector<tools::ProbeSettings> plan = tools::ScanOrder(current, full);
  PrintLine(stderr,
            Texts::tr("正在查找 %1：%2 种设置，约 %3 秒。")
                .arg(devicePath)
                .arg(plan.size())
                .arg(std::chrono::duration_cast<std::chrono::seconds>(tools::PlanTime(plan)).count()));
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
        const QString framing = comm::FramingText(found.settings.parity);
        PrintLine(stdout, (found.refused ? Texts::tr("站 %1，%2 bit/s，%3（以异常应答）")
                                         : Texts::tr("站 %1，%2 bit/s，%3"))
                              .arg(found.settings.station)
                              .arg(found.settings.baudRate)
                              .arg(framing));
      });
  QString failure;
  QObject::connect(&scan, &tools::ControllerScan::Finished,
                   [&failure](bool, const QString& error) { failure = error; });
  scan.Run();
  if (!failure.isEmpty()) {
    PrintLine(stderr, Texts::tr("串口 %1 打不开：%2").arg(devicePath, failure));
    return kPortUnavailable;
  }
  if (scan.Found().empty()) {
    PrintLine(stderr, Texts::tr("%1 上没有控制器应答。").arg(devicePath));
    return kFoundNone;
  }
  return kFoundSome;
}

}  // namespace panel::app
