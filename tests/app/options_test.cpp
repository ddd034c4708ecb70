// The command line: good values are taken, bad ones refused with one line,
// and --help/--version are recognised before any window system loads.

#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <string>

#include "app/options.h"

namespace panel::app {
namespace {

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
  EXPECT_FALSE(read.options.port || read.options.baudRate || read.options.parity ||
               read.options.station);
  EXPECT_FALSE(read.options.openAtStart);
  EXPECT_FALSE(read.options.lineMonitor);
}

TEST(Options, GoodValuesAreTaken) {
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

struct BadRow {
  const char* name;
  QStringList arguments;
  const char* errorStart;
};

class BadValues : public ::testing::TestWithParam<BadRow> {};

TEST_P(BadValues, AreRefusedWithOneLine) {
  const ReadResult read = Read(GetParam().arguments);
  EXPECT_TRUE(read.error.startsWith(QString::fromLatin1(GetParam().errorStart)))
      << read.error.toStdString();
  EXPECT_FALSE(read.error.contains(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadValues,
    ::testing::Values(BadRow{"BaudNotANumber", {"--baud", "fast"}, "--baud:"},
                      BadRow{"BaudWithJunk", {"--baud", "9600x"}, "--baud:"},
                      BadRow{"BaudTooLow", {"--baud", "0"}, "--baud:"},
                      BadRow{"FramingOfAnotherCase", {"--framing", "8_n_2"}, "--framing:"},
                      BadRow{"StationBroadcast", {"--station", "0"}, "--station:"},
                      BadRow{"StationReserved", {"--station", "248"}, "--station:"},
                      BadRow{"StationBeyond32Bits", {"--station", "4294967297"}, "--station:"},
                      BadRow{"StationLetters", {"--station", "abc"}, "--station:"},
                      BadRow{"StationNegative", {"--station", "-1"}, "--station:"}),
    [](const ::testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace panel::app
