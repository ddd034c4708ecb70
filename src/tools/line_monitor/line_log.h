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

#include "session/panel_session.h"

namespace panel::tools {

// The list keeps the last this many lines.
inline constexpr std::size_t kMonitorLineLimit = 10000;
// A chunk's bytes are written out up to this many, then its length.
inline constexpr std::size_t kMonitorHexLimit = 64;
// A chunk ends after this much line silence: part of every response time.
inline constexpr qint64 kChunkSilenceUs = 100'000;
// Response times are counted in 1 ms steps up to this bound.
inline constexpr std::size_t kResponseHistogramMs = 10'000;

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

struct LineCounters {
  int requests = 0;  // read requests handed to the port
  int writes = 0;    // write requests handed to the port
  int notSent = 0;   // requests that did not go out (port closed, switch off, station)
  int goodAnswers = 0;
  // Read answers that failed the check, by cause.
  int failedTooShort = 0;
  int failedCrc = 0;
  int failedOtherStation = 0;
  int failedHeader = 0;      // another function, or not 40 bytes
  int lostInNoise = 0;       // bytes kept coming and no chunk ended
  int exceptionReplies = 0;  // to reads and writes
  int ticksWithoutAnswer = 0;
  int readTimeouts = 0;
  int echoes = 0;
  int echoTimeouts = 0;
  int echoesDiffering = 0;  // a write answered with an echo of another value
  int notTheEcho = 0;
  int lateAnswers = 0;
  int unsolicited = 0;
  int droppedChunks = 0;  // before the window thread took them
  qint64 droppedBytes = 0;
  int FailedChecks() const {
    return failedTooShort + failedCrc + failedOtherStation + failedHeader + lostInNoise;
  }
};

// Response times: the frame handed to the port to its answer's chunk on the
// window thread, in whole milliseconds.
class ResponseTimes {
 public:
  void Add(qint64 microseconds);
  void Clear();
  int Count() const { return count; }
  // The time that `fraction` (0.5, 0.95) of the answers came within, in ms.
  std::optional<qint64> PercentileMs(double fraction) const;
  std::optional<qint64> MaxMs() const;

 private:
  std::vector<int> histogram = std::vector<int>(kResponseHistogramMs + 1, 0);
  int count = 0;
  qint64 maxUs = 0;
};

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

  const LineCounters& Counters() const { return counters; }
  const ResponseTimes& Responses() const { return responses; }

  // The bytes in hex, cut at kMonitorHexLimit; an MBAP header set apart
  // from the PDU behind it by " | ".
  static QString Hex(const QByteArray& bytes, link::FramingKind framing = link::FramingKind::kRtu);

 private:
  void Append(MonitorLine line, const session::LineTime& at);
  void Count(const session::LineRecord& record);

  std::deque<MonitorLine> fresh;
  qint64 droppedUnseen = 0;
  std::optional<session::LineTime> previousAt;
  // The last request handed to the port whose answer has not come yet.
  std::optional<session::LineTime> requestAt;
  LineCounters counters;
  ResponseTimes responses;
};

}  // namespace panel::tools
