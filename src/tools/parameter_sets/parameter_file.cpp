/*
 * Turns a ParameterSet into the text of a parameter file and back. Writing is one pass over the
 * header and the register words. Reading goes through a Reader made for a single parse: it cuts
 * the bytes into lines, checks that each is text, sorts it into header, register line or end, and
 * fills the set as it goes. The first fault stops the reading, so a caller gets either a complete
 * set or an error, not a half-filled set. Describe later builds its sentence from the error fields
 * the Reader filled for that fault.
 */
#include "tools/parameter_sets/parameter_file.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <optional>

#include "values/menu_panels.h"
#include "values/parameter_tables.h"
#include "values/register_text.h"
#include "text_forms/text_forms.h"

namespace panel::tools {

namespace {

// Widths for writing only. The reader splits at blanks, so changing them does not make existing
// files unreadable.
constexpr int kMnemonicWidth = 8;
constexpr int kRegisterWidth = 3;
constexpr std::uint16_t kLowByteMax = 0xFF;
constexpr std::uint16_t kWordMax = 0xFFFF;
constexpr char kEndLine[] = "end";
constexpr char kCommentStart = '#';
const QByteArray kUtf8Mark("\xEF\xBB\xBF");

// The keys are part of the file format and are compared with case: "Format: 1" is refused. They
// must stay plain letters, since the header pattern in Take accepts nothing else before the colon.
const QString kFormatKey = QStringLiteral("format");
const QString kProgramKey = QStringLiteral("program");
const QString kSavedKey = QStringLiteral("saved");
const QString kStationKey = QStringLiteral("station");
const QString kPortKey = QStringLiteral("port");

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Mnemonic(std::size_t reg) {
  return FromView(link::kRegisterMap[reg].mnemonic);
}

// The view points into `utf8`, which therefore has to live until the lookup has returned.
std::optional<std::uint8_t> RegisterOf(const QString& mnemonic) {
  const QByteArray utf8 = mnemonic.toUtf8();
  return link::RegisterByMnemonic(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// A header value on one line: line breaks and other control characters
// become blanks.
QString OneLine(const QString& text) {
  QString line = text;
  for (QChar& c : line) {
    // A line break left in a value would start a new line in the file, and the reader would judge
    // that piece as a line of its own.
    if (c.category() == QChar::Other_Control) {
      c = u' ';
    }
  }
  return line.trimmed();
}

// Looks at raw bytes. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so Chinese
// text passes; a carriage return inside a line does not.
bool HasControlByte(const QByteArray& line) {
  for (const char c : line) {
    // Where char is signed, a byte such as 0xE4 is negative and would count as below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

enum class WordFault : std::uint8_t { kNone, kNotANumber, kOutOf16Bits };

// A raw word: "0x" and hexadecimal digits, or decimal digits; 0 to 65535.
WordFault ReadWord(const QString& text, std::uint16_t& word) {
  static const QRegularExpression kHex(QStringLiteral("^0[xX]([0-9A-Fa-f]+)$"));
  static const QRegularExpression kDecimal(QStringLiteral("^[0-9]+$"));
  static const QRegularExpression kNegative(QStringLiteral("^-(0[xX][0-9A-Fa-f]+|[0-9]+)$"));
  bool ok = false;
  qulonglong value = 0;
  if (const QRegularExpressionMatch hex = kHex.match(text); hex.hasMatch()) {
    value = hex.captured(1).toULongLong(&ok, 16);
  } else if (kDecimal.match(text).hasMatch()) {
    // The base is fixed at 10, so leading zeros do not mean octal: "010" is ten.
    value = text.toULongLong(&ok, 10);
  } else if (kNegative.match(text).hasMatch()) {
    // "-5" is a number, only not one that fits, so the user is told about the range rather than
    // that it is no number.
    return WordFault::kOutOf16Bits;
  } else {
    return WordFault::kNotANumber;
  }
  // Digits beyond 64 bits do not convert; they are beyond 16 bits too.
  if (!ok || value > kWordMax) {
    return WordFault::kOutOf16Bits;
  }
  // Written on success only; after a fault the caller's `word` is unchanged. "0x03E8" arrives here
  // as 1000, while "0x10000" is 65536 and was refused above.
  word = static_cast<std::uint16_t>(value);
  return WordFault::kNone;
}

// Reads the file line by line. Each method returns false once the file is
// refused; `error` then says why.
class Reader {
 public:
  // Call it once per object: the set, the lines seen and `ended` are not reset between calls.
  ParseResult Read(const QByteArray& bytes);

 private:
  bool Take(const QString& line);
  bool TakeHeader(const QString& key, const QString& value);
  bool TakeRegister(const QStringList& fields);
  // Fills just the fields common to all faults. A caller that needs otherLine, expected or missing
  // sets them first. The result is false so that a method can refuse and return in one statement.
  bool Refuse(FileFault fault, QString token = {}) {
    error.fault = fault;
    error.line = lineNumber;
    error.token = std::move(token);
    return false;
  }

  ParameterSet set;
  FileError error;
  int lineNumber = 0;
  bool formatSeen = false;
  bool ended = false;
  std::array<int, link::kImageRegisterCount> lineOf{};  // 0: not seen yet
  std::array<int, 5> headerLine{};                      // by key, as in kKeys
};

// The position of a key here is its index in headerLine, so both arrays must grow together.
const std::array<const QString*, 5> kKeys{&kFormatKey, &kProgramKey, &kSavedKey, &kStationKey,
                                          &kPortKey};

ParseResult Reader::Read(const QByteArray& bytes) {
  // Checked before the copy and the split, so an oversized file costs no more than this
  // comparison.
  if (bytes.size() > kParameterFileLimit) {
    Refuse(FileFault::kTooLarge);
    return error;
  }
  QByteArray text = bytes;
  // Some editors put this mark at the start of a file. Left in, it would stand before "format" and
  // the first line would not be recognised.
  if (text.startsWith(kUtf8Mark)) {
    text.remove(0, kUtf8Mark.size());
  }
  // Splitting before decoding is sound because the byte 0x0A occurs in UTF-8 only as a line feed,
  // and it ties a bad byte to its line. "a\nend\n" gives three parts, the last one empty, and a
  // count of 2.
  const QList<QByteArray> lines = text.split('\n');
  // A final line break ends the last line; it starts none.
  const qsizetype count = lines.size() - (text.endsWith('\n') ? 1 : 0);
  for (qsizetype i = 0; i < count; ++i) {
    lineNumber = static_cast<int>(i) + 1;
    QByteArray raw = lines[i];
    if (raw.endsWith('\r')) {
      raw.chop(1);
    }
    // Stateless makes a character cut off at the end of the line an error instead of something to
    // be continued. The conversion runs when `line` is built, so hasError must be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString line = decoder(raw);
    if (HasControlByte(raw) || decoder.hasError()) {
      Refuse(FileFault::kNotText);
      return error;
    }
    if (!Take(line.trimmed())) {
      return error;
    }
  }
  // Asked before `ended`, so that a file of blanks and comments is reported as empty and not as
  // cut short.
  if (!formatSeen) {
    lineNumber = 0;  // the file as a whole
    Refuse(FileFault::kEmpty);
    return error;
  }
  lineNumber = static_cast<int>(count);
  if (!ended) {
    Refuse(FileFault::kTruncated);
    return error;
  }
  // Gathers all the gaps instead of stopping at the first, so one message names every missing
  // item.
  for (std::size_t reg = 0; reg < lineOf.size(); ++reg) {
    if (lineOf[reg] == 0) {
      error.missing << Mnemonic(reg);
    }
  }
  if (!error.missing.isEmpty()) {
    Refuse(FileFault::kMissingRegisters);
    return error;
  }
  // At this point each register has a line number, so no word in the set is a leftover zero.
  return set;
}

// The order of the tests matters: blanks and comments pass anywhere, even before the format line
// and after "end"; everything else must come between those two.
bool Reader::Take(const QString& line) {
  if (line.isEmpty() || line.startsWith(QLatin1Char(kCommentStart))) {
    return true;
  }
  if (ended) {
    return Refuse(FileFault::kTextAfterEnd, line);
  }
  // The key ends at the first colon and the rest belongs to the value, so the colons in "saved:
  // 2026-12-15T10:31:07+01:00" survive. A register line has a blank after its item and does not
  // match.
  static const QRegularExpression kHeaderLine(QStringLiteral("^([A-Za-z]+):(.*)$"));
  const QRegularExpressionMatch header = kHeaderLine.match(line);
  if (!formatSeen) {
    // The version says how to read everything after it.
    if (!header.hasMatch() || header.captured(1) != kFormatKey) {
      return Refuse(FileFault::kNoFormatLine, line);
    }
  }
  if (header.hasMatch()) {
    return TakeHeader(header.captured(1), header.captured(2).trimmed());
  }
  if (line == QLatin1String(kEndLine)) {
    ended = true;
    return true;
  }
  static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
  return TakeRegister(line.split(kBlanks, Qt::SkipEmptyParts));
}

bool Reader::TakeHeader(const QString& key, const QString& value) {
  std::size_t index = 0;
  while (index < kKeys.size() && *kKeys[index] != key) {
    ++index;
  }
  if (index == kKeys.size()) {
    return Refuse(FileFault::kUnknownHeader, key);
  }
  // Line numbers start at 1, so 0 can stand for a key not met yet.
  if (headerLine[index] != 0) {
    error.otherLine = headerLine[index];
    return Refuse(FileFault::kDuplicateHeader, key);
  }
  headerLine[index] = lineNumber;
  if (key == kFormatKey) {
    // Nine digits at most keep toInt in range: 999999999 is below 2147483647.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]{1,9}$"));
    if (!kVersion.match(value).hasMatch() || value.toInt() != kParameterFileFormat) {
      return Refuse(FileFault::kUnknownFormat, value);
    }
    formatSeen = true;
    set.header.format = kParameterFileFormat;
  } else if (key == kProgramKey) {
    set.header.program = value;
  } else if (key == kSavedKey) {
    set.header.saved = value;
  } else if (key == kStationKey) {
    set.header.station = value;
  } else {
    set.header.port = value;
  }
  return true;
}

bool Reader::TakeRegister(const QStringList& fields) {
  // The item, its register and the word; what follows is the shown value,
  // for people only.
  if (fields.size() < 3) {
    return Refuse(FileFault::kMalformedLine, fields.join(u' '));
  }
  const std::optional<std::uint8_t> reg = RegisterOf(fields[0]);
  if (!reg) {
    return Refuse(FileFault::kUnknownMnemonic, fields[0]);
  }
  // Set ahead for the faults below, which name the item, and cleared again at the end so that it
  // does not cling to a fault on a later line.
  error.item = fields[0];
  static const QRegularExpression kNumber(QStringLiteral("^[0-9]{1,9}$"));
  // The register number repeats what the item already says and must agree with the map. With PV at
  // register 0, a line "PV 1 0x00FA" is refused with 0 as the expected number.
  if (!kNumber.match(fields[1]).hasMatch() || fields[1].toInt() != *reg) {
    error.expected = *reg;
    return Refuse(FileFault::kRegisterMismatch, fields[1]);
  }
  std::uint16_t word = 0;
  switch (ReadWord(fields[2], word)) {
    case WordFault::kNotANumber:
      return Refuse(FileFault::kBadWord, fields[2]);
    case WordFault::kOutOf16Bits:
      return Refuse(FileFault::kWordOutOf16Bits, fields[2]);
    case WordFault::kNone:
      break;
  }
  // Refused rather than cut: 0x0100 would otherwise turn into 0 in a register that keeps one byte.
  if (link::kRegisterMap[*reg].width == link::Width::kLowByte && word > kLowByteMax) {
    return Refuse(FileFault::kWordOutOfLowByte, fields[2]);
  }
  if (lineOf[*reg] != 0) {
    error.otherLine = lineOf[*reg];
    return Refuse(FileFault::kDuplicateRegister);
  }
  lineOf[*reg] = lineNumber;
  set.words[*reg] = word;
  error.item.clear();
  return true;
}

}  // namespace

// 1000 becomes "3e8", "3E8", then "03E8". The prefix is joined last so that its x stays small.
QString WordText(std::uint16_t word) {
  return QStringLiteral("0x") + QString::number(word, 16).toUpper().rightJustified(4, u'0');
}

QString ShownText(std::uint8_t reg, std::uint16_t word, std::uint8_t dp) {
  return QString::fromStdString(values::WordText(reg, word, dp));
}

QByteArray FormatParameterFile(const ParameterSet& set) {
  const ParameterFileHeader& header = set.header;
  QString text = QStringLiteral(
      "# RQ_Modbus parameter set. One line per register: the item, its register,\n"
      "# the raw word (what a restore writes back) and the value as the panel\n"
      "# showed it when the set was saved.\n");
  text += QStringLiteral("%1: %2\n").arg(kFormatKey).arg(kParameterFileFormat);
  // Both texts go in with a single arg call, so a "%1" inside a header value is not taken for a
  // placeholder.
  text += QStringLiteral("%1: %2\n").arg(kProgramKey, OneLine(header.program));
  text += QStringLiteral("%1: %2\n").arg(kSavedKey, OneLine(header.saved));
  text += QStringLiteral("%1: %2\n").arg(kStationKey, OneLine(header.station));
  text += QStringLiteral("%1: %2\n").arg(kPortKey, OneLine(header.port));
  text += QStringLiteral("\n# item   reg  word    shown (DP %1)\n").arg(set.Dp());
  for (std::size_t reg = 0; reg < set.words.size(); ++reg) {
    const auto r = static_cast<std::uint8_t>(reg);
    // With DP 1, register 1 holding 1000 gives "SP", blanks up to the register column, then "1
    // 0x03E8  100.0". The negative width aligns the item to the left.
    text += QStringLiteral("%1 %2  %3  %4\n")
                .arg(Mnemonic(reg), -kMnemonicWidth)
                .arg(r, kRegisterWidth)
                .arg(WordText(set.words[reg]), ShownText(r, set.words[reg], set.Dp()));
  }
  text += QLatin1String(kEndLine) + u'\n';
  return text.toUtf8();
}

ParseResult ParseParameterFile(const QByteArray& bytes) {
  return Reader().Read(bytes);
}

// Faults of the file as a whole return at once; those that break out of the switch get the line
// number in front.
QString ParameterFileTexts::Describe(const FileError& error) {
  QString what;
  switch (error.fault) {
    case FileFault::kNone:
      return {};
    case FileFault::kTooLarge:
      return tr("文件大于 %1 KB，不是参数文件").arg(kParameterFileLimit / 1024);
    case FileFault::kNotText:
      what = tr("不是文本（含控制字符或非 UTF-8 字节），可能是二进制文件");
      break;
    case FileFault::kEmpty:
      return tr("文件中没有内容，不是参数文件");
    case FileFault::kNoFormatLine:
      what = tr("应为格式行“format: %1”，不是参数文件").arg(kParameterFileFormat);
      break;
    case FileFault::kUnknownFormat:
      what = tr("未知的格式版本“%1”，本程序读取格式 %2").arg(error.token).arg(kParameterFileFormat);
      break;
    case FileFault::kUnknownHeader:
      what = tr("未知的文件头“%1”").arg(error.token);
      break;
    case FileFault::kDuplicateHeader:
      what = tr("文件头“%1”重复（第 %2 行已有）").arg(error.token).arg(error.otherLine);
      break;
    case FileFault::kMalformedLine:
      what = tr("无法识别：应为“项目 寄存器 数值”");
      break;
    case FileFault::kUnknownMnemonic:
      what = tr("未知的项目“%1”").arg(error.token);
      break;
    case FileFault::kRegisterMismatch:
      what = tr("%1 的寄存器是 %2，文件中写的是“%3”")
                 .arg(error.item)
                 .arg(error.expected)
                 .arg(error.token);
      break;
    case FileFault::kBadWord:
      what = tr("%1 的数值“%2”不是数字").arg(error.item, error.token);
      break;
    case FileFault::kWordOutOf16Bits:
      what = tr("%1 的数值“%2”超出 16 位（0 到 65535，即 0x0000 到 0xFFFF）")
                 .arg(error.item, error.token);
      break;
    case FileFault::kWordOutOfLowByte:
      what = tr("%1 只保存低字节，数值“%2”超出 0 到 255").arg(error.item, error.token);
      break;
    case FileFault::kDuplicateRegister:
      what = tr("%1 重复（第 %2 行已有）").arg(error.item).arg(error.otherLine);
      break;
    case FileFault::kTextAfterEnd:
      what = tr("“end”之后还有内容");
      break;
    case FileFault::kTruncated:
      what = tr("文件在此结束，没有“end”行：文件不完整");
      break;
    case FileFault::kMissingRegisters:
      what = tr("缺少这些项目：%1").arg(error.missing.join(QStringLiteral(", ")));
      break;
  }
  // `what` goes in last, so percent signs it quotes from the file are not replaced.
  return tr("第 %1 行：%2").arg(error.line).arg(what);
}

}  // namespace panel::tools
