#include "tools/line_monitor/line_log.h"

#include <algorithm>
#include <cmath>

#include "link/register_map.h"
#include "values/parameter_tables.h"

namespace panel::tools {

namespace {

using link::LinkEventKind;

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Hex4(std::uint16_t value) {
  return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// What a written register is called: its mnemonic, or the program command
// a value of the command register stands for.
QString WrittenItem(std::uint8_t reg, std::uint16_t value) {
  if (reg < link::kImageRegisterCount) {
    return FromView(link::kRegisterMap[reg].mnemonic);
  }
  if (reg == link::kProgramCommandRegister) {
    for (const values::ProgramCommand& command : values::kProgramCommands) {
      if (command.value == value) {
        return FromView(command.caption);
      }
    }
  }
  return QStringLiteral("#%1").arg(reg);
}

bool IsChunk(LinkEventKind kind) {
  return kind == LinkEventKind::kAnswer || kind == LinkEventKind::kCheckFailed ||
         kind == LinkEventKind::kEcho;
}

bool IsRequest(LinkEventKind kind) {
  return kind == LinkEventKind::kReadRequest || kind == LinkEventKind::kWriteRequest;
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

QString LineLog::Hex(const QByteArray& bytes) {
  const qsizetype shown = std::min<qsizetype>(bytes.size(), kMonitorHexLimit);
  QString hex = QString::fromLatin1(bytes.first(shown).toHex(' ').toUpper());
  if (shown < bytes.size()) {
    hex += QStringLiteral(" …");
  }
  return hex;
}

QString LineLog::Describe(const session::LineRecord& record) {
  const link::LinkEvent& event = record.event;
  switch (event.kind) {
    case LinkEventKind::kReadRequest: {
      QString text;
      if (event.block < link::kPollBlocks.size()) {
        const link::PollBlock block = link::kPollBlocks[event.block];
        text = tr("读请求：站 %1，块 %2（寄存器 %3–%4）")
                   .arg(event.station)
                   .arg(event.block)
                   .arg(block.start)
                   .arg(block.start + block.count - 1);
      } else {
        text = tr("读请求：站 %1").arg(event.station);
      }
      return event.portTookFrame ? text : tr("%1；未发送：串口未打开").arg(text);
    }
    case LinkEventKind::kWriteRequest: {
      const QString text = tr("写请求：站 %1，%2（寄存器 %3）= %4")
                               .arg(event.station)
                               .arg(WrittenItem(event.reg, event.value))
                               .arg(event.reg)
                               .arg(static_cast<std::int16_t>(event.value));
      return event.portTookFrame ? text : tr("%1；未发送：串口未打开").arg(text);
    }
    case LinkEventKind::kAnswer:
      return tr("块 %1 的应答，校验正确，已解码").arg(event.block);
    case LinkEventKind::kCheckFailed:
      switch (event.check.fault) {
        case link::AnswerFault::kTooShort:
          return tr("校验失败：长度 %1 字节，读应答为 %2 字节")
              .arg(record.bytes.size())
              .arg(link::kReadResponseLength);
        case link::AnswerFault::kBadCrc:
          return tr("校验失败：CRC 应为 %1，收到 %2")
              .arg(Hex4(event.check.expectedCrc), Hex4(event.check.receivedCrc));
        case link::AnswerFault::kNone:
          break;
      }
      return tr("校验失败");
    case LinkEventKind::kEcho:
      return tr("写回显：%1（寄存器 %2）= %3")
          .arg(WrittenItem(event.reg, event.value))
          .arg(event.reg)
          .arg(static_cast<std::int16_t>(event.value));
    case LinkEventKind::kTickWithoutAnswer:
      return tr("无应答：块 %1 的读请求在一个周期内没有应答").arg(event.block);
    case LinkEventKind::kEchoGivenUp:
      return tr("写无回显，不再等待：%1（寄存器 %2）")
          .arg(WrittenItem(event.reg, event.value))
          .arg(event.reg);
  }
  return {};
}

void LineLog::Add(const session::LineRecord& record) {
  Count(record);
  const LinkEventKind kind = record.event.kind;
  MonitorLine line;
  line.direction = IsRequest(kind) ? LineDirection::kSent
                   : IsChunk(kind) ? LineDirection::kReceived
                                   : LineDirection::kNote;
  line.hex = Hex(record.bytes);
  line.length = record.bytes.size();
  line.meaning = Describe(record);
  line.fault = kind == LinkEventKind::kCheckFailed || kind == LinkEventKind::kTickWithoutAnswer ||
               kind == LinkEventKind::kEchoGivenUp || !record.event.portTookFrame;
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
      break;
    case LinkEventKind::kCheckFailed:
      ++(event.check.fault == link::AnswerFault::kTooShort ? counters.failedTooShort
                                                           : counters.failedCrc);
      return;  // noise or a spoilt answer: no response time
    case LinkEventKind::kEcho:
      ++counters.echoes;
      break;
    case LinkEventKind::kTickWithoutAnswer:
      ++counters.ticksWithoutAnswer;
      return;
    case LinkEventKind::kEchoGivenUp:
      ++counters.echoTimeouts;
      requestAt.reset();
      return;
  }
  if (requestAt) {
    responses.Add(MicrosecondsBetween(*requestAt, record.at));
    requestAt.reset();
  }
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
