/*
 * Defines the command line, checks it and turns it into an Options value. NeedsNoDisplay looks at
 * the raw arguments first, before an application object exists, because its answer decides which
 * kind is created. AddOptions must have filled the parser before it parses; ReadOptions then reads
 * the parsed values and checks each one and their combinations. ParseOptions covers the cases that
 * end the program early and returns the text and status instead of printing or exiting itself.
 */
#include "app/options.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "comm/port_text.h"
#include "text_forms/leading_integer.h"

namespace panel::app {

namespace {

const QString kPort = QStringLiteral("port");
const QString kBaud = QStringLiteral("baud");
const QString kFraming = QStringLiteral("framing");
const QString kStation = QStringLiteral("station");
const QString kOpen = QStringLiteral("open");
const QString kMonitor = QStringLiteral("monitor");
const QString kTrace = QStringLiteral("trace");
const QString kFind = QStringLiteral("find");
const QString kLang = QStringLiteral("lang");
const QString kQuick = QStringLiteral("quick");
const QString kBackup = QStringLiteral("backup");
const QString kCompare = QStringLiteral("compare");
const QString kRestore = QStringLiteral("restore");
const QString kYes = QStringLiteral("yes");

// Ties an option's name to the command it selects. The name is a pointer to one of the constants
// above, so the spelling exists once.
struct SetOption {
  const QString* name;
  tools::SetCommand command;
};
// ReadOptions and NeedsNoDisplay both loop over this table, so a command added here is handled by
// both. It also needs its own entry in AddOptions, or the parser will refuse it.
const SetOption kSetOptions[] = {
    {&kBackup, tools::SetCommand::kBackup},
    {&kCompare, tools::SetCommand::kCompare},
    {&kRestore, tools::SetCommand::kRestore},
};

// The exit codes are listed from tools::kExitStatuses, so the help text follows that table. Each
// meaning is passed with its length and need not end in a null character.
QString Description() {
  QString text = QStringLiteral(
      "Operator panel for a digital temperature controller over Modbus RTU.\n"
      "\n"
      "--backup, --compare and --restore run without a window or a display,\n"
      "with --port, --baud, --framing and --station, and exit with:");
  for (const tools::ExitStatus& status : tools::kExitStatuses) {
    text += QStringLiteral("\n  %1  %2")
                .arg(status.code)
                .arg(QString::fromLatin1(status.meaning.data(),
                                         static_cast<qsizetype>(status.meaning.size())));
  }
  return text;
}

// Baud rates a serial line may be set to from the command line.
constexpr std::int32_t kMinBaudRate = 300;
constexpr std::int32_t kMaxBaudRate = 4'000'000;

}  // namespace

// The help and version options added here are the ones ParseOptions asks for by the names "help"
// and "version".
void AddOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(Description());
  parser.addHelpOption();
  parser.addVersionOption();
  // Joins the framing names with ", " for the help text; the separator is left out while the list
  // is empty, so none leads it.
  QString framings;
  for (const comm::FramingItem& framing : comm::kFramings) {
    framings +=
        (framings.isEmpty() ? QString() : QStringLiteral(", ")) +
        QString::fromLatin1(framing.text.data(), static_cast<qsizetype>(framing.text.size()));
  }
  // An entry with a third text, such as FILE, takes a value; one without it is a plain switch.
  parser.addOptions({
      {kPort,
       QStringLiteral("Port to start with: a serial port (COMn, ttyUSB0, /dev/...), "
                      "tcp://HOST[:PORT] for Modbus TCP (port 502 if left out; the station is "
                      "the unit id), or rtu+tcp://HOST:PORT for RTU frames over TCP."),
       QStringLiteral("NAME")},
      {kBaud, QStringLiteral("Baud rate to start with (4800, 9600, 19200, 38400, ...)."),
       QStringLiteral("N")},
      {kFraming, QStringLiteral("Framing to start with: %1.").arg(framings),
       QStringLiteral("FRAMING")},
      {kStation, QStringLiteral("Station address to start with, 1 to 247."), QStringLiteral("N")},
      {kOpen, QStringLiteral("Open the port and switch communication on at start.")},
      {kMonitor, QStringLiteral("Open the line monitor at start.")},
      {kLang, QStringLiteral("Language of the window: zh (Chinese, the default) or en (English)."),
       QStringLiteral("LANG")},
      {kFind, QStringLiteral("Search the port for controllers at every baud rate, framing and "
                             "station, print one line per controller found, and exit (no "
                             "window; exit 0: found, 3: port unavailable, 4: none found).")},
      {kQuick, QStringLiteral("With --find: stations 1 to 16 only.")},
      {kBackup,
       QStringLiteral("Read one full poll cycle and save the parameters to FILE; no window."),
       QStringLiteral("FILE")},
      {kCompare,
       QStringLiteral("Compare FILE with the controller, item by item; writes nothing; no window."),
       QStringLiteral("FILE")},
      {kRestore,
       QStringLiteral("Compare, then write the items of FILE that differ, after asking, and "
                      "read them back; no window."),
       QStringLiteral("FILE")},
      {kYes, QStringLiteral("With --restore: write without asking.")},
  });
  // Built apart from the list because the flag that hides it from the help is set on the option
  // object before it is added.
  QCommandLineOption trace(kTrace, QStringLiteral("Write timing lines to FILE."),
                           QStringLiteral("FILE"));
  trace.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(trace);
}

