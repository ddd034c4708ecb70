/*
 * Turns link events and failed answer checks into Chinese text for the operator. Describe gives
 * the monitor line: DescribeEvent words the event, calling CheckText where an answer was refused,
 * and Modbus TCP frames get their header in front. WriteOutcome gives the status line and stays
 * empty for events that end no write. Both name the written register through WrittenItem. Nothing
 * is stored, so the calls may come in any order.
 */
#include "session/line_texts.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>

#include "link/controller_link.h"
#include "link/wire_format.h"
#include "link/register_map.h"
#include "text_forms/text_forms.h"
#include "values/parameter_tables.h"
#include "values/register_text.h"

namespace panel::session {

namespace {

using link::AnswerFault;
using link::LinkEventKind;
using link::NotSentReason;

QString FromView(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Hex2(std::uint8_t value) {
  // Padded with zeros to two digits, so 10 becomes "0A".
  return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString Hex4(std::uint16_t value) {
  return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString BlockText(std::uint8_t block) {
  // Checked before the table is indexed, so a block number past its end gives a question mark
  // instead of an out-of-range read.
  if (block >= link::kPollBlocks.size()) {
    return LineTexts::tr("块 ?");
  }
  const link::PollBlock poll = link::kPollBlocks[block];
  // The last register is inclusive, hence the minus one: a block with start 20 and count 20 reads
  // 20–39.
  return LineTexts::tr("块 %1（寄存器 %2–%3）")
      .arg(block)
      .arg(poll.start)
      .arg(poll.start + poll.count - 1);
}

QString NotSentText(NotSentReason reason) {
  switch (reason) {
    case NotSentReason::kCommunicationOff:
      return LineTexts::tr("通讯未开启");
    case NotSentReason::kPortClosed:
      return LineTexts::tr("串口未打开");
    case NotSentReason::kStationInvalid:
      return LineTexts::tr("站号无效，应为 1–247");
    case NotSentReason::kQueueFull:
      return LineTexts::tr("等待发送的写入过多");
    case NotSentReason::kLineReset:
      return LineTexts::tr("串口已关闭");
    case NotSentReason::kExpired:
      return LineTexts::tr("等待线路的时间过长");
    case NotSentReason::kNone:
      break;
  }
  // Reached for kNone, which has no text. The switch has no default, so a compiler that warns
  // about unhandled enumerators can point out a new reason.
  return {};
}

}  // namespace

// Each fault reads just the fields of `check` that belong to it. `length` matters only for
// kTooShort and kBadLength, so callers pass the size of the whole chunk.
QString LineTexts::CheckText(const link::AnswerCheck& check, qsizetype length) {
  switch (check.fault) {
    case AnswerFault::kTooShort:
      return LineTexts::tr("长度 %1 字节，读应答为 %2 字节").arg(length).arg(check.expectedLength);
    case AnswerFault::kBadCrc:
      return LineTexts::tr("CRC 应为 %1，收到 %2")
          .arg(Hex4(check.expectedCrc), Hex4(check.receivedCrc));
    case AnswerFault::kException:
      return LineTexts::tr("异常应答：功能码 %1，异常 %2（%3）")
          .arg(Hex2(check.function), Hex2(check.exceptionCode),
               LineTexts::ExceptionName(check.exceptionCode));
    case AnswerFault::kOtherStation:
      return LineTexts::tr("站 %1 的应答，不是所问的站").arg(check.station);
    case AnswerFault::kWrongFunction:
      return LineTexts::tr("功能码 %1，不是 03").arg(Hex2(check.function));
    case AnswerFault::kWrongByteCount:
      // A block is 20 registers of 2 bytes, hence 40.
      return LineTexts::tr("字节数不是 40");
    case AnswerFault::kNotTheEcho:
      return LineTexts::tr("不是写请求的回显");
    case AnswerFault::kEchoDiffers:
      // The echoed value is shown as a signed 16-bit number: 0xFFFF reads -1.
      return LineTexts::tr("回显的是寄存器 %1 = %2，不是所写的值")
          .arg(check.echoedRegister)
          .arg(static_cast<std::int16_t>(check.echoedValue));
    case AnswerFault::kWrongTransaction:
      return LineTexts::tr("事务号应为 %1，收到 %2")
          .arg(check.expectedTransactionId)
          .arg(check.transactionId);
    case AnswerFault::kBadProtocol:
      return LineTexts::tr("协议号 %1，不是 0").arg(check.protocolId);
    case AnswerFault::kBadLength:
      // The length field counts what follows it, so the six bytes before the unit identifier are
      // taken off: a full read answer of 49 bytes should announce 43. The cast keeps the
      // subtraction signed, so a chunk under six bytes would give a small negative number, not a
      // huge one.
      return LineTexts::tr("MBAP 长度字段为 %1，其后有 %2 字节（应当相等，且在 %3–%4 之间）")
          .arg(check.lengthField)
          .arg(length - static_cast<qsizetype>(link::kMbapUnitOffset))
          .arg(link::kMbapShortestLength)
          .arg(link::kMbapLongestLength);
    case AnswerFault::kNone:
      break;
  }
  return {};
}

namespace {

// The MBAP header at the head of a frame of Modbus TCP, in words.
QString MbapHeaderText(const QByteArray& bytes) {
  const std::optional<link::MbapHeader> header =
      link::ReadMbapHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                     static_cast<std::size_t>(bytes.size())));
  // The header is read only when all seven bytes are there; a shorter piece is described by its
  // size alone.
  if (!header) {
    return LineTexts::tr("MBAP 头不完整（%1 字节）").arg(bytes.size());
  }
  return LineTexts::tr("MBAP 事务号 %1，长度 %2，单元 %3")
      .arg(header->transactionId)
      .arg(header->length)
      .arg(header->unit);
}

}  // namespace

QString LineTexts::ExceptionName(std::uint8_t code) {
  switch (code) {
    case 0x01:
      return tr("非法功能");
    case 0x02:
      return tr("非法数据地址");
    case 0x03:
      return tr("非法数据值");
    case 0x04:
      return tr("从站设备故障");
    case 0x05:
      return tr("已确认，处理中");
    case 0x06:
      return tr("从站设备忙");
    case 0x08:
      return tr("存储奇偶校验错误");
    case 0x0A:
      return tr("网关路径不可用");
    case 0x0B:
      return tr("网关目标设备无响应");
    // Codes without a case of their own, such as 07 and 09, end here; the callers print the number
    // beside the name, so it is not lost.
    default:
      return tr("未知异常");
  }
}

QString LineTexts::WrittenItem(std::uint8_t reg, std::uint16_t value) {
  // For registers in the image the value plays no part: the register number alone indexes the map,
  // and this check keeps it in range.
  if (reg < link::kImageRegisterCount) {
    return FromView(link::kRegisterMap[reg].mnemonic);
  }
  if (reg == link::kProgramCommandRegister) {
    // The command register is named by what was written to it. A value that matches no command
    // falls through to the plain "#" and register number below.
    for (const values::ProgramCommand& command : values::kProgramCommands) {
      if (command.value == value) {
        return FromView(command.caption);
      }
    }
  }
  return QStringLiteral("#%1").arg(reg);
}

QString LineTexts::WrittenValue(std::uint8_t reg, std::uint16_t value, std::uint8_t dp) {
  const std::string text = values::WordText(reg, value, dp);
  // A register for which WordText gives nothing is shown as a signed whole number, without regard
  // to `dp`: 65531 reads -5.
  return text.empty() ? QString::number(static_cast<std::int16_t>(value))
                      : QString::fromStdString(text);
}

QString LineTexts::Describe(const LineRecord& record) {
  const QString meaning = DescribeEvent(record);
  // Events without bytes, such as a timeout, have no header to show even on a Modbus TCP line, so
  // they get the meaning alone.
  if (record.event.wire != link::WireKind::kMbap || record.bytes.isEmpty()) {
    return meaning;
  }
  return QStringLiteral("%1 | %2").arg(MbapHeaderText(record.bytes), meaning);
}

QString LineTexts::DescribeEvent(const LineRecord& record) {
  const link::LinkEvent& event = record.event;
  // Built for every event but used only in the write cases; in the others `reg` and `value` do not
  // reach the text. The value is the raw signed word, without decimal point, unlike the status
  // line's.
  const QString written = tr("%1（寄存器 %2）= %3")
                              .arg(WrittenItem(event.reg, event.value))
                              .arg(event.reg)
                              .arg(static_cast<std::int16_t>(event.value));
  switch (event.kind) {
    case LinkEventKind::kReadRequest: {
      const QString text = tr("读请求：站 %1，%2").arg(event.station).arg(BlockText(event.block));
      // A request the port did not take is still described in full, with the failure added, so the
      // monitor shows what would have been sent.
      return event.portTookFrame ? text : tr("%1；未发送：串口未打开").arg(text);
    }
    case LinkEventKind::kWriteRequest: {
      const QString text = tr("写请求：站 %1，%2").arg(event.station).arg(written);
      return event.portTookFrame ? text : tr("%1；未发送：串口未打开").arg(text);
    }
    case LinkEventKind::kAnswer:
      return tr("块 %1 的应答，校验正确，已解码").arg(event.block);
    case LinkEventKind::kCheckFailed:
      // The size comes from the record's own bytes, because the span inside the event was cleared
      // when the record was made and would give 0.
      return tr("校验失败：%1").arg(CheckText(event.check, record.bytes.size()));
    case LinkEventKind::kEcho:
      return tr("写回显：%1，已写入").arg(written);
    case LinkEventKind::kWriteRefused:
      return tr("写被拒绝：%1；%2").arg(written, CheckText(event.check, record.bytes.size()));
    case LinkEventKind::kNotTheEcho:
      return tr("等待写回显时收到：%1").arg(CheckText(event.check, record.bytes.size()));
    case LinkEventKind::kEchoDiffers:
      return tr("回显与所写的不同：%1；%2").arg(written, CheckText(event.check, record.bytes.size()));
    case LinkEventKind::kTickWithoutAnswer:
      return tr("无应答：块 %1 的读请求在一个周期内没有应答").arg(event.block);
    case LinkEventKind::kLostInNoise:
      return tr("应答淹没在噪声中：块 %1 的读请求后线路一直没有静下来，重新请求").arg(event.block);
    case LinkEventKind::kReadTimedOut:
      // Converted to seconds as a double so that a fraction survives: 1500 ms would read 1.5,
      // where whole seconds would give 1.
      return tr("应答超时：块 %1 的读请求 %2 s 内没有应答")
          .arg(event.block)
          .arg(std::chrono::duration<double>(link::kResponseTimeout).count());
    case LinkEventKind::kEchoGivenUp:
      return tr("写无回显，不再等待：%1").arg(written);
    case LinkEventKind::kLateAnswer:
      return tr("迟到的应答（请求后 %1 ms），已丢弃：块 %2 的读请求已超时")
          .arg(event.late.count())
          .arg(event.block);
    case LinkEventKind::kUnsolicited:
      return tr("没有未完成的请求时收到的字节，已丢弃");
    case LinkEventKind::kNotSent:
      // One event kind serves reads and writes; only a write names its register and value.
      return event.write ? tr("写请求未发送：%1；%2").arg(written, NotSentText(event.reason))
                         : tr("读请求未发送：%1").arg(NotSentText(event.reason));
    case LinkEventKind::kHandOffDropped:
      return tr("窗口线程繁忙，丢弃了 %1 块共 %2 字节")
          .arg(event.droppedChunks)
          .arg(event.droppedBytes);
  }
  return {};
}

// The kinds that give a text here are those for which link::WriteOutcomeOf reports an outcome, so
// a change to one needs the same change to the other. `dp` has to suit the written register, as
// its value is formatted with it.
QString LineTexts::WriteOutcome(const link::LinkEvent& event, std::uint8_t dp) {
  const QString item = WrittenItem(event.reg, event.value);
  // A program command is named by its caption; a parameter with its value.
  const QString what = event.reg == link::kProgramCommandRegister
                           ? item
                           : tr("%1 = %2").arg(item, WrittenValue(event.reg, event.value, dp));
  // Added only to the success text, to tell the operator that the value now in the controller is
  // not the one typed.
  const QString clamped =
      event.clamped
          ? tr("（输入值超出范围，已限制为 %1）").arg(WrittenValue(event.reg, event.value, dp))
          : QString();
  switch (event.kind) {
    case LinkEventKind::kEcho:
      return tr("已写入：%1%2").arg(what, clamped);
    case LinkEventKind::kWriteRefused:
      // The three texts are filled in by one call, so a percent sign inside an earlier one is not
      // taken for a place marker.
      return tr("被拒绝：%1，异常 %2（%3）")
          .arg(what, Hex2(event.check.exceptionCode), ExceptionName(event.check.exceptionCode));
    case LinkEventKind::kEchoGivenUp:
      return tr("无应答：%1 没有回显").arg(what);
    case LinkEventKind::kEchoDiffers:
      // The echoed value gets the register's own form only if the echo names the register written.
      // For another register it is a plain signed number, since `dp` was given for the written
      // one.
      return tr("未按所写写入：%1，控制器回显寄存器 %2 = %3")
          .arg(what)
          .arg(event.check.echoedRegister)
          .arg(event.check.echoedRegister == event.reg
                   ? WrittenValue(event.reg, event.check.echoedValue, dp)
                   : QString::number(static_cast<std::int16_t>(event.check.echoedValue)));
    case LinkEventKind::kWriteRequest:
      // A request that went out ends nothing yet, so the text is empty and the outcome comes with
      // a later event.
      return event.portTookFrame ? QString() : tr("未发送：%1（串口未打开）").arg(what);
    case LinkEventKind::kNotSent:
      return event.write ? tr("未发送：%1（%2）").arg(what, NotSentText(event.reason)) : QString();
    default:
      return {};
  }
}

}  // namespace panel::session
