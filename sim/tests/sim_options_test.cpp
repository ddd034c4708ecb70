/*
 * Checks that a command line turns into the right simulator settings or into a refusal with a
 * message, and that the help text covers what can be typed. A small wrapper feeds argument lists
 * to the parser; success is read through the returned options, refusal through the error text.
 * Fault switches come back as control commands, so their test replays them on a fresh fault state
 * and model and looks at the result. Station lists and refused command lines are tables of named
 * rows.
 */
#include "sim_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

using namespace std::chrono_literals;

// Lets a test write its arguments as a braced list. The views point at string literals, so they
// stay valid after the vector is gone.
ParsedOptions Parse(std::vector<std::string_view> args) {
  return ParseOptions(args);
}

TEST(ParseOptions, DefaultsWithoutArguments) {
  const ParsedOptions parsed = Parse({});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& options = *parsed.options;
  EXPECT_EQ(options.stations, std::vector<std::uint8_t>{1});
  EXPECT_EQ(options.baud, 9600U);
  EXPECT_EQ(options.model.timeConstant, ModelConfig::kDefaultTimeConstant);
  EXPECT_TRUE(options.startCommands.empty());
  EXPECT_EQ(options.linkPath, "");
  EXPECT_EQ(options.controlPath, "");
  EXPECT_EQ(options.valuesLogPath, "");
  EXPECT_FALSE(options.log);
  EXPECT_FALSE(options.help);
}