// Needs a parser that has already parsed. It stops at the first problem and returns with `error`
// set and `options` only partly filled, so a caller must look at `error` before using the options.
// Options that were not given stay empty, which lets the caller fall back on the remembered
// settings.
ReadResult ReadOptions(const QCommandLineParser& parser) {
  ReadResult result;
  Options& options = result.options;
  if (parser.isSet(kPort)) {
    const comm::ParsedPortText port = comm::ParsePortText(parser.value(kPort));
    if (!port.address) {
      result.error = QStringLiteral("--port: %1").arg(comm::PortTextProblem(port));
      return result;
    }
    // The text itself is kept, not the parsed address; RunFind parses it again.
    options.port = parser.value(kPort);
  }
  if (parser.isSet(kBaud)) {
    bool ok = false;
    const int rate = parser.value(kBaud).toInt(&ok);
    // `ok` is false for text that is not a whole number, such as "9600x". Both limits are allowed:
    // 300 passes, 299 does not.
    if (!ok || rate < kMinBaudRate || rate > kMaxBaudRate) {
      result.error = QStringLiteral("--baud: \"%1\" is not a baud rate from %2 to %3.")
                         .arg(parser.value(kBaud))
                         .arg(kMinBaudRate)
                         .arg(kMaxBaudRate);
      return result;
    }
    options.baudRate = rate;
  }
  if (parser.isSet(kFraming)) {
    // An unknown framing gives an empty result, which is told apart from an option not given by
    // the isSet() above.
    options.parity = comm::ParityForFraming(parser.value(kFraming));
    if (!options.parity) {
      result.error = QStringLiteral("--framing: \"%1\" is none of 8_N_2, 8_E_1, 8_O_1.")
                         .arg(parser.value(kFraming));
      return result;
    }
  }
  if (parser.isSet(kStation)) {
    const QString text = parser.value(kStation);
    if (!text_forms::StationFromText(text.toStdString()).has_value()) {
      result.error = QStringLiteral("--station: \"%1\" is not a station address from %2 to %3.")
                         .arg(text)
                         .arg(text_forms::kFirstStation)
                         .arg(text_forms::kLastStation);
      return result;
    }
    // Stored as text without surrounding blanks; the number is worked out again where it is
    // needed.
    options.station = text.trimmed();
  }
  if (parser.isSet(kLang)) {
    const QString code = parser.value(kLang);
    // The comparison is case-sensitive, so "EN" is refused.
    if (code != QStringLiteral("zh") && code != QStringLiteral("en")) {
      result.error = QStringLiteral("--lang: \"%1\" is neither zh nor en.").arg(code);
      return result;
    }
    options.language = code;
  }
  options.openAtStart = parser.isSet(kOpen);
  options.lineMonitor = parser.isSet(kMonitor);
  QStringList setOptions;
  // Collects every set command given. With --backup a --restore b the list holds two names while
  // setCommand and setFile hold the last match, restore and b; the size check below refuses that
  // before they are used.
  for (const SetOption& option : kSetOptions) {
    if (parser.isSet(*option.name)) {
      setOptions << QStringLiteral("--") + *option.name;
      options.setCommand = option.command;
      options.setFile = parser.value(*option.name);
    }
  }
  options.assumeYes = parser.isSet(kYes);
  if (setOptions.size() > 1) {
    result.error = QStringLiteral("%1: give one of them at a time.").arg(setOptions.join(u' '));
    return result;
  }
  // Catches an empty value such as "--backup=", which the parser accepts. From here on setOptions
  // has exactly one entry whenever setCommand is set, so front() is valid.
  if (options.setCommand && options.setFile.isEmpty()) {
    result.error = QStringLiteral("%1: no file given.").arg(setOptions.front());
    return result;
  }
  if (options.setCommand && (options.openAtStart || options.lineMonitor)) {
    result.error =
        QStringLiteral("%1 runs without a window: --open and --monitor do not go with it.")
            .arg(setOptions.front());
    return result;
  }
  // An empty optional also differs from kRestore, so --yes without any set command is refused too.
  if (options.assumeYes && options.setCommand != tools::SetCommand::kRestore) {
    result.error = QStringLiteral("--yes: only with --restore.");
    return result;
  }
  options.find = parser.isSet(kFind);
  // True whenever --quick is absent, even without --find, so it means something only together with
  // `find`.
  options.fullFind = !parser.isSet(kQuick);
  if (options.find && options.setCommand) {
    result.error = QStringLiteral("--find and %1: give one of them at a time.").arg(setOptions.front());
    return result;
  }
  // Empty when --trace was not given, which main takes as no trace.
  options.traceFile = parser.value(kTrace);
  return result;
}

