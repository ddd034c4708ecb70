#include "tools/line_monitor/line_log.h"

#include <algorithm>
#include <cmath>

#include "session/line_texts.h"

namespace panel::tools {

namespace {

using link::AnswerFault;
using link::LinkEventKind;

bool IsRequest(LinkEventKind kind) {
  return kind == LinkEventKind::kReadRequest || kind == LinkEventKind::kWriteRequest;
}

bool IsChunk(const session::LineRecord& record) {
  switch (record.event.kind) {
    case LinkEventKind::kAnswer:
    case LinkEventKind::kCheckFailed:
    case LinkEventKind::kEcho:
    case LinkEventKind::kWriteRefused:
    case LinkEventKind::kEchoDiffers:
    case LinkEventKind::kNotTheEcho:
    case LinkEventKind::kLateAnswer:
    case LinkEventKind::kUnsolicited:
      return true;
    default:
      return false;
  }
}

bool IsFault(const link::LinkEvent& event) {
  switch (event.kind) {
    case LinkEventKind::kAnswer:
    case LinkEventKind::kEcho:
    case LinkEventKind::kReadRequest:
    case LinkEventKind::kWriteRequest:
      return !event.portTookFrame;
    default:
      return true;
  }
}

qint64 MicrosecondsBetween(const session::LineTime& from, const session::LineTime& to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to.steady - from.steady).count();
}

}  // namespace

void ResponseTimes::Add(qint64 microseconds) {
  const qint64 ms = std::max<qint64>(0, (microseconds + 500) / 1000);
  ++histogram[static_cast<std::size_t>(std::min<qint64>(ms, kResponseHistogramMs))];
  maxUs = count == 0 ? microseconds : std::max(maxUs, microseconds);
  ++count;
}

void ResponseTimes::Clear() {
  std::fill(histogram.begin(), histogram.end(), 0);
  count = 0;
  maxUs = 0;
}

std::optional<qint64> ResponseTimes::PercentileMs(double fraction) const {
  if (count == 0) {
    return std::nullopt;
  }
  // The smallest time that at least this many answers came within.
  const auto needed = static_cast<int>(std::ceil(fraction * count));
  int seen = 0;
  for (std::size_t ms = 0; ms < histogram.size(); ++ms) {
    seen += histogram[ms];
    if (seen >= std::max(needed, 1)) {
      return static_cast<qint64>(ms);
    }
  }
  return static_cast<qint64>(kResponseHistogramMs);
}

std::optional<qint64> ResponseTimes::MaxMs() const {
  if (count == 0) {
    return std::nullopt;
  }
  return (maxUs + 500) / 1000;
}

QString LineLog::Hex(const QByteArray& bytes, link::FramingKind framing) {
  const qsizetype shown = std::min<qsizetype>(bytes.size(), kMonitorHexLimit);
  const auto header = static_cast<qsizetype>(link::kMbapHeaderLength);
  QString hex;
  if (framing == link::FramingKind::kMbap && shown > header) {
    // The MBAP header apart from the PDU behind it.
    hex = QString::fromLatin1(bytes.first(header).toHex(' ').toUpper()) + QStringLiteral(" | ") +
          QString::fromLatin1(bytes.sliced(header, shown - header).toHex(' ').toUpper());
  } else {
    hex = QString::fromLatin1(bytes.first(shown).toHex(' ').toUpper());
  }
  if (shown < bytes.size()) {
    hex += QStringLiteral(" …");
  }
  return hex;
}

void LineLog::Add(const session::LineRecord& record) {
  Count(record);
  const LinkEventKind kind = record.event.kind;
  MonitorLine line;
  line.direction = IsRequest(kind)   ? LineDirection::kSent
                   : IsChunk(record) ? LineDirection::kReceived
                                     : LineDirection::kNote;
  line.hex = Hex(record.bytes, record.event.framing);
  line.length = record.bytes.size();
  line.meaning = session::LineTexts::Describe(record);
  line.fault = IsFault(record.event);
  Append(std::move(line), record.at);
}

void LineLog::Append(MonitorLine line, const session::LineTime& at) {
  line.wallMs = at.wallMs;
  line.sincePreviousUs = previousAt ? MicrosecondsBetween(*previousAt, at) : -1;
  previousAt = at;
  fresh.push_back(std::move(line));
  if (fresh.size() > kMonitorLineLimit) {
    fresh.pop_front();
    ++droppedUnseen;
  }
}

void LineLog::Count(const session::LineRecord& record) {
  const link::LinkEvent& event = record.event;
  bool answered = false;  // a chunk that ends the request's wait: its response time counts
  switch (event.kind) {
    case LinkEventKind::kReadRequest:
    case LinkEventKind::kWriteRequest:
      if (!event.portTookFrame) {
        ++counters.notSent;
        requestAt.reset();
        return;
      }
      ++(event.kind == LinkEventKind::kReadRequest ? counters.requests : counters.writes);
      requestAt = record.at;
      return;
    case LinkEventKind::kAnswer:
      ++counters.goodAnswers;
      answered = true;
      break;
    case LinkEventKind::kCheckFailed:
      switch (event.check.fault) {
        case AnswerFault::kTooShort:
          ++counters.failedTooShort;
          break;
        case AnswerFault::kBadCrc:
          ++counters.failedCrc;
          break;
        case AnswerFault::kOtherStation:
          ++counters.failedOtherStation;
          break;
        case AnswerFault::kException:
          ++counters.exceptionReplies;
          answered = true;
          break;
        default:
          ++counters.failedHeader;
          break;
      }
      break;
    case LinkEventKind::kEcho:
      ++counters.echoes;
      answered = true;
      break;
    case LinkEventKind::kWriteRefused:
      ++counters.exceptionReplies;
      answered = true;
      break;
    case LinkEventKind::kEchoDiffers:
      ++counters.echoesDiffering;
      answered = true;
      break;
    case LinkEventKind::kNotTheEcho:
      ++counters.notTheEcho;
      return;
    case LinkEventKind::kTickWithoutAnswer:
      ++counters.ticksWithoutAnswer;
      return;
    case LinkEventKind::kLostInNoise:
      ++counters.lostInNoise;
      break;
    case LinkEventKind::kReadTimedOut:
      ++counters.readTimeouts;
      break;
    case LinkEventKind::kEchoGivenUp:
      ++counters.echoTimeouts;
      break;
    case LinkEventKind::kLateAnswer:
      ++counters.lateAnswers;
      return;
    case LinkEventKind::kUnsolicited:
      ++counters.unsolicited;
      return;
    case LinkEventKind::kNotSent:
      ++counters.notSent;
      return;
    case LinkEventKind::kHandOffDropped:
      counters.droppedChunks += static_cast<int>(event.droppedChunks);
      counters.droppedBytes += event.droppedBytes;
      return;
  }
  if (answered && requestAt) {
    responses.Add(MicrosecondsBetween(*requestAt, record.at));
  }
  requestAt.reset();
}

void LineLog::ResetCounters() {
  counters = {};
  responses.Clear();
  requestAt.reset();
}

std::vector<MonitorLine> LineLog::TakeNewLines() {
  std::vector<MonitorLine> lines(std::make_move_iterator(fresh.begin()),
                                 std::make_move_iterator(fresh.end()));
  fresh.clear();
  return lines;
}

}  // namespace panel::tools
