// The line monitor's record of the line: every request, chunk, missing
// answer and given-up echo as a line a technician can read (time, gap,
// direction, bytes, meaning), the counters since opening or reset, and the
// response times. No widgets: the monitor window shows what this keeps.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "bus/line_health.h"
#include "session/panel_session.h"

namespace panel::tools {

// The list keeps the last this many lines.
inline constexpr std::size_t kMonitorLineLimit = 10000;
// A chunk's bytes are written out up to this many, then its length.
inline constexpr std::size_t kMonitorHexLimit = 64;
// A chunk ends after this much line silence: part of every response time.
inline constexpr qint64 kChunkSilenceUs = 100'000;

enum class LineDirection : std::uint8_t { kSent, kReceived, kNote };

struct MonitorLine {
  qint64 wallMs = 0;           // wall clock, for people
  qint64 sincePreviousUs = 0;  // since the line before, by the steady clock; -1 for the first
  LineDirection direction = LineDirection::kNote;
  QString hex;  // the bytes, cut at kMonitorHexLimit
  qsizetype length = 0;
  QString meaning;
  bool fault = false;  // shown marked: a failed check, a missing answer, an echo given up
};

// The counters and response times are the line's health, counted as the
// gateway counts its lines.
using LineCounters = bus::HealthCounters;
using bus::ResponseTimes;

class LineLog {
  Q_DECLARE_TR_FUNCTIONS(LineLog)

 public:
  // Takes one record of the session's line activity.
  void Add(const session::LineRecord& record);
  // Counters and response times start again; the lines stay.
  void ResetCounters();

  // The lines added since the last call, in order; at most the line limit.
  std::vector<MonitorLine> TakeNewLines();
  // Lines that were added but fell off before they were taken.
  qint64 LinesDroppedUnseen() const { return droppedUnseen; }

  const LineCounters& Counters() const { return health.Counters(); }
  const ResponseTimes& Responses() const { return health.Responses(); }
  const bus::LineHealth& Health() const { return health; }
  // The line came back after it was lost.
  void LineBack() { health.LineBack(); }

  // The bytes in hex, cut at kMonitorHexLimit; an MBAP header set apart
  // from the PDU behind it by " | ".
  static QString Hex(const QByteArray& bytes, link::WireKind framing = link::WireKind::kRtu);

 private:
  void Append(MonitorLine line, const session::LineTime& at);

  std::deque<MonitorLine> fresh;
  qint64 droppedUnseen = 0;
  std::optional<session::LineTime> previousAt;
  bus::LineHealth health;
};

}  // namespace panel::tools
