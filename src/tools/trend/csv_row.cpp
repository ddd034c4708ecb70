/*
 * Builds the text of the recording's CSV file without touching the file itself. CsvHeader and
 * CsvRow walk their register list in the order given, so the columns line up only when the caller
 * passes both the same list. CsvRow reads the sampler's latest readings, so registers outside the
 * block just decoded go in as they were last decoded.
 */
#include "tools/trend/csv_row.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>

#include "tools/trend/trend_series.h"

namespace panel::tools {

namespace {

constexpr std::string_view kTimeColumn = "time";
constexpr std::string_view kElapsedColumn = "elapsed_s";
constexpr std::string_view kErrorColumn = "error";
constexpr std::string_view kStatusColumn = "status";
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;

std::string Text(std::string_view text) {
  return std::string(text);
}

// Milliseconds as seconds with three decimals, in whole numbers.
std::string SecondsText(qint64 ms) {
  // The sign is written apart because whole-number division loses it below one second: -500 ms
  // splits into 0 and 500 and is printed as "-0.500".
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "",
                static_cast<long long>(std::llabs(ms) / 1000),
                static_cast<long long>(std::llabs(ms) % 1000));
  return text;
}

}  // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return Text(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') {
      quoted += '"';
    }
    quoted += c;
  }
  return quoted + '"';
}

std::string CsvHeader(std::span<const std::uint8_t> registers) {
  std::string header = CsvField(kTimeColumn) + ',' + CsvField(kElapsedColumn);
  for (const std::uint8_t reg : registers) {
    header += ',' + CsvField(link::kRegisterMap[reg].mnemonic);
  }
  header += ',' + CsvField(kErrorColumn) + ',' + CsvField(kStatusColumn);
  return header + Text(kCsvLineEnd);
}

std::string IsoLocalTime(qint64 wallMs) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(wallMs);
  const int offsetMinutes = local.offsetFromUtc() / kSecondsPerMinute;
  // Split as a magnitude so the minutes carry no sign of their own: -12600 s is -210 minutes,
  // written "-03:30".
  const int magnitude = std::abs(offsetMinutes);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                magnitude / kMinutesPerHour, magnitude % kMinutesPerHour);
  // The format's digits are the same in every locale.
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + offset;
}

std::string CsvRow(const session::LineTime& at, std::chrono::steady_clock::time_point startedAt,
                   std::span<const std::uint8_t> registers, const TrendSampler& sampler) {
  // Taken from the steady clock, so setting the system's wall clock during a recording does not
  // make this column jump.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at.steady - startedAt);
  std::string row = IsoLocalTime(at.wallMs) + ',' + SecondsText(elapsed.count());
  for (const std::uint8_t reg : registers) {
    const RegisterReading& reading = sampler.Latest(reg);
    // The comma goes in before the check, so an unknown value still holds its column.
    row += ',';
    if (reading.known) {
      row += DecimalText(reading.raw, link::kRegisterMap[reg].scale, reading.dp);
    }
  }
  const RegisterReading& status = sampler.Latest(link::kStatusRegister);
  row += ',';
  if (status.known) {
    const auto word = static_cast<std::uint16_t>(status.raw);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(word));
    row += CsvField(link::ErrorCodeText(word)) + ',' + hex;
  } else {
    // With the comma above, this leaves both the error and the status field empty.
    row += ',';
  }
  return row + Text(kCsvLineEnd);
}

}  // namespace panel::tools
