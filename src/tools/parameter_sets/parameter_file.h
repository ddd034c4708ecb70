// A parameter set on disk: plain UTF-8 text a person can read and diff. A
// header (format version, program, date and time, station, port), then one
// line per register of the map: the item, its register, the raw 16-bit word
// and the value as the panel shows it at the DP of that moment. The raw word
// is what a restore writes back, so neither the DP nor the locale can change
// a value on the way back; the shown text is for people and never read.
//
//   format: 1
//   program: RQ_Modbus 1.0.0
//   saved: 2026-12-15T10:31:07+01:00
//   station: 1
//   port: /dev/ttyUSB0, 9600 bit/s, 8_N_2
//
//   # item   reg  word    shown (DP 1)
//   PV         0  0x00FA  25.0
//   SP         1  0x03E8  100.0
//   ...
//   end
//
// Blank lines and lines starting with "#" are comments. The register lines
// may come in any order; each register of the map must be there once, and
// the "end" line shows the file was not cut short.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <variant>

#include "link/register_map.h"

namespace panel::tools {

inline constexpr int kParameterFileFormat = 1;
// A parameter file is about 2 KB; anything far larger is no parameter file.
inline constexpr qsizetype kParameterFileLimit = 64 * 1024;

using RegisterWords = std::array<std::uint16_t, link::kImageRegisterCount>;

struct ParameterFileHeader {
  int format = kParameterFileFormat;
  QString program;  // "RQ_Modbus 1.0.0"
  QString saved;    // ISO 8601 with the offset from UTC
  QString station;
  QString port;  // "/dev/ttyUSB0, 9600 bit/s, 8_N_2"
  friend bool operator==(const ParameterFileHeader&, const ParameterFileHeader&) = default;
};

struct ParameterSet {
  ParameterFileHeader header;
  RegisterWords words{};
  std::uint8_t Dp() const { return static_cast<std::uint8_t>(words[link::kDpRegister] & 0xFFU); }
};

// The raw word as the file writes it: "0x03E8".
QString WordText(std::uint16_t word);
// A register's word as the panel shows it at DP `dp`: a list's name
// ("K1", "HERT"), a scaled number ("100.0"), or the plain number.
QString ShownText(std::uint8_t reg, std::uint16_t word, std::uint8_t dp);

// The file's text; the shown values follow the DP in the set's own words.
QByteArray FormatParameterFile(const ParameterSet& set);

// Why a file was refused. Nothing of a refused file is ever written.
enum class FileFault : std::uint8_t {
  kNone,
  kTooLarge,           // larger than kParameterFileLimit
  kNotText,            // a NUL, another control byte, or bytes that are not UTF-8
  kEmpty,              // no line but comments and blanks
  kNoFormatLine,       // the first line is not "format: N"
  kUnknownFormat,      // token: the version given
  kUnknownHeader,      // token: the key
  kDuplicateHeader,    // token: the key; otherLine: where it was first
  kMalformedLine,      // neither a header, a register line, nor "end"
  kUnknownMnemonic,    // token: the item
  kRegisterMismatch,   // token: the register given; item, expected: the item's own
  kBadWord,            // token: a word that is no number
  kWordOutOf16Bits,    // token: a number beyond 0 to 65535
  kWordOutOfLowByte,   // token: the word; item: a register that keeps only its low byte
  kDuplicateRegister,  // item; otherLine: where it was first
  kTextAfterEnd,       // a line after "end"
  kTruncated,          // the file ends without its "end" line
  kMissingRegisters,   // missing: the items without a line
};

struct FileError {
  FileFault fault = FileFault::kNone;
  int line = 0;  // counted from 1; 0 for the file as a whole
  QString token;
  QString item;
  int expected = 0;
  int otherLine = 0;
  QStringList missing;
};

using ParseResult = std::variant<ParameterSet, FileError>;
ParseResult ParseParameterFile(const QByteArray& bytes);

// What is wrong with a file, in one line naming the line, for the window.
class ParameterFileTexts {
  Q_DECLARE_TR_FUNCTIONS(ParameterFileTexts)

 public:
  static QString Describe(const FileError& error);
};

}  // namespace panel::tools