// Mixes the two spellings, "--seed 99" and "--baud=19200", in one command line, so a value must be
// found in either form. The two ports must stay unset when nobody asks for them.
TEST(ParseOptions, ReadsEveryPlainOption) {
  const ParsedOptions parsed = Parse({"--station", "17", "--baud=19200", "--tau-s", "2.5", "--seed",
                                      "99", "--link", "/tmp/x/ttySIM", "--control=/tmp/x/ctl",
                                      "--log", "--help", "--values-log", "/tmp/x/values"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& options = *parsed.options;
  EXPECT_EQ(options.stations, std::vector<std::uint8_t>{17});
  EXPECT_EQ(options.baud, 19200U);
  EXPECT_DOUBLE_EQ(options.model.timeConstant.count(), 2.5);
  EXPECT_EQ(options.model.seed, 99U);
  EXPECT_EQ(options.linkPath, "/tmp/x/ttySIM");
  EXPECT_EQ(options.controlPath, "/tmp/x/ctl");
  EXPECT_EQ(options.valuesLogPath, "/tmp/x/values");
  EXPECT_TRUE(options.log);
  EXPECT_TRUE(options.help);
  EXPECT_FALSE(options.modbusTcpPort);
  EXPECT_FALSE(options.rtuTcpPort);
}

// Port 0 is accepted as a value, unlike station 0. The process tests pass it and learn the real
// port from the printed address.
TEST(ParseOptions, TcpPortsFixedOrFree) {
  const ParsedOptions parsed = Parse({"--tcp", "5020", "--rtu-tcp=0"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->modbusTcpPort, 5020);
  EXPECT_EQ(parsed.options->rtuTcpPort, 0);
}

// Looks at the effect of the commands and not at the list itself, so it holds whatever order or
// form the parser gives them. Both option spellings and a hex mask are mixed in.
TEST(ParseOptions, FaultOptionsBecomeTheSameControlCommands) {
  const ParsedOptions parsed = Parse({"--silent",
                                      "--bad-crc",
                                      "--no-echo",
                                      "--manual",
                                      "--delay-ms",
                                      "200",
                                      "--noise-ms=50",
                                      "--error-bits",
                                      "0x21",
                                      "--chunk-bytes",
                                      "5000",
                                      "--foreign-station",
                                      "9",
                                      "--exception-write=3",
                                      "--flood",
                                      "--garbage",
                                      "--mbap-length",
                                      "65535",
                                      "--wrong-tid",
                                      "--close-mid-frame"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  FaultSettings faults;
  // Manual mode and the error bits end up in the model, the other switches in the fault settings,
  // so the replay needs both targets.
  ControllerModel model(parsed.options->model, Clock::time_point{});
  for (const ControlCommand& command : parsed.options->startCommands) {
    ApplyControlCommand(command, faults, model);
  }
  EXPECT_TRUE(faults.silent);
  EXPECT_TRUE(faults.badCrc);
  EXPECT_TRUE(faults.noEcho);
  EXPECT_EQ(faults.answerDelay, 200ms);
  EXPECT_EQ(faults.noisePeriod, 50ms);
  EXPECT_EQ(faults.chunkBytes, 5000U);
  EXPECT_EQ(faults.foreignStation, 9);
  EXPECT_EQ(faults.writeException, 3);
  EXPECT_TRUE(faults.flood);
  EXPECT_TRUE(faults.garbage);
  EXPECT_EQ(faults.mbapLength, 65535);
  EXPECT_TRUE(faults.wrongTransaction);
  EXPECT_TRUE(faults.closeMidFrame);
  // An exact comparison: besides the manual flag only bits 0 and 5 (0x21) may be set, so a stray
  // status bit fails too.
  EXPECT_EQ(model.Read(reg::kStatus), status::kMan | 0x21);
}

struct StationRow {
  const char* name;
  std::vector<std::string_view> args;
  std::vector<std::uint8_t> stations;
};

// The first --station drops the default station 1, later ones append. Order of first appearance is
// kept: "5,6" and then "7" gives 5, 6, 7, while "2,2" and then "2" gives just 2.
TEST(ParseOptions, StationsRepeatedOrListed) {
  const StationRow rows[] = {
      {"one replaces the default", {"--station", "2"}, {2}},
      {"repeated", {"--station", "1", "--station=2"}, {1, 2}},
      {"comma list", {"--station", "3,1,247"}, {3, 1, 247}},
      {"list and repeat mixed", {"--station", "5,6", "--station", "7"}, {5, 6, 7}},
      {"duplicates kept once", {"--station", "2,2", "--station", "2"}, {2}},
      {"hex", {"--station", "0x10"}, {16}},
  };
  for (const StationRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedOptions parsed = Parse(row.args);
    // Must be fatal, because the next line dereferences the options. It ends the whole test, so
    // rows after a failing one are not tried.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->stations, row.stations);
  }
}

struct BadRow {
  const char* name;
  std::vector<std::string_view> args;
};

// Several rows sit just past a limit: 248 follows the highest station 247, 256 and 65536 no longer
// fit 8 and 16 bits, and 0x40 is the first bit above the mask 0x3F. One bad entry in a station
// list refuses the whole command line.
TEST(ParseOptions, RefusesBadCommandLines) {
  const BadRow rows[] = {
      {"unknown option", {"--stations", "1"}},
      {"positional argument", {"/dev/pts/3"}},
      {"short option", {"-s"}},
      {"missing value", {"--station"}},
      {"station 0", {"--station", "0"}},
      {"station 248", {"--station", "248"}},
      {"station 0 in a list", {"--station", "1,0"}},
      {"empty list entry", {"--station", "1,,2"}},
      {"trailing comma", {"--station", "1,"}},
      {"list with a word", {"--station", "1,two"}},
      {"empty station", {"--station="}},
      {"odd baud rate", {"--baud", "1234"}},
      {"tau 0", {"--tau-s", "0"}},
      {"tau negative", {"--tau-s", "-1"}},
      {"tau not a number", {"--tau-s", "fast"}},
      {"flag with a value", {"--log=yes"}},
      {"fault flag with a value", {"--silent=off"}},
      {"error mask too wide", {"--error-bits", "0x40"}},
      {"delay too long", {"--delay-ms", "600000"}},
      {"empty link", {"--link="}},
      {"empty values log", {"--values-log="}},
      {"foreign station 248", {"--foreign-station", "248"}},
      {"exception code 256", {"--exception-write", "256"}},
      {"exception code missing", {"--exception-write"}},
      {"flood with a value", {"--flood=on"}},
      {"TCP port beyond 65535", {"--tcp", "65536"}},
      {"TCP port not a number", {"--rtu-tcp", "modbus"}},
      {"TCP port missing", {"--tcp"}},
  };
  for (const BadRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedOptions parsed = Parse(row.args);
    // Nothing is dereferenced here, so a non-fatal check is enough and the remaining rows still
    // run.
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error, "");
  }
}

// The lists are kept by hand: a new option or command is covered only once it is added here. The
// search is for exact text, so "delay-ms N" also pins how the operand is written.
TEST(HelpText, ListsEveryOptionAndControlCommand) {
  const std::string help = HelpText("controller_sim");
  const char* const options[] = {"--station",
                                 "--baud",
                                 "--silent",
                                 "--bad-crc",
                                 "--delay-ms",
                                 "--no-echo",
                                 "--noise-ms",
                                 "--error-bits",
                                 "--chunk-bytes",
                                 "--tau-s",
                                 "--seed",
                                 "--link",
                                 "--log",
                                 "--control",
                                 "--manual",
                                 "--help",
                                 "--flood",
                                 "--foreign-station",
                                 "--exception-write",
                                 "--values-log",
                                 "--tcp",
                                 "--rtu-tcp",
                                 "--garbage",
                                 "--mbap-length",
                                 "--wrong-tid",
                                 "--close-mid-frame"};
  const char* const commands[] = {
      "silent on|off",
      "bad-crc on|off",
      "no-echo on|off",
      "delay-ms N",
      "noise-ms N",
      "error-bits MASK",
      "chunk-bytes N",
      "set REG VALUE",
      "manual on|off",
      "foreign-station N",
      "exception-write CODE",
      "baud N",
      "flood on|off",
      "garbage on|off",
      "mbap-length N|off",
      "wrong-tid on|off",
      "close-mid-frame on|off",
      "burst N",
      "drop",
  };
  for (const char* word : options)
    EXPECT_NE(help.find(word), std::string::npos) << word;
  for (const char* word : commands)
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace sim