// Uses parse(), which only reports a failure, where process() would print and exit. A parse error
// comes first, with status 1 and its text for stderr; then version, then help, both with status 0
// and text for stdout. Given both, the version wins. An empty result means the program goes on.
std::optional<ParserExit> ParseOptions(QCommandLineParser& parser, const QStringList& arguments) {
  const QString name = QCoreApplication::applicationName();
  if (!parser.parse(arguments)) {
    return ParserExit{{}, name + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'), 1};
  }
  if (parser.isSet(QStringLiteral("version"))) {
    return ParserExit{name + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'),
                      {}, 0};
  }
  if (parser.isSet(QStringLiteral("help"))) {
    return ParserExit{parser.helpText(), {}, 0};
  }
  return std::nullopt;
}

// Works on plain strings because no parser has run yet. It only picks the mode; whether the
// options are valid is settled later by ParseOptions and ReadOptions.
bool NeedsNoDisplay(const QStringList& arguments) {
  static const QStringList kNoDisplay{QStringLiteral("-h"),    QStringLiteral("--help"),
                                      QStringLiteral("-?"),    QStringLiteral("--help-all"),
                                      QStringLiteral("-v"),    QStringLiteral("--version"),
                                      QStringLiteral("--find")};
  // Starts at 1 to skip the program's own name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    // After a bare "--" the parser takes everything as positional, so a later "--find" is not an
    // option.
    if (arguments[i] == QStringLiteral("--")) {
      break;
    }
    if (kNoDisplay.contains(arguments[i])) {
      return true;
    }
    // "--backup FILE" or "--backup=FILE", and the same for the others.
    for (const SetOption& option : kSetOptions) {
      const QString flag = QStringLiteral("--") + *option.name;
      // The "=" is part of the prefix, so a longer name such as "--backups" does not match.
      if (arguments[i] == flag || arguments[i].startsWith(flag + u'=')) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace panel::app
