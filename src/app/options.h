// The command line: the port settings to start with, what to do at start,
// and the options that run without a window.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "comm/port_settings.h"
#include "tools/parameter_sets/parameter_set_command.h"

namespace panel::app {

struct Options {
  // Each one given overrides what the panel would start with.
  std::optional<QString> port;
  std::optional<std::int32_t> baudRate;
  std::optional<comm::Parity> parity;
  std::optional<QString> station;
  bool openAtStart = false;  // open the port and switch communication on
  bool lineMonitor = false;  // open the line monitor at start
  std::optional<QString> language;  // "zh" or "en"
  bool find = false;     // search the port for controllers, without a window
  bool fullFind = true;  // ... at every station, not only 1 to 16
  // Back up, compare or restore a parameter set without a window, then exit.
  std::optional<tools::SetCommand> setCommand;
  QString setFile;
  bool assumeYes = false;  // restore without asking
  QString traceFile;       // hidden: when the window was shown, when chunks were handled
};

// The panel's options, --help and --version included, on a parser.
void AddOptions(QCommandLineParser& parser);

// What the parser's own options end with: the text for the standard output
// or the standard error, and the exit status.
struct ParserExit {
  QString out;
  QString err;
  int status = 0;
};
// Parses the command line; --help, --version and an option the parser
// refuses end the program with Qt's own texts (the program's name, the
// error, the help), which the caller writes to the standard streams rather
// than Qt showing them in a message box, as it would on Windows for a
// program without a console window even when its output goes to a file or
// a pipe. --help-all, which adds Qt's own options, is left to
// QCommandLineParser::process(), which alone can list them.
std::optional<ParserExit> ParseOptions(QCommandLineParser& parser, const QStringList& arguments);

struct ReadResult {
  Options options;
  QString error;  // empty when every value is good; else one line for the user
};
// The options of a parser that has parsed the command line.
ReadResult ReadOptions(const QCommandLineParser& parser);

// Whether the command line asks only for what needs no display (--help,
// --version, --find, --backup, --compare, --restore), so no window system
// is loaded. Looked at before any application object exists.
bool NeedsNoDisplay(const QStringList& arguments);

}  // namespace panel::app
