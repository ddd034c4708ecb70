// The command line: good values are taken, bad ones refused with one line,
// and --help/--version are recognised before any window system loads.

#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <string>

#include "app/options.h"

namespace panel::app {
namespace {

// Puts a program name in front, since parse() takes the first element as the program and not as an
// option. A parse failure is reported without ending the test, so callers pass options that parse
// well even when their values are bad: those values are judged later, in ReadOptions.
ReadResult Read(const QStringList& arguments) {
  QCommandLineParser parser;
  AddOptions(parser);
  EXPECT_TRUE(parser.parse(QStringList{QStringLiteral("RQ_Modbus")} + arguments))
      << parser.errorText().toStdString();
  return ReadOptions(parser);
}

TEST(Options, NothingGivenOverridesNothing) {
  const ReadResult read = Read({});
  EXPECT_TRUE(read.error.isEmpty());
  // A setting that was not given tests false, so a single one filled in by default would fail this
  // line.
  EXPECT_FALSE(read.options.port || read.options.baudRate || read.options.parity ||
               read.options.station);
  EXPECT_FALSE(read.options.openAtStart);
  EXPECT_FALSE(read.options.lineMonitor);
}

TEST(Options, GoodValuesAreTaken) {
  // The spaces around 12 are deliberate: the station must come back trimmed, and still as text,
  // whereas the baud rate comes back as a number and 8_E_1 as even parity.
  const ReadResult read = Read({"--port", "/dev/ttyUSB1", "--baud", "19200", "--framing", "8_E_1",
                                "--station", " 12 ", "--open", "--monitor"});
  ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
  EXPECT_EQ(read.options.port, QStringLiteral("/dev/ttyUSB1"));
  EXPECT_EQ(read.options.baudRate, 19200);
  EXPECT_EQ(read.options.parity, comm::Parity::kEven);
  EXPECT_EQ(read.options.station, QStringLiteral("12"));
  EXPECT_TRUE(read.options.openAtStart);
  EXPECT_TRUE(read.options.lineMonitor);
}

// The network forms, as given, with the serial names.
TEST(Options, NetworkPortTextsAreTaken) {
  // Each text must come back unchanged, with its scheme and port number still in it; nothing is
  // split off or rewritten at this stage.
  for (const char* text :
       {"tcp://10.0.0.5", "tcp://gateway:1502", "rtu+tcp://192.168.1.20:4001", "COM4"}) {
    const ReadResult read = Read({"--port", text});
    EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.options.port, QString::fromLatin1(text));
  }
}

// The name becomes the last part of the test's name, so it must be unique among the rows and hold
// only letters, digits or underscores. Only the start of the error is compared, which leaves the
// rest of the wording free to change.
struct BadRow {
  const char* name;
  QStringList arguments;
  const char* errorStart;
};

class BadValues : public ::testing::TestWithParam<BadRow> {};

// An accepted value leaves the error empty, which fails the prefix check because no row expects an
// empty start.
TEST_P(BadValues, AreRefusedWithOneLine) {
  const ReadResult read = Read(GetParam().arguments);
  EXPECT_TRUE(read.error.startsWith(QString::fromLatin1(GetParam().errorStart)))
      << read.error.toStdString();
  EXPECT_FALSE(read.error.contains(u'\n'));
}

// Several rows sit on an edge. Stations 0 and 248 lie just outside the Modbus range of 1 to 247,
// and 4294967297 is 2^32 + 1, which would pass as station 1 if it were cut to 32 bits. "9600x"
// shows that leading digits are not enough, and "8_n_2" that framing names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadValues,
    ::testing::Values(
        BadRow{"BaudNotANumber", {"--baud", "fast"}, "--baud:"},
        BadRow{"BaudWithJunk", {"--baud", "9600x"}, "--baud:"},
        BadRow{"BaudTooLow", {"--baud", "0"}, "--baud:"},
        BadRow{"FramingOfAnotherCase", {"--framing", "8_n_2"}, "--framing:"},
        BadRow{"StationBroadcast", {"--station", "0"}, "--station:"},
        BadRow{"StationReserved", {"--station", "248"}, "--station:"},
        BadRow{"StationBeyond32Bits", {"--station", "4294967297"}, "--station:"},
        BadRow{"StationLetters", {"--station", "abc"}, "--station:"},
        BadRow{"StationNegative", {"--station", "-1"}, "--station:"},
        BadRow{
            "TwoSetCommands", {"--backup", "a.txt", "--restore", "b.txt"}, "--backup --restore:"},
        BadRow{"SetCommandWithoutFile", {"--compare", ""}, "--compare: no file"},
        BadRow{"SetCommandWithTheWindow",
               {"--restore", "a.txt", "--open"},
               "--restore runs without a window"},
        BadRow{"YesWithoutRestore", {"--compare", "a.txt", "--yes"}, "--yes:"},
        BadRow{"LanguageNotKnown", {"--lang", "fr"}, "--lang:"},
        BadRow{"FindWithASetCommand", {"--find", "--backup", "a.txt"}, "--find and --backup:"},
        BadRow{"PortTcpWithoutHost", {"--port", "tcp://"}, "--port: "},
        BadRow{"PortTcpOnlyAColon", {"--port", "tcp://:"}, "--port: "},
        BadRow{"PortTcpBeyond65535", {"--port", "tcp://host:99999"}, "--port: "},
        BadRow{"PortRtuOverTcpWithoutPort", {"--port", "rtu+tcp://host"}, "--port: "},
        BadRow{"PortOfAnotherScheme", {"--port", "udp://host:502"}, "--port: "}),
    [](const ::testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

// NeedsNoDisplay gets the raw arguments, program name included, without a parser. The flag stands
// last here, behind an option and its value, so looking at the first argument alone would not find
// it.
TEST(Options, HelpAndVersionNeedNoDisplay) {
  const QString program = QStringLiteral("RQ_Modbus");
  for (const char* flag : {"-h", "--help", "--help-all", "-v", "--version"}) {
    EXPECT_TRUE(NeedsNoDisplay({program, "--port", "COM1", flag})) << flag;
  }
  EXPECT_FALSE(NeedsNoDisplay({program}));
  EXPECT_FALSE(NeedsNoDisplay({program, "--port", "COM1", "--open"}));
  // A port that happens to be named like a flag is an option's value, not a
  // flag, only after "--" ends the options.
  EXPECT_FALSE(NeedsNoDisplay({program, "--", "--help"}));
}

TEST(Options, HelpVersionAndARefusedOptionEndWithTheirTextAndStatus) {
  // The version line is built from these two application properties. They are static and need no
  // application object, but they stay set for whatever runs later in the same process.
  QCoreApplication::setApplicationName(QStringLiteral("RQ_Modbus"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
  struct Row {
    QStringList arguments;
    const char* out;  // what the standard output starts with ...
    const char* mentions;  // ... and holds
    const char* err;  // the standard error, whole
    int status;
  };
  // The first four rows end the program well, with text on the standard output and status 0. The
  // last two are parse errors, one for an unknown option and one for a missing value, and end with
  // status 1 and one line on the standard error.
  for (const Row& row : {
           Row{{"--version"}, "RQ_Modbus 1.2.3\n", "", "", 0},
           Row{{"-v"}, "RQ_Modbus 1.2.3\n", "", "", 0},
           Row{{"--port", "COM1", "--help"}, "Usage: ", "--backup", "", 0},
           Row{{"-h"}, "Usage: ", "--framing", "", 0},
           Row{{"--bogus"}, "", "", "RQ_Modbus: Unknown option 'bogus'.\n", 1},
           Row{{"--port"}, "", "", "RQ_Modbus: Missing value after '--port'.\n", 1},
       }) {
    QCommandLineParser parser;
    AddOptions(parser);
    const auto ended = ParseOptions(parser, QStringList{QStringLiteral("RQ_Modbus")} + row.arguments);
    const std::string given = row.arguments.join(QLatin1Char(' ')).toStdString();
    // This has to be an ASSERT, because ended is dereferenced right below.
    ASSERT_TRUE(ended.has_value()) << given;
    const std::string out = ended->out.toStdString();
    // A reverse search limited to position 0 can match only at the very start, which makes this a
    // starts-with test; the find below accepts the text anywhere.
    EXPECT_EQ(out.rfind(row.out, 0), 0U) << given << ": " << out;
    EXPECT_NE(out.find(row.mentions), std::string::npos) << given << ": " << out;
    EXPECT_EQ(ended->err.toStdString(), row.err) << given;
    EXPECT_EQ(ended->status, row.status) << given;
  }
  QCommandLineParser parser;
  AddOptions(parser);
  // A good command line returns nothing, meaning the program goes on, and leaves the parser
  // filled, so the options can be read from it without parsing again.
  EXPECT_FALSE(ParseOptions(parser, {"RQ_Modbus", "--port", "COM1", "--open"}).has_value());
  EXPECT_TRUE(parser.isSet(QStringLiteral("open")));
}

TEST(Options, ParameterSetCommandsAreTakenAndNeedNoDisplay) {
  struct Row {
    const char* flag;
    tools::SetCommand command;
  };
  const QString program = QStringLiteral("RQ_Modbus");
  for (const Row row :
       {Row{"--backup", tools::SetCommand::kBackup}, Row{"--compare", tools::SetCommand::kCompare},
        Row{"--restore", tools::SetCommand::kRestore}}) {
    SCOPED_TRACE(row.flag);
    const QString flag = QString::fromLatin1(row.flag);
    const ReadResult read = Read({"--port", "/dev/ttyUSB0", "--station", "3", flag, "set.txt"});
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.options.setCommand, row.command);
    EXPECT_EQ(read.options.setFile, QStringLiteral("set.txt"));
    EXPECT_FALSE(read.options.assumeYes);
    EXPECT_TRUE(NeedsNoDisplay({program, "--port", "COM1", flag, "set.txt"}));
    // The file may also be joined to the flag, as in "--backup=set.txt", so comparing whole
    // arguments with the flag would miss this form.
    EXPECT_TRUE(NeedsNoDisplay({program, flag + QStringLiteral("=set.txt")}));
    EXPECT_FALSE(NeedsNoDisplay({program, "--", flag, "set.txt"}));
  }
  const ReadResult restore = Read({"--restore", "set.txt", "--yes"});
  ASSERT_TRUE(restore.error.isEmpty()) << restore.error.toStdString();
  EXPECT_TRUE(restore.options.assumeYes);
  // A file named like an option is a file.
  EXPECT_FALSE(NeedsNoDisplay({program, "--backupfile"}));
}

// A plain --find asks for the full search and --quick turns that off, so fullFind is checked both
// ways. Finding needs no display, while a language alone still leads to the window.
TEST(Options, FinderAndLanguageAreTaken) {
  const ReadResult read = Read({"--find", "--quick", "--lang", "en"});
  ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
  EXPECT_TRUE(read.options.find);
  EXPECT_FALSE(read.options.fullFind);
  EXPECT_EQ(read.options.language, QStringLiteral("en"));
  EXPECT_TRUE(Read({"--find"}).options.fullFind);
  EXPECT_FALSE(Read({}).options.find);
  const QString program = QStringLiteral("RQ_Modbus");
  EXPECT_TRUE(NeedsNoDisplay({program, "--find", "--port", "COM1"}));
  EXPECT_FALSE(NeedsNoDisplay({program, "--lang", "en"}));
}

// --help lists every exit status, each code once, none of them 1 but the
// command line's own; each outcome ends in its documented status (the
// numbers are the operator guide's and the man page's, written out here).
TEST(Options, HelpListsTheExitStatuses) {
  QCommandLineParser parser;
  AddOptions(parser);
  const QString help = parser.helpText();
  QList<int> codes;
  for (const tools::ExitStatus& status : tools::kExitStatuses) {
    // The expected line is two spaces, the code, two spaces and the meaning. The meaning is passed
    // with its size, so it needs no terminating null, and it is inserted last, so a percent sign
    // in it cannot be taken for a placeholder.
    EXPECT_TRUE(
        help.contains(QStringLiteral("  %1  %2")
                          .arg(status.code)
                          .arg(QString::fromLatin1(status.meaning.data(),
                                                   static_cast<qsizetype>(status.meaning.size())))))
        << status.code;
    EXPECT_FALSE(codes.contains(status.code)) << status.code;
    codes << status.code;
  }
  // List comparison depends on order, so the table must also run upwards from 0 to 8 without a
  // gap.
  EXPECT_EQ(codes, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(tools::kExitBadCommandLine, 1);
  // Nine outcomes share eight statuses, since stopped and cancelled both end in 5. No outcome maps
  // to 1, so a script can tell a refused command line from a task that failed.
  const struct {
    tools::TaskOutcome outcome;
    int status;
  } documented[] = {
      {tools::TaskOutcome::kVerified, 0},     {tools::TaskOutcome::kFileFault, 2},
      {tools::TaskOutcome::kNotPolling, 3},   {tools::TaskOutcome::kNoAnswer, 4},
      {tools::TaskOutcome::kStopped, 5},      {tools::TaskOutcome::kCancelled, 5},
      {tools::TaskOutcome::kVerifyFailed, 6}, {tools::TaskOutcome::kDifferences, 7},
      {tools::TaskOutcome::kNotConfirmed, 8},
  };
  for (const auto& row : documented) {
    EXPECT_EQ(tools::ExitCodeFor(row.outcome), row.status);
  }
}

}  // namespace
}  // namespace panel::app
