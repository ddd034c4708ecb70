// Parameter sets without a line: the file round trip for every register at
// each DP, the files that are refused and why, which items a restore writes
// and in which order, and what each item comes to once read back.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "english.h"
#include "tools/parameter_sets/parameter_file.h"
#include "tools/parameter_sets/restore_plan.h"
#include "values/parameter_tables.h"
#include "text_forms/text_forms.h"

namespace panel::tools {
namespace {

using values::Restore;

// Takes sample parameter sets through the three stages of a restore that need no controller: file
// text to words and back, comparison with controller words to get the write order, and the verdict
// on each item after the read-back. The file tests format SampleSet() and parse the text again,
// some after spoiling it and expecting a fault on a certain line. The order tests start the
// controller from the file's own words and change some, so only those can appear in the result.
// The decimal separator and the installed language are shared by the whole process, so the tests
// that switch them switch back at once.
constexpr std::uint8_t kSp = 1;
constexpr std::uint8_t kP1 = 8;
constexpr std::uint8_t kInp1 = 25;
constexpr std::uint8_t kDp = 26;
constexpr std::uint8_t kAlt1 = 38;
constexpr std::uint8_t kHPvr = 46;

// Every register a word of its own, with the high bit set on every other
// one; registers that keep only their low byte get one; DP as given.
ParameterSet SampleSet(std::uint8_t dp) {
  ParameterSet set;
  set.header.program = QStringLiteral("RQ_Modbus 1.0.0");
  set.header.saved = QStringLiteral("2026-12-15T10:31:07+01:00");
  set.header.station = QStringLiteral("7");
  set.header.port = QStringLiteral("/dev/ttyUSB0, 19200 bit/s, 8_E_1");
  for (std::size_t reg = 0; reg < set.words.size(); ++reg) {
    // The cast keeps the low 16 bits: register 3 gives 0x3A05 + 0x8000 = 0xBA05, while register 9
    // gives 0xAE0F + 0x8000 = 0x12E0F, which is cut to 0x2E0F.
    auto word = static_cast<std::uint16_t>(reg * 0x1357U + (reg % 2 == 1 ? 0x8000U : 0U));
    if (link::kRegisterMap[reg].width == link::Width::kLowByte) {
      // The parser refuses a word above 0xFF for such a register, so an unmasked sample could not
      // make the round trip.
      word &= 0xFFU;
    }
    set.words[reg] = word;
  }
  // Fixed words, because tests quote their text: SP appears in the file as 0x04D2 and INP1 as
  // 0x0007, and the bad files replace exactly those.
  set.words[kSp] = 1234;
  set.words[kInp1] = 7;
  set.words[kDp] = dp;
  return set;
}

QStringList Lines(const QByteArray& file) {
  // The file ends with a line end, so the last string is empty; joining the list again brings that
  // line end back.
  return QString::fromUtf8(file).split(u'\n');
}

// The line a register has in a formatted file.
QString LineOf(const QByteArray& file, const char* mnemonic) {
  // The blank after the mnemonic keeps a short name from matching a longer one: "CT " does not
  // find CT.TY, nor "AT " ATVL.
  const QString start = QString::fromLatin1(mnemonic) + u' ';
  for (const QString& line : Lines(file)) {
    if (line.startsWith(start)) {
      return line;
    }
  }
  return {};
}

QString ShownColumn(const QByteArray& file, const char* mnemonic) {
  // The fields are mnemonic, register, word and shown value, so index 3 is the last of them. A
  // line that is missing or has no shown value gives an empty string.
  return LineOf(file, mnemonic).split(u' ', Qt::SkipEmptyParts).value(3);
}

ParameterSet Parsed(const QByteArray& file) {
  const ParseResult result = ParseParameterFile(file);
  if (const FileError* error = std::get_if<FileError>(&result)) {
    // Records the parser's own message and returns an empty set, so the caller's comparisons fail
    // as well instead of std::get throwing.
    ADD_FAILURE() << ParameterFileTexts::Describe(*error).toStdString();
    return {};
  }
  return std::get<ParameterSet>(result);
}

class RoundTrip : public ::testing::TestWithParam<std::uint8_t> {};

// Runs once for each DP, since DP changes the shown column and must not reach the words. Header
// fields are compared too, so they have to survive formatting and parsing unchanged.
TEST_P(RoundTrip, EveryRegisterComesBackAsItsRawWord) {
  const ParameterSet set = SampleSet(GetParam());
  const QByteArray file = FormatParameterFile(set);
  const ParameterSet back = Parsed(file);
  for (std::size_t reg = 0; reg < set.words.size(); ++reg) {
    EXPECT_EQ(back.words[reg], set.words[reg]) << link::kRegisterMap[reg].mnemonic;
  }
  EXPECT_EQ(back.header, set.header);
  EXPECT_EQ(back.Dp(), GetParam());
  // One line per register of the map, and the header.
  int registerLines = 0;
  for (std::size_t reg = 0; reg < set.words.size(); ++reg) {
    // Adds at most 1 per mnemonic, so the total equals the register count only if each register of
    // the map has a line.
    registerLines += LineOf(file, link::kRegisterMap[reg].mnemonic.data()).isEmpty() ? 0 : 1;
  }
  EXPECT_EQ(registerLines, static_cast<int>(link::kImageRegisterCount));
  EXPECT_TRUE(file.contains("format: 1\n"));
  EXPECT_TRUE(file.contains("station: 7\n"));
  EXPECT_TRUE(file.contains("port: /dev/ttyUSB0, 19200 bit/s, 8_E_1\n"));
}

// The parameter becomes part of the test name, such as Dp1, so a failure tells which DP it was.
INSTANTIATE_TEST_SUITE_P(AtDp, RoundTrip, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                           return "Dp" + std::to_string(info.param);
                         });

// The shown column follows the DP of the moment; the word does not.
TEST(ParameterFile, ShowsEachValueAtTheDpOfTheMoment) {
  struct Row {
    std::uint8_t dp;
    const char* sp;
  };
  // The word stays 0x04D2 throughout. DP 1 shows it as 123.4, while DP 2 is expected to show SP
  // without a decimal, just like DP 0.
  for (const Row row : {Row{0, "1234"}, Row{1, "123.4"}, Row{2, "1234"}}) {
    SCOPED_TRACE(row.dp);
    const QByteArray file = FormatParameterFile(SampleSet(row.dp));
    EXPECT_EQ(LineOf(file, "SP"), QStringLiteral("SP         1  0x04D2  %1").arg(row.sp));
  }
  ParameterSet set = SampleSet(1);
  // At DP 1 a value that followed DP would read 15.0; ALT1 has two decimals of its own, so 150
  // reads 1.50.
  set.words[kAlt1] = 150;  // hundredths, whatever the DP
  set.words[kInp1] = 5;    // a list: its name
  // The word is taken as two's complement: 0xF831 is 63537, and 63537 - 65536 = -1999.
  set.words[30] = 0xF831;  // L.LIN, signed
  set.words[3] = 1;        // AT on
  const QByteArray file = FormatParameterFile(set);
  EXPECT_EQ(ShownColumn(file, "ALT1"), QStringLiteral("1.50"));
  EXPECT_EQ(ShownColumn(file, "INP1"), QStringLiteral("K6"));
  EXPECT_EQ(ShownColumn(file, "L.LIN"), QStringLiteral("-1999"));
  EXPECT_EQ(ShownColumn(file, "AT"), QStringLiteral("YES"));
}

// A comma locale changes what people read, never the words.
TEST(ParameterFile, TheLocaleChangesNoWord) {
  text_forms::SetDecimalSeparator(',');
  const ParameterSet set = SampleSet(1);
  const QByteArray file = FormatParameterFile(set);
  // Set back before the first check, so no later test meets the comma. It also means the parser
  // reads "123,4" while the point is in force, which shows that it takes the word and not the
  // shown column.
  text_forms::SetDecimalSeparator('.');
  EXPECT_EQ(ShownColumn(file, "SP"), QStringLiteral("123,4"));
  EXPECT_EQ(Parsed(file).words, set.words);
}

// Files a person may have made or edited, taken as they are.
TEST(ParameterFile, TakesLinesInAnyOrderAndTheUsualTextVariants) {
  const ParameterSet set = SampleSet(0);
  const QStringList lines = Lines(FormatParameterFile(set));
  QStringList registers;
  QStringList rest;
  for (const QString& line : lines) {
    // What is left after blank lines, comments, headers (known by their colon) and "end" is taken
    // as a register line.
    const bool isRegister = !line.isEmpty() && !line.startsWith(u'#') && !line.contains(u':') &&
                            line != QStringLiteral("end");
    (isRegister ? registers : rest) << line;
  }
  std::reverse(registers.begin(), registers.end());
  QStringList reordered = rest;
  // The reversed lines go in as one string just before "end", because register lines after "end"
  // would be refused. The format line keeps its place ahead of them.
  reordered.insert(reordered.indexOf(QStringLiteral("end")), registers.join(u'\n'));
  EXPECT_EQ(Parsed(reordered.join(u'\n').toUtf8()).words, set.words);

  // Windows line ends, a byte-order mark, decimal words, blanks and tabs.
  QByteArray variant = "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toUtf8();
  // 1234 is 0x04D2 in decimal. Only the first three fields are replaced, so the old shown value
  // still follows them.
  variant.replace("SP         1  0x04D2", "\tSP\t1\t1234");
  EXPECT_EQ(Parsed(variant).words, set.words);
}

struct BadFile {
  const char* name;
  // Receives the intact sample and returns the bad file; a row may ignore its input and return
  // bytes of its own.
  std::function<QByteArray(QByteArray)> spoil;
  FileFault fault;
  int line;          // 0: the file as a whole
  const char* says;  // part of the English message
};

// The sample file at DP 1; its lines: 1-3 comment, 4 format, 5-8 header,
// 9 blank, 10 the column heading, 11 PV ... 58 status, 59 end.
QByteArray Sample() {
  return FormatParameterFile(SampleSet(1));
}
QByteArray Replace(QByteArray file, const char* from, const char* to) {
  // Fails the test when the text to replace is absent; otherwise a change in the file format would
  // leave the sample intact and hide the real cause.
  EXPECT_TRUE(file.contains(from)) << from;
  return file.replace(from, to);
}
QByteArray CutAfter(QByteArray file, const char* text) {
  // Keeps the text itself, so the file ends in the middle of a line, right after its last
  // character.
  return file.left(file.indexOf(text) + static_cast<qsizetype>(qstrlen(text)));
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

// Checks the fault and its line first, then the message in both languages. A message has to stay
// on one line, and it names the line only when the fault belongs to one.
TEST_P(BadFiles, AreRefusedNamingTheLine) {
  const BadFile& row = GetParam();
  const QByteArray file = row.spoil(Sample());
  const ParseResult result = ParseParameterFile(file);
  // An assertion, not an expectation: std::get below would throw if the parser had accepted the
  // file.
  ASSERT_TRUE(std::holds_alternative<FileError>(result));
  const FileError& error = std::get<FileError>(result);
  EXPECT_EQ(error.fault, row.fault);
  EXPECT_EQ(error.line, row.line);
  QString english;
  {
    // English lasts only to the end of this block, and the text is made inside it, so it has to be
    // copied out to the outer string.
    const testing::English inEnglish;
    ASSERT_TRUE(inEnglish.Installed());
    english = ParameterFileTexts::Describe(error);
  }
  EXPECT_TRUE(english.contains(QString::fromUtf8(row.says))) << english.toStdString();
  EXPECT_FALSE(english.contains(u'\n'));
  // With English gone, the same error now reads in Chinese, so the text is made at the time of the
  // call and not kept in the error.
  const QString chinese = ParameterFileTexts::Describe(error);
  if (row.line > 0) {
    EXPECT_TRUE(english.startsWith(QStringLiteral("line %1: ").arg(row.line)));
    EXPECT_TRUE(chinese.startsWith(QStringLiteral("第 %1 行：").arg(row.line)))
        << chinese.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadFiles,
    ::testing::Values(
        BadFile{"UnknownFormatVersion",
                [](QByteArray f) { return Replace(f, "format: 1", "format: 2"); },
                FileFault::kUnknownFormat, 4, "unknown format version \"2\""},
        BadFile{"FormatNotANumber",
                [](QByteArray f) { return Replace(f, "format: 1", "format: one"); },
                FileFault::kUnknownFormat, 4, "\"one\""},
        BadFile{"NoFormatLine", [](QByteArray f) { return Replace(f, "format: 1\n", "\n"); },
                FileFault::kNoFormatLine, 5, "format: 1"},
        BadFile{"SomeOtherTextFile", [](QByteArray) { return QByteArray("hello\nworld\n"); },
                FileFault::kNoFormatLine, 1, "not a parameter file"},
        BadFile{"UnknownMnemonic", [](QByteArray f) { return Replace(f, "\nP1  ", "\nP9  "); },
                FileFault::kUnknownMnemonic, 19, "unknown item \"P9\""},
        BadFile{"RegisterOfAnotherItem",
                [](QByteArray f) { return Replace(f, "SP         1", "SP         2"); },
                FileFault::kRegisterMismatch, 12, "SP is register 1, not \"2\""},
        BadFile{"RegisterNotANumber",
                [](QByteArray f) { return Replace(f, "SP         1", "SP       one"); },
                FileFault::kRegisterMismatch, 12, "SP is register 1"},
        BadFile{"WordBeyond16BitsInHex",
                [](QByteArray f) { return Replace(f, "0x04D2", "0x104D2"); },
                FileFault::kWordOutOf16Bits, 12, "\"0x104D2\" is out of 16 bits"},
        BadFile{"WordBeyond16BitsInDecimal",
                [](QByteArray f) { return Replace(f, "0x04D2", "65536"); },
                FileFault::kWordOutOf16Bits, 12, "\"65536\" is out of 16 bits"},
        BadFile{"WordBeyond64Bits",
                [](QByteArray f) { return Replace(f, "0x04D2", "99999999999999999999999"); },
                FileFault::kWordOutOf16Bits, 12, "out of 16 bits"},
        BadFile{"NegativeWord", [](QByteArray f) { return Replace(f, "0x04D2", "-1"); },
                FileFault::kWordOutOf16Bits, 12, "SP: \"-1\" is out of 16 bits"},
        BadFile{"WordNotANumber", [](QByteArray f) { return Replace(f, "0x04D2", "12a"); },
                FileFault::kBadWord, 12, "SP: \"12a\" is not a number"},
        BadFile{
            "LowByteRegisterBeyondItsByte",
            [](QByteArray f) { return Replace(f, "INP1      25  0x0007", "INP1      25  0x0107"); },
            FileFault::kWordOutOfLowByte, 36, "INP1 keeps only its low byte"},
        BadFile{"LineWithoutItsWord",
                [](QByteArray f) { return Replace(f, "SP         1  0x04D2  123.4", "SP 1"); },
                FileFault::kMalformedLine, 12, "not \"item register word\""},
        BadFile{"CutShortMidLine", [](QByteArray f) { return CutAfter(f, "H.PVR     46  0x"); },
                FileFault::kBadWord, 57, "\"0x\" is not a number"},
        BadFile{"CutShortBetweenLines", [](QByteArray f) { return f.left(f.lastIndexOf("end\n")); },
                FileFault::kTruncated, 58, "without its \"end\" line"},
        BadFile{"CutShortBeforeTheRegisters", [](QByteArray f) { return CutAfter(f, "port: "); },
                FileFault::kTruncated, 8, "cut short"},
        BadFile{"RegisterMissing",
                [](QByteArray f) { return Replace(f, "SP         1  0x04D2  123.4\n", ""); },
                FileFault::kMissingRegisters, 58, "items missing: SP"},
        BadFile{"RegisterTwice",
                [](QByteArray f) { return Replace(f, "end\n", "SP 1 0x04D2\nend\n"); },
                FileFault::kDuplicateRegister, 59, "SP again (first on line 12)"},
        BadFile{"TextAfterEnd", [](QByteArray f) { return f + "P1 8 0x0001\n"; },
                FileFault::kTextAfterEnd, 60, "after the \"end\" line"},
        BadFile{"UnknownHeader",
                [](QByteArray f) { return Replace(f, "station: 7", "stations: 7"); },
                FileFault::kUnknownHeader, 7, "unknown header \"stations\""},
        BadFile{"HeaderTwice",
                [](QByteArray f) { return Replace(f, "station: 7\n", "station: 7\nstation: 8\n"); },
                FileFault::kDuplicateHeader, 8, "\"station\" again (first on line 7)"},
        BadFile{"NulByte", [](QByteArray f) { return f.insert(f.indexOf("\nP1  ") + 3, '\0'); },
                FileFault::kNotText, 19, "not text"},
        BadFile{"BinaryBytes", [](QByteArray f) { return Replace(f, "D1 ", "D1\xFF\xFE"); },
                FileFault::kNotText, 21, "not text"},
        BadFile{"BinaryFile",
                [](QByteArray) {
                  // The length is given because the zero bytes would end the text early. The
                  // literal is split after \x7F since the E of ELF is a hex digit and would be
                  // read as part of the escape.
                  return QByteArray(
                      "\x7F"
                      "ELF\x02\x01\x01\0\0\0",
                      10);
                },
                FileFault::kNotText, 1, "binary"},
        BadFile{"Empty", [](QByteArray) { return QByteArray("\n# nothing\n"); }, FileFault::kEmpty,
                0, "nothing in the file"},
        BadFile{"TooLarge", [](QByteArray f) { return f + QByteArray(kParameterFileLimit, '#'); },
                FileFault::kTooLarge, 0, "larger than 64 KB"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// Which items a parameter set restores comes from the tables.
TEST(RestoreSet, ComesFromTheTables) {
  QStringList restored;
  QStringList never;
  for (std::uint8_t reg = 0; reg < link::kImageRegisterCount; ++reg) {
    (Restorable(reg) ? restored : never) << ItemName(reg);
  }
  EXPECT_EQ(never, (QStringList{"PV", "OUTL", "AT", "status"}));
  for (const char* configuration : {"SP", "INP1", "CT.TY", "UNIT", "OUT", "L.LIN", "H.LIN"}) {
    EXPECT_TRUE(restored.contains(QString::fromLatin1(configuration))) << configuration;
  }
  // Lists stay without a SET button: restoring them changes nothing in the
  // panel's own entries.
  for (const char* list : {"AT", "INP1", "CT.TY", "UNIT", "OUT", "OUTL"}) {
    // The map is in register order, so the distance from its start is the register number.
    const auto reg = static_cast<std::uint8_t>(
        std::find_if(link::kRegisterMap.begin(), link::kRegisterMap.end(),
                     [list](const link::RegisterInfo& info) { return info.mnemonic == list; }) -
        link::kRegisterMap.begin());
    ASSERT_NE(values::ItemForRegister(reg), nullptr) << list;
    // Writable and restorable are separate: INP1 is not writable here, yet it is among the
    // restored items above.
    EXPECT_FALSE(values::ItemForRegister(reg)->writable) << list;
  }
}

ParameterSet WithEveryRestorableItemChanged(const ParameterSet& set) {
  ParameterSet changed = set;
  for (std::size_t reg = 0; reg < changed.words.size(); ++reg) {
    // Flips the lowest bit of each word, the readings included, so leaving those out is up to
    // RestoreOrder(). DP goes from 1 to 0, SP from 1234 to 1235.
    changed.words[reg] ^= 0x0001U;
  }
  return changed;
}

QStringList Names(const std::vector<std::uint8_t>& regs) {
  QStringList names;
  for (const std::uint8_t reg : regs) {
    names << ItemName(reg);
  }
  return names;
}

TEST(RestoreOrder, InputTypeThenDpThenRangeLimitsThenTheRestInRegisterOrder) {
  ParameterSet file = SampleSet(1);
  // The sample's own words would be 17458 for L.LIN and, read as signed, -10359 for H.LIN: a low
  // limit above its high, which would disturb the order expected below.
  file.words[30] = 100;  // L.LIN below H.LIN, as a controller holds them
  file.words[31] = 900;
  const Comparison comparison = Compare(file, WithEveryRestorableItemChanged(file).words);
  // The list has 44 names: INP1, DP, four range limits and 38 others. The controller's limits are
  // one off the file's, so neither low limit passes a present high and each low goes first.
  EXPECT_EQ(Names(RestoreOrder(comparison)).join(u' '),
            QStringLiteral("INP1 DP L.LIN H.LIN L.PVR H.PVR "
                           "SP AL1 CURR AL2 AL3 P1 I1 D1 ATVL CYT1 HYS1 P2 I2 D2 CYT2 HYS2 P3 "
                           "I3 D3 CYT3 HYS3 PID CT CT.TY UNIT OUT FILT SOFT L.OUT H.OUT ALD1 ALT1 "
                           "ALD2 ALT2 ALD3 ALT3 RU.CY PVOF"));
}

TEST(RestoreOrder, WritesOnlyWhatDiffersAndNeverAReading) {
  const ParameterSet file = SampleSet(1);
  RegisterWords controller = file.words;
  for (const std::uint8_t reg :
       {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{47}, kP1, kHPvr, kSp}) {
    // Bit 8 is enough to make a word differ: SP goes from 0x04D2 to 0x05D2.
    controller[reg] ^= 0x0100U;  // PV, OUTL, AT, status, and three parameters
  }
  const Comparison comparison = Compare(file, controller);
  // Every register has its row, the last (the status word) included.
  for (std::size_t reg = 0; reg < comparison.rows.size(); ++reg) {
    SCOPED_TRACE(reg);
    // A row's index is its register number; other checks rely on this when they pick a row with
    // rows[kSp] or the like.
    EXPECT_EQ(comparison.rows[reg].reg, reg);
    EXPECT_EQ(comparison.rows[reg].fileWord, file.words[reg]);
    EXPECT_EQ(comparison.rows[reg].controllerWord, controller[reg]);
  }
  EXPECT_EQ(comparison.rows[47].controllerWord, file.words[47] ^ 0x0100U);
  // The same three items in two orders: writing puts the range limit H.PVR ahead of the
  // parameters, while ItemsIn() on the next line goes by register number.
  EXPECT_EQ(Names(RestoreOrder(comparison)), (QStringList{"H.PVR", "SP", "P1"}));
  EXPECT_EQ(ItemsIn(comparison, ItemState::kDiffers), (QStringList{"SP", "P1", "H.PVR"}));
  EXPECT_EQ(comparison.rows[0].state, ItemState::kNotRestored);
  EXPECT_EQ(comparison.rows[3].state, ItemState::kNotRestored);
  EXPECT_EQ(comparison.rows[kInp1].state, ItemState::kSame);
}

// A set saved at DP 0 restored to a controller at DP 1: DP goes before the
// values it scales, and the words are the file's, not rescaled.
TEST(RestoreOrder, ASetSavedAtAnotherDpRestoresDpFirst) {
  const ParameterSet file = SampleSet(0);
  RegisterWords controller = file.words;
  controller[kDp] = 1;
  // SP has to differ to be written at all; the check is that its 1234 goes out after DP although
  // the controller used another DP until then.
  controller[kSp] = 500;
  controller[kHPvr] ^= 0x0010U;
  const Comparison comparison = Compare(file, controller);
  EXPECT_EQ(comparison.fileDp, 0);
  EXPECT_EQ(comparison.controllerDp, 1);
  const std::vector<std::uint8_t> order = RestoreOrder(comparison);
  EXPECT_EQ(Names(order), (QStringList{"DP", "H.PVR", "SP"}));
  EXPECT_EQ(comparison.rows[kSp].fileWord, 1234);
}

// A controller keeps each low limit below its high, so a range moved up past
// the present high is written high first; one moved down, low first.
TEST(RestoreOrder, ARangeMovedPastItsPresentHighWritesTheHighFirst) {
  constexpr std::uint8_t kLPvr = 45;
  constexpr std::uint8_t kLLin = 30;
  constexpr std::uint8_t kHLin = 31;
  // The high goes first only if the new low is above the present high: 500 against 400 does, 300
  // and 400 do not. Going down to -200 and -100 from 0 and 400, low first passes through -200 and
  // 400, while high first would leave -100 under a low of 0. That row also needs a signed
  // comparison, since -200 read as unsigned is 65336, above 400.
  const struct {
    const char* name;
    std::uint8_t low, high;
    std::int16_t fileLow, fileHigh, controllerLow, controllerHigh;
    const char* order;
  } rows[] = {
      {"moved up past the high", kLPvr, kHPvr, 500, 800, 0, 400, "H.PVR L.PVR"},
      {"moved up within the high", kLPvr, kHPvr, 300, 800, 0, 400, "L.PVR H.PVR"},
      {"low equal to the present high", kLPvr, kHPvr, 400, 800, 0, 400, "L.PVR H.PVR"},
      {"moved down below the low", kLPvr, kHPvr, -200, -100, 0, 400, "L.PVR H.PVR"},
      {"negative range moved up", kLPvr, kHPvr, -50, 100, -300, -100, "H.PVR L.PVR"},
      {"input range moved up past the high", kLLin, kHLin, 500, 800, 0, 400, "H.LIN L.LIN"},
      {"input range moved up within the high", kLLin, kHLin, 300, 800, 0, 400, "L.LIN H.LIN"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ParameterSet file = [&] {
      ParameterSet set = SampleSet(1);
      // The cast keeps the bits of a negative limit, so -200 is held as 0xFF38, the way a register
      // holds it.
      set.words[row.low] = static_cast<std::uint16_t>(row.fileLow);
      set.words[row.high] = static_cast<std::uint16_t>(row.fileHigh);
      return set;
    }();
    // Starting from the file's words leaves just the two limits and SP different, and both limits
    // differ in each row, so both names must appear.
    RegisterWords controller = file.words;
    controller[row.low] = static_cast<std::uint16_t>(row.controllerLow);
    controller[row.high] = static_cast<std::uint16_t>(row.controllerHigh);
    controller[kSp] ^= 1U;
    // SP at the end shows that swapping the limits does not move them behind the ordinary
    // parameters.
    EXPECT_EQ(Names(RestoreOrder(Compare(file, controller))).join(u' '),
              QString::fromLatin1(row.order) + QStringLiteral(" SP"));
  }
}

// One register stands for each round, and the status word for the items that have none.
TEST(RestoreRounds, FollowTheTables) {
  EXPECT_EQ(RestoreRound(kInp1), Restore::kInputType);
  EXPECT_EQ(RestoreRound(kDp), Restore::kDp);
  EXPECT_EQ(RestoreRound(kHPvr), Restore::kRangeLimit);
  EXPECT_EQ(RestoreRound(kSp), Restore::kParameter);
  EXPECT_EQ(RestoreRound(link::kStatusRegister), Restore::kNever);
}

// One case of the read-back rule: the item's state before it, the word the controller then holds,
// and the state that must result.
struct ReadBackRow {
  const char* name;
  ItemState before;
  std::uint16_t readBack;
  ItemState after;
};

class ReadBack : public ::testing::TestWithParam<ReadBackRow> {};

// The file word is 100 in every row.
TEST_P(ReadBack, GivesEachItemItsResult) {
  const ReadBackRow& row = GetParam();
  // The arguments are the state, the file's word and the word read back, in that order; swapping
  // the two words would go unnoticed wherever only their equality counts.
  EXPECT_EQ(AfterReadBack(row.before, 100, row.readBack), row.after);
}

// Written, equal and already judged items are decided by the word alone, so a second read-back can
// turn kDifferent into kVerified. A write sent without an echo keeps its own pair of results,
// since a matching word does not make it a confirmed write. An item still at kDiffers was never
// reached and becomes kNotWritten, and kStoppedAt stays even when the word matches, so the place
// of the stop is not lost.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadBack,
    ::testing::Values(
        ReadBackRow{"WrittenAndHeld", ItemState::kWritten, 100, ItemState::kVerified},
        ReadBackRow{"WrittenButChangedBack", ItemState::kWritten, 99, ItemState::kDifferent},
        ReadBackRow{"EqualAndStillEqual", ItemState::kSame, 100, ItemState::kVerified},
        ReadBackRow{"EqualButChangedMeanwhile", ItemState::kSame, 7, ItemState::kDifferent},
        ReadBackRow{"StoppedAtEvenIfApplied", ItemState::kStoppedAt, 100, ItemState::kStoppedAt},
        ReadBackRow{"SentWithoutEchoAndHeld", ItemState::kSentNoEcho, 100,
                    ItemState::kSentNoEchoHolds},
        ReadBackRow{"SentWithoutEchoNotHeld", ItemState::kSentNoEcho, 99,
                    ItemState::kSentNoEchoDiffers},
        ReadBackRow{"NotWrittenStaysSo", ItemState::kNotWritten, 100, ItemState::kNotWritten},
        ReadBackRow{"NeverReached", ItemState::kDiffers, 99, ItemState::kNotWritten},
        ReadBackRow{"AReadingIsNotJudged", ItemState::kNotRestored, 5, ItemState::kNotRestored},
        ReadBackRow{"ReadAgainVerified", ItemState::kVerified, 100, ItemState::kVerified},
        ReadBackRow{"ReadAgainDifferent", ItemState::kDifferent, 100, ItemState::kVerified}),
    [](const ::testing::TestParamInfo<ReadBackRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panel::tools
