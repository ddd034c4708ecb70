// The operator panel: one window, the bus master for one controller.
// --help and --version run without a display; everything else opens the
// window with the port settings given.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>

#include "app/find_command.h"
#include "app/options.h"
#include "app/timing_trace.h"
#include "comm/comm.h"
#include "link/leading_integer.h"
#include "ui/main_window.h"
#include "values/text_forms/text_forms.h"

namespace {

void NameTheApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("RQ_Modbus"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PANEL_VERSION));
}

QStringList Arguments(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace panel;
  const double startedAt = app::RealtimeSeconds();
  NameTheApplication();
  QCommandLineParser parser;
  app::AddOptions(parser);

  if (app::NeedsNoDisplay(Arguments(argc, argv))) {
    // No window system is loaded for these.
    QCoreApplication core(argc, argv);
    parser.process(core);  // prints the help or the version and exits
    const app::ReadResult read = app::ReadOptions(parser);
    if (!read.error.isEmpty()) {
      std::fprintf(stderr, "%s\n", qPrintable(read.error));
      return 1;
    }
    if (read.options.find) {
      const ui::SettingsStore::Loaded remembered = ui::SettingsStore().Load();
      comm::PortSettings port = remembered.settings.port;
      port.portName = read.options.port.value_or(port.portName);
      port.line.baudRate = read.options.baudRate.value_or(port.line.baudRate);
      port.line.parity = read.options.parity.value_or(port.line.parity);
      const QString station = read.options.station.value_or(remembered.settings.station);
      return app::RunFind(port,
                          {port.line.baudRate, port.line.parity,
                           link::StationFromText(station.toStdString()).value_or(1)},
                          read.options.fullFind);
    }
    return 0;
  }

  QApplication application(argc, argv);
  parser.process(application);
  const app::ReadResult read = app::ReadOptions(parser);
  if (!read.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(read.error));
    return 1;
  }
  const app::Options& options = read.options;

  values::SetDecimalSeparator(values::DecimalSeparatorFromLocale());
  // Yesterday's settings, each overridden by the command line.
  const ui::SettingsStore store;
  const ui::SettingsStore::Loaded remembered = store.Load();
  if (!remembered.warning.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(remembered.warning));
  }
  // The language is chosen before any window is made.
  const ui::Language language =
      options.language ? ui::LanguageFromCode(*options.language).value_or(ui::Language::kChinese)
                       : remembered.settings.language;
  if (!ui::UseLanguage(language)) {
    std::fprintf(stderr, "The English translation could not be loaded.\n");
  }
  comm::Comm comm;
  ui::MainWindow window(comm);
  window.SetLanguage(language);
  comm::PortSettings settings = remembered.settings.port;
  settings.portName = options.port.value_or(settings.portName);
  settings.line.baudRate = options.baudRate.value_or(settings.line.baudRate);
  settings.line.parity = options.parity.value_or(settings.line.parity);
  window.ShowPortSettings(settings);
  window.ShowStation(options.station.value_or(remembered.settings.station));
  window.SetOpenAtStart(remembered.settings.openAtStart);
  if (remembered.settings.windowPosition) {
    window.MoveIfOnScreen(*remembered.settings.windowPosition);
  }
  if (!remembered.warning.isEmpty()) {
    window.ShowStatus(remembered.warning);
  }
  window.RememberIn(&store);

  std::unique_ptr<app::TimingTrace> trace;
  if (!options.traceFile.isEmpty()) {
    trace = std::make_unique<app::TimingTrace>(options.traceFile, startedAt);
    trace->WatchWindow(window);
    trace->WatchChunks(comm);
  }
  window.show();
  if (options.openAtStart || remembered.settings.openAtStart) {
    window.OpenPortAndPoll();
  }
  if (options.lineMonitor) {
    window.OpenLineMonitor();
  }
  return QApplication::exec();
}
