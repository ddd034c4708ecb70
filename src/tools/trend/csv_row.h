// The recording's file form (RFC 4180): a header row, then one row per
// fresh decode of block 0, every line ending in CRLF. Columns: the local
// time in ISO 8601 with its offset from UTC, the seconds since the
// recording started, one column per series in its display scale with "."
// as the decimal point whatever the locale, the error code and the status
// word. A value the panel does not know at that moment is an empty field.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/trend/trend_sampler.h"

namespace panel::tools {

inline constexpr std::string_view kCsvLineEnd = "\r\n";

// One field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// The header row for these series registers, line end included.
std::string CsvHeader(std::span<const std::uint8_t> registers);

// "2026-12-15T14:03:05.123+01:00": local time with its UTC offset.
std::string IsoLocalTime(qint64 wallMs);

// The row for a fresh decode of block 0 at `at`, for a recording that
// started at `startedAt`, with the readings as `sampler` holds them.
std::string CsvRow(const session::LineTime& at, std::chrono::steady_clock::time_point startedAt,
                   std::span<const std::uint8_t> registers, const TrendSampler& sampler);

}  // namespace panel::tools
