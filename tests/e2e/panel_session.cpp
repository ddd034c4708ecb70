// The panel as an operator runs it, driven without hands: opens the given
// port, ticks the communication switch, and then, as asked, saves a picture
// of the window once values have come, runs for a while, and traces when the
// window was first shown and when each received chunk had been handled.
// The demo's screenshot, the soak run and the measurements use it.
//
//   panel_session --port P --screenshot FILE
//   panel_session --port P --seconds N [--trace]     (N = 0: until SIGTERM)

#include <signal.h>
#include <time.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "ui/main_window.h"
#include "text_forms/text_forms.h"

namespace {

constexpr int kScreenshotSettleMs = 4000;  // two full poll cycles and a refresh
// The port opens within this long, or not at all.
constexpr int kOpenLimitMs = 5000;

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int signalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char byte = 1;
  (void)!write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  const double startedAt = Seconds(CLOCK_REALTIME);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RQ_Modbus"));
  QCommandLineParser parser;
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to open."),
                                      QStringLiteral("NAME"));
  const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                            QStringLiteral("Save the window to FILE and end."),
                                            QStringLiteral("FILE"));
  const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                         QStringLiteral("Run N seconds; 0 until SIGTERM."),
                                         QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption monitorShotOption(
      QStringLiteral("monitor-screenshot"),
      QStringLiteral("With --screenshot: also open the line monitor and save it to FILE."),
      QStringLiteral("FILE"));
  const QCommandLineOption traceOption(
      QStringLiteral("trace"), QStringLiteral("Print when shown and when chunks are handled."));
  parser.addOptions({portOption, screenshotOption, monitorShotOption, secondsOption, traceOption});
  parser.process(app);
  const bool trace = parser.isSet(traceOption);

  panel::text_forms::SetDecimalSeparator(panel::text_forms::DecimalSeparatorFromLocale());
  panel::ui::MainWindow window;
  window.ShowPortSettings({parser.value(portOption), {}});
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "the window was not shown\n");
    return 1;
  }
  if (trace) {
    // Process start (as the shell saw it) to the window on screen.
    std::printf("started %.6f\nshown %.6f\n", startedAt, Seconds(CLOCK_REALTIME));
    // Told once the panel shows what the link made of the chunk.
    QObject::connect(&window.Session(), &panel::session::PanelSession::LineActivity, &app,
                     [](const panel::session::LineRecord& record) {
                       if (!panel::session::IsReceivedChunk(record)) {
                         return;
                       }
                       std::printf("handled %.6f %lld\n", Seconds(CLOCK_MONOTONIC),
                                   static_cast<long long>(record.bytes.size()));
                       std::fflush(stdout);
                     });
  }
  window.OpenPortAndPoll();
  if (!QTest::qWaitFor([&window] { return window.Session().PortIsOpen(); }, kOpenLimitMs)) {
    std::fprintf(stderr, "the port did not open\n");
    return 1;
  }

  if (parser.isSet(screenshotOption)) {
    if (parser.isSet(monitorShotOption)) {
      window.findChild<QAction*>(QStringLiteral("LineMonitorAction"))->trigger();
    }
    QTest::qWait(kScreenshotSettleMs);
    if (window.Memo7->text() == QStringLiteral("0")) {
      std::fprintf(stderr, "no values came from the controller\n");
      return 1;
    }
    window.Timer2Timer();
    const QString file = parser.value(screenshotOption);
    if (!window.grab().save(file)) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(file));
      return 1;
    }
    if (parser.isSet(monitorShotOption)) {
      auto* monitor = window.findChild<QWidget*>(QStringLiteral("LineMonitor"));
      const QString monitorFile = parser.value(monitorShotOption);
      if (monitor == nullptr || !monitor->grab().save(monitorFile)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(monitorFile));
        return 1;
      }
    }
    return 0;
  }

  // End cleanly on SIGTERM or SIGINT, or after the given time.
  if (pipe(signalPipe) != 0) {
    return 1;
  }
  QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&terminate, &QSocketNotifier::activated, &app, &QApplication::quit);
  signal(SIGTERM, OnTerminate);
  signal(SIGINT, OnTerminate);
  const int seconds = parser.value(secondsOption).toInt();
  if (seconds > 0) {
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  }
  const int code = QApplication::exec();
  window.BitBtn7->click();  // close the port
  return code;
}
