/*
 * Turns each record of line activity into a monitor line and hands the finished lines on in
 * batches. Add feeds the health counters first, then classes the record and passes it to Append,
 * which works out the gap and queues the line until TakeNewLines empties the queue. Counters and
 * queue are independent: resetting or emptying one leaves the other alone.
 */
#include "tools/line_monitor/line_log.h"

#include <algorithm>

#include "session/line_texts.h"

namespace panel::tools {

namespace {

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

// A request, answer or echo is marked only when portTookFrame is false. Every other kind counts as
// a fault by default, so a new event kind shows marked until it is listed here.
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

// Taken from the steady clock, so setting the wall clock cannot make a gap jump or turn negative.
qint64 MicrosecondsBetween(const session::LineTime& from, const session::LineTime& to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to.steady - from.steady).count();
}

}  // namespace

QString LineLog::Hex(const QByteArray& bytes, link::WireKind framing) {
  const qsizetype shown = std::min<qsizetype>(bytes.size(), kMonitorHexLimit);
  const auto header = static_cast<qsizetype>(link::kMbapHeaderLength);
  QString hex;
  if (framing == link::WireKind::kMbap && shown > header) {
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
  health.Observe(record.event, record.at.steady);
  const LinkEventKind kind = record.event.kind;
  MonitorLine line;
  line.direction = IsRequest(kind)   ? LineDirection::kSent
                   : IsChunk(record) ? LineDirection::kReceived
                                     : LineDirection::kNote;
  line.hex = Hex(record.bytes, record.event.wire);
  line.length = record.bytes.size();
  line.meaning = session::LineTexts::Describe(record);
  line.fault = IsFault(record.event);
  Append(std::move(line), record.at);
}

void LineLog::Append(MonitorLine line, const session::LineTime& at) {
  line.wallMs = at.wallMs;
  // previousAt outlives TakeNewLines and ResetCounters, so -1 marks only the very first line of
  // the log.
  line.sincePreviousUs = previousAt ? MicrosecondsBetween(*previousAt, at) : -1;
  previousAt = at;
  fresh.push_back(std::move(line));
  // Lines pile up here while the window is paused: the 10,001st waiting line pushes out the
  // oldest.
  if (fresh.size() > kMonitorLineLimit) {
    fresh.pop_front();
    ++droppedUnseen;
  }
}

void LineLog::ResetCounters() {
  health.Reset();
}

std::vector<MonitorLine> LineLog::TakeNewLines() {
  std::vector<MonitorLine> lines(std::make_move_iterator(fresh.begin()),
                                 std::make_move_iterator(fresh.end()));
  // The moves leave hollow lines behind, which must not be handed out again.
  fresh.clear();
  return lines;
}

}  // namespace panel::tools
