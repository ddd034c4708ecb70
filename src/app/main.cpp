// The operator panel: one window, the bus master for one controller.
// --help, --version, the controller finder (--find) and the parameter set
// commands (--backup, --compare, --restore) run without a display; everything else opens the window with
// the port settings given.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/find_command.h"
#include "app/options.h"
#include "app/parent_console.h"
#include "app/timing_trace.h"
#include "app/window_system.h"
#include "text_forms/leading_integer.h"
#include "tools/parameter_sets/parameter_set_command.h"
#include "ui/main_window.h"
#include "text_forms/text_forms.h"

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

// The line a command without a window works on: the remembered port
// settings and station, each overridden by the command line.
struct CommandLine {
  panel::comm::PortSettings port;
  QString station;
};
CommandLine CommandLineFor(const panel::app::Options& options) {
  const panel::ui::SettingsStore::Loaded remembered = panel::ui::SettingsStore().Load();
  if (const QString warning = remembered.Warning(); !warning.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 warning.toUtf8().constData());
  }
  CommandLine line{remembered.settings.port, remembered.settings.station};
  line.port.portName = options.port.value_or(line.port.portName);
  line.port.line.baudRate = options.baudRate.value_or(line.port.line.baudRate);
  line.port.line.parity = options.parity.value_or(line.port.line.parity);
  line.station = options.station.value_or(line.station);
  return line;
}

// A command speaks one language throughout: English, as documented, unless
// --lang zh asks for Chinese; the window's remembered language plays no
// part.
void UseCommandLanguage(const panel::app::Options& options) {
  using panel::ui::Language;
  const Language language =
      options.language == QStringLiteral("zh") ? Language::kChinese : Language::kEnglish;
  if (!panel::ui::UseLanguage(language)) {
    std::fprintf(stderr, "The English translation could not be loaded.\n");
  }
}

// Runs a parameter set command on the terminal: what it does on stdout,
// the reason of a failure on stderr, the answer to its question from stdin.
int RunSetCommand(const panel::app::Options& options) {
  using namespace panel;
  text_forms::SetDecimalSeparator(text_forms::DecimalSeparatorFromLocale());
  const CommandLine line = CommandLineFor(options);
  tools::CommandRequest request;
  request.command = *options.setCommand;
  request.file = options.setFile;
  request.port = line.port;
  request.station = line.station;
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

// Parses the command line. --help, --version and a refused option end the
// program: printed by the program where its output goes somewhere, else
// (a window program started from Explorer) shown by Qt's parser in a
// message box; --help-all, which adds Qt's own options, only Qt's parser
// can list. Returns the exit status when the program is to end.
std::optional<int> ParseCommandLine(QCommandLineParser& parser, const QCoreApplication& application,
                                    bool printsSomewhere) {
  if (!printsSomewhere || QCoreApplication::arguments().contains(QStringLiteral("--help-all"))) {
    parser.process(application);  // exits on its own for those options
    return std::nullopt;
  }
  const auto ended = panel::app::ParseOptions(parser, QCoreApplication::arguments());
  if (!ended) {
    return std::nullopt;
  }
  std::fputs(ended->out.toUtf8().constData(), stdout);
  std::fputs(ended->err.toUtf8().constData(), stderr);
  return ended->status;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace panel;
  const double startedAt = app::RealtimeSeconds();
  const bool printsSomewhere = app::UseParentConsole();
  NameTheApplication();
  QCommandLineParser parser;
  app::AddOptions(parser);

  if (app::NeedsNoDisplay(Arguments(argc, argv))) {
    // No window system is loaded for these. They speak English, as the
    // command line does: the texts they share with the window (why a port
    // did not open) come from its English translation.
    QCoreApplication core(argc, argv);
    ui::UseLanguage(ui::Language::kEnglish);
    if (const auto status = ParseCommandLine(parser, core, printsSomewhere)) {
      return *status;  // the help, the version or a refused option
    }
    const app::ReadResult read = app::ReadOptions(parser);
    if (!read.error.isEmpty()) {
      std::fprintf(stderr, "%s\n", qPrintable(read.error));
      return tools::kExitBadCommandLine;
    }
    UseCommandLanguage(read.options);
    if (read.options.find) {
      const CommandLine line = CommandLineFor(read.options);
      return app::RunFind(line.port,
                          {line.port.line.baudRate, line.port.line.parity,
                           text_forms::StationFromText(line.station.toStdString()).value_or(1)},
                          read.options.fullFind);
    }
    return read.options.setCommand ? RunSetCommand(read.options) : 0;
  }

  const std::unique_ptr<QApplication> application = app::StartWindowSystem(argc, argv);
  if (const auto status = ParseCommandLine(parser, *application, printsSomewhere)) {
    return *status;
  }
  // A refused option is told in English, as every option's help is; the
  // window's own language is chosen below.
  ui::UseLanguage(ui::Language::kEnglish);
  const app::ReadResult read = app::ReadOptions(parser);
  if (!read.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(read.error));
    return tools::kExitBadCommandLine;
  }
  const app::Options& options = read.options;

  text_forms::SetDecimalSeparator(text_forms::DecimalSeparatorFromLocale());
  // Yesterday's settings, each overridden by the command line.
  const ui::SettingsStore store;
  const ui::SettingsStore::Loaded remembered = store.Load();
  // The language is chosen before any window is made.
  const ui::Language language =
      options.language ? ui::LanguageFromCode(*options.language).value_or(ui::Language::kChinese)
                       : remembered.settings.language;
  if (!ui::UseLanguage(language)) {
    std::fprintf(stderr, "The English translation could not be loaded.\n");
  }
  const QString settingsWarning = remembered.Warning();
  if (!settingsWarning.isEmpty()) {
    std::fprintf(stderr, "%s\n", settingsWarning.toUtf8().constData());
  }
  ui::MainWindow window;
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
  if (!settingsWarning.isEmpty()) {
    window.ShowStatus(settingsWarning);
  }
  window.RememberIn(&store);

  std::unique_ptr<app::TimingTrace> trace;
  if (!options.traceFile.isEmpty()) {
    trace = std::make_unique<app::TimingTrace>(options.traceFile, startedAt);
    trace->WatchWindow(window);
    trace->WatchChunks(window.Session());
    trace->WatchPort(window.Session());
  }
  window.show();
  if (options.openAtStart || remembered.settings.openAtStart) {
    window.OpenPortAndPoll();
  }
  if (options.lineMonitor) {
    window.OpenTool("line_monitor");
  }
  return QApplication::exec();
}
