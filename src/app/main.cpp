// The operator panel: one window, the bus master for one controller.
// --help, --version and the parameter set commands (--backup, --compare,
// --restore) run without a display; everything else opens the window with
// the port settings given.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/options.h"
#include "app/timing_trace.h"
#include "comm/comm.h"
#include "tools/parameter_sets/parameter_set_command.h"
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

// Runs a parameter set command on the terminal: what it does on stdout,
// the reason of a failure on stderr, the answer to its question from stdin.
int RunSetCommand(const panel::app::Options& options) {
  using namespace panel;
  values::SetDecimalSeparator(values::DecimalSeparatorFromLocale());
  tools::CommandRequest request;
  request.command = *options.setCommand;
  request.file = options.setFile;
  request.port.portName = options.port.value_or(request.port.portName);
  request.port.line.baudRate = options.baudRate.value_or(request.port.line.baudRate);
  request.port.line.parity = options.parity.value_or(request.port.line.parity);
  request.station = options.station.value_or(QStringLiteral("1"));
  request.assumeYes = options.assumeYes;
  const tools::CommandIo io{
      .out =
          [](const QString& line) {
            std::fprintf(stdout, "%s\n", line.toUtf8().constData());
            std::fflush(stdout);
          },
      .err =
          [](const QString& line) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                         line.toUtf8().constData());
          },
      .readLine = []() -> std::optional<QString> {
        std::string line;
        if (!std::getline(std::cin, line)) {
          return std::nullopt;
        }
        return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
      },
  };
  return tools::RunParameterSetCommand(request, io);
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
      return tools::kExitBadCommandLine;
    }
    return read.options.setCommand ? RunSetCommand(read.options) : 0;
  }

  QApplication application(argc, argv);
  parser.process(application);
  const app::ReadResult read = app::ReadOptions(parser);
  if (!read.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(read.error));
    return tools::kExitBadCommandLine;
  }
  const app::Options& options = read.options;

  values::SetDecimalSeparator(values::DecimalSeparatorFromLocale());
  comm::Comm comm;
  ui::MainWindow window(comm);
  comm::PortSettings settings = comm::SettingsOf(comm);
  settings.portName = options.port.value_or(settings.portName);
  settings.line.baudRate = options.baudRate.value_or(settings.line.baudRate);
  settings.line.parity = options.parity.value_or(settings.line.parity);
  window.ShowPortSettings(settings);
  if (options.station) {
    window.ShowStation(*options.station);
  }

  std::unique_ptr<app::TimingTrace> trace;
  if (!options.traceFile.isEmpty()) {
    trace = std::make_unique<app::TimingTrace>(options.traceFile, startedAt);
    trace->WatchWindow(window);
    trace->WatchChunks(comm);
  }
  window.show();
  if (options.openAtStart) {
    window.OpenPortAndPoll();
  }
  if (options.lineMonitor) {
    window.OpenLineMonitor();
  }
  return QApplication::exec();
}
