// The panel as an operator runs it, driven without hands: opens the given
// port, ticks the communication switch, and then, as asked, saves a picture
// of the window once values have come, runs for a while, and traces when the
// window was first shown and when each received chunk had been handled.
// The demo's screenshot, the soak run, the measurements and the trend's
// picture use it.
//
//   panel_session --port P --screenshot FILE
//   panel_session --port P --seconds N [--trace]     (N = 0: until SIGTERM)
//   panel_session --port P --trend-picture FILE --control FIFO
//   panel_session --port P --overview-picture FILE --stations LIST

#include <signal.h>
#include <time.h>

#include <qcustomplot.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QFile>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "tools/bus_overview/bus_overview_window.h"
#include "tools/trend/trend_series.h"
#include "tools/trend/trend_window.h"
#include "ui/main_window.h"
#include "text_forms/text_forms.h"

namespace {

constexpr int kScreenshotSettleMs = 4000;  // two full poll cycles and a refresh
// The port opens within this long, or not at all.
constexpr int kOpenLimitMs = 5000;
// The trend's picture: four minutes of a step response, MAN switched on for
// the third of them; the plot shows the run with this much room each side.
constexpr int kPictureMs = 240000;
constexpr double kPictureEdgeS = 10.0;

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One command for the simulator, through its control FIFO.
bool Control(const QString& fifo, const char* command) {
  QFile control(fifo);
  return control.open(QIODevice::WriteOnly) && control.write(command) > 0 && control.flush();
}

// The step response with OUTL beside it and the cursor a quarter of the way
// in, saved as the trend's picture (docs/trend.png).
int TrendPicture(panel::ui::MainWindow& window, const QString& controlFifo, const QString& file) {
  using panel::tools::TrendWindow;
  window.findChild<QAction*>(QStringLiteral("TrendAction"))->trigger();
  auto* trend = window.findChild<TrendWindow*>();
  if (trend == nullptr || !QTest::qWaitForWindowExposed(trend)) {
    std::fprintf(stderr, "the trend did not open\n");
    return 1;
  }
  trend->AddSeries(panel::tools::RegisterByMnemonic("OUTL"));
  QTest::qWait(kPictureMs / 2);
  if (!Control(controlFifo, "manual on\n")) {
    std::fprintf(stderr, "cannot write to %s\n", qPrintable(controlFifo));
    return 1;
  }
  QTest::qWait(kPictureMs / 4);
  Control(controlFifo, "manual off\n");
  QTest::qWait(kPictureMs / 4);
  const auto& pv = trend->SeriesOf(panel::link::kPvRegister)->Samples();
  if (pv.Size() < 100) {
    std::fprintf(stderr, "only %zu samples came\n", pv.Size());
    return 1;
  }
  // The view zoomed to the run, as the wheel would.
  trend->SetFollowing(false);
  trend->plot->xAxis->setRange(static_cast<double>(pv.Front().wallMs) / 1000.0 - kPictureEdgeS,
                               static_cast<double>(pv.Back().wallMs) / 1000.0 + kPictureEdgeS);
  const QPointF at(
      trend->plot->xAxis->coordToPixel(static_cast<double>(pv[pv.Size() / 4].wallMs) / 1000.0),
      trend->plot->axisRect()->rect().center().y());
  QMouseEvent move(QEvent::MouseMove, at, trend->plot->mapToGlobal(at), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(trend->plot, &move);
  trend->plot->replot();
  if (!trend->grab().save(file)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    return 1;
  }
  return 0;
}

// The bus overview polling the listed stations, saved once each answering
// one has been read whole and the silent ones have been given up
// (docs/bus-overview.png).
int OverviewPicture(panel::ui::MainWindow& window, const QString& stations, const QString& file) {
  using panel::tools::BusOverviewWindow;
  using panel::tools::StationState;
  window.findChild<QAction*>(QStringLiteral("BusOverviewAction"))->trigger();
  auto* overview = window.findChild<BusOverviewWindow*>();
  if (overview == nullptr || !QTest::qWaitForWindowExposed(overview)) {
    std::fprintf(stderr, "the overview did not open\n");
    return 1;
  }
  overview->stationsEdit->setText(stations);
  if (!overview->ApplyStations()) {
    std::fprintf(stderr, "the stations were refused\n");
    return 1;
  }
  const auto settled = [overview] {
    const auto& model = overview->Model();
    int answering = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
      const StationState state = model.StateAt(row);
      if (state == StationState::kWaiting) {
        return false;
      }
      if (state == StationState::kAnswering) {
        if (model.Text(row, panel::tools::OverviewModel::kError).isEmpty() &&
            model.data(model.index(row, panel::tools::OverviewModel::kFirstLamp),
                       Qt::DecorationRole)
                .isNull()) {
          return false;  // its status word not read yet
        }
        ++answering;
      }
    }
    return answering > 0;
  };
  // Each station's three blocks take a second's turn each, by turn.
  if (!QTest::qWaitFor(settled, 40 * 3 * 1000)) {
    std::fprintf(stderr, "the stations were not read\n");
    return 1;
  }
  overview->Refresh();
  if (!overview->grab().save(file)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    return 1;
  }
  return 0;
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
  const QCommandLineOption trendPictureOption(
      QStringLiteral("trend-picture"),
      QStringLiteral("Run four minutes of a step response and save the trend to FILE."),
      QStringLiteral("FILE"));
  const QCommandLineOption controlOption(
      QStringLiteral("control"), QStringLiteral("With --trend-picture: the simulator's control FIFO."),
      QStringLiteral("FIFO"));
  const QCommandLineOption overviewPictureOption(
      QStringLiteral("overview-picture"),
      QStringLiteral("Open the bus overview on --stations and save it to FILE once read."),
      QStringLiteral("FILE"));
  const QCommandLineOption stationsOption(
      QStringLiteral("stations"), QStringLiteral("With --overview-picture: the stations listed."),
      QStringLiteral("LIST"), QStringLiteral("1-3"));
  parser.addOptions({portOption, screenshotOption, monitorShotOption, secondsOption, traceOption,
                     trendPictureOption, controlOption, overviewPictureOption, stationsOption});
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

  if (parser.isSet(trendPictureOption)) {
    return TrendPicture(window, parser.value(controlOption), parser.value(trendPictureOption));
  }
  if (parser.isSet(overviewPictureOption)) {
    return OverviewPicture(window, parser.value(stationsOption),
                           parser.value(overviewPictureOption));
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
