#include "link/controller_link.h"

#include <algorithm>
#include <utility>

#include "text_forms/leading_integer.h"
#include "link/link_events.h"
#include "link/modbus_crc.h"
#include "link/request_frames.h"

namespace panel::link {
namespace {

constexpr std::uint8_t kLastBlock = kPollBlocks.size() - 1;
// A chunk still open this long on a serial line is no answer: 45 bytes
// take 94 ms at 4800 bit/s, and 100 ms of silence end them. On a line that
// cuts chunks at their frame length (a socket) an open chunk is a frame
// still on its way: a serial device server may pass an answer on in pieces
// over most of a second. It is waited for until the response time runs out.
constexpr std::chrono::milliseconds kNoisyChunk{400};
// A tick may fire a little early; it still counts as the tick a time runs
// out at.
constexpr std::chrono::milliseconds kClockSlack{20};
constexpr std::size_t kFirstRegisterByte = 3;

}  // namespace

ControllerLink::ControllerLink(SerialWriter& serial, LinkTiming timing)
    : serial(serial), timing(std::move(timing)) {}

void ControllerLink::LinkLampOff() {
  lampLit = false;
  ++lampOffs;
}

void ControllerLink::Report(const LinkEvent& event) const {
  for (const LinkObserver& observer : observers) {
    observer(event);
  }
}

void ControllerLink::ReportNotSent(NotSentReason reason, bool write, std::uint8_t reg,
                                   std::uint16_t value, bool clamped, std::uint64_t tag) const {
  Report({.kind = LinkEventKind::kNotSent,
          .block = flags.blockIndex,
          .reg = reg,
          .value = value,
          .write = write,
          .clamped = clamped,
          .reason = reason,
          .tag = tag});
}

bool ControllerLink::Holding() const {
  return unanswered.has_value() &&
         timing.now() - unanswered->sentAt < kLateAnswerWindow - kClockSlack;
}

bool ControllerLink::SendReadRequest(std::uint8_t start, std::uint8_t count) {
  if (!station) {
    // 0 would be a broadcast that every controller on the bus obeys.
    ReportNotSent(NotSentReason::kStationInvalid, false);
    return false;
  }
  const RequestFrame frame = BuildReadRequest(*station, start, count);
  const std::optional<std::uint16_t> lineTransactionId = serial.TakeTransactionId();
  const std::uint16_t transactionId =
      lineTransactionId ? *lineTransactionId : nextTransactionId++;
  const WireRequest wire = wireFormat->encode(frame, transactionId);
  const auto sentAt = timing.now();
  const bool took = serial.WriteBytes(wire.bytes.data(), static_cast<std::uint16_t>(wire.size));
  Report({.kind = LinkEventKind::kReadRequest,
          .bytes = wire.Bytes(),
          .wire = wireFormat->kind,
          .portTookFrame = took,
          .station = *station,
          .block = BlockStartingAt(start)});
  if (took) {
    outstanding = Transaction{Kind::kRead, frame, sentAt};
    outstanding->transactionId = transactionId;
  }
  timing.sleep(kReadRequestPause);
  return took;
}

bool ControllerLink::SendWriteRequest() {
  if (!station) {
    ReportNotSent(NotSentReason::kStationInvalid, true, pendingRegister, pendingValue,
                  pendingClamped, pendingTag);
    return false;
  }
  const RequestFrame frame = BuildWriteRequest(*station, pendingRegister, pendingValue);
  const std::optional<std::uint16_t> lineTransactionId = serial.TakeTransactionId();
  const std::uint16_t transactionId =
      lineTransactionId ? *lineTransactionId : nextTransactionId++;
  const WireRequest wire = wireFormat->encode(frame, transactionId);
  const auto sentAt = timing.now();
  const bool took = serial.WriteBytes(wire.bytes.data(), static_cast<std::uint16_t>(wire.size));
  // A frame the port refused is reported as such: not sent, port closed.
  Report({.kind = LinkEventKind::kWriteRequest,
          .bytes = wire.Bytes(),
          .wire = wireFormat->kind,
          .portTookFrame = took,
          .station = *station,
          .reg = pendingRegister,
          .value = pendingValue,
          .write = true,
          .clamped = pendingClamped,
          .tag = pendingTag});
  if (took) {
    outstanding = Transaction{Kind::kWrite, frame, sentAt, pendingClamped};
    outstanding->transactionId = transactionId;
    outstanding->tag = pendingTag;
    flags.writePending = true;
  }
  timing.sleep(kWriteRequestPause);
  return took;
}

bool ControllerLink::WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped) {
  return QueueWrite(reg, value, clamped, 0);
}

bool ControllerLink::QueueWrite(std::uint8_t reg, std::uint16_t value, bool clamped,
                                std::uint64_t tag) {
  pendingRegister = reg;
  pendingValue = value;
  pendingClamped = clamped;
  pendingTag = tag;
  if (!communicationOn) {
    ReportNotSent(NotSentReason::kCommunicationOff, true, reg, value, clamped, tag);
    return false;
  }
  if (!station) {
    ReportNotSent(NotSentReason::kStationInvalid, true, reg, value, clamped, tag);
    return false;
  }
  if (writeQueue.size() >= kWriteQueueLimit) {
    ReportNotSent(NotSentReason::kQueueFull, true, reg, value, clamped, tag);
    return false;
  }
  writeQueue.push_back({reg, value, clamped, tag});
  SendNextWriteIfFree();
  return true;
}

bool ControllerLink::DropQueuedWrite(std::uint64_t tag, NotSentReason reason) {
  const auto queued = std::find_if(writeQueue.begin(), writeQueue.end(),
                                   [tag](const QueuedWrite& write) { return write.tag == tag; });
  if (queued == writeQueue.end()) {
    return false;
  }
  const QueuedWrite dropped = *queued;
  writeQueue.erase(queued);
  ReportNotSent(reason, true, dropped.reg, dropped.value, dropped.clamped, dropped.tag);
  return true;
}

bool ControllerLink::FrameArriving() const {
  return serial.CutsFramesByLength() && serial.ChunkOpenSince().has_value();
}

void ControllerLink::SendNextWriteIfFree() {
  while (!outstanding && !Holding() && !FrameArriving() && serial.LineFree() &&
         !writeQueue.empty()) {
    if (!communicationOn) {
      DropQueuedWrites(NotSentReason::kCommunicationOff);
      return;
    }
    const QueuedWrite next = writeQueue.front();
    writeQueue.pop_front();
    pendingRegister = next.reg;
    pendingValue = next.value;
    pendingClamped = next.clamped;
    pendingTag = next.tag;
    if (!SendWriteRequest() && station) {
      // The port is closed: the writes behind it cannot go either.
      DropQueuedWrites(NotSentReason::kPortClosed);
    }
  }
}

void ControllerLink::DropQueuedWrites(NotSentReason reason) {
  while (!writeQueue.empty()) {
    const QueuedWrite dropped = writeQueue.front();
    writeQueue.pop_front();
    ReportNotSent(reason, true, dropped.reg, dropped.value, dropped.clamped, dropped.tag);
  }
}

void ControllerLink::ResetLine() {
  if (outstanding && outstanding->kind == Kind::kWrite) {
    Report({.kind = LinkEventKind::kEchoGivenUp,
            .station = outstanding->request[kRequestStation],
            .reg = outstanding->request[kRequestAddressLow],
            .value = static_cast<std::uint16_t>(outstanding->request[kRequestValueHigh] << 8 |
                                                outstanding->request[kRequestValueLow]),
            .write = true,
            .clamped = outstanding->clamped,
            .tag = outstanding->tag});
  }
  outstanding.reset();
  unanswered.reset();
  flags.writePending = false;
  DropQueuedWrites(NotSentReason::kLineReset);
}

std::optional<NoiseNotice> ControllerLink::NoiseWatch() const {
  if (!outstanding || outstanding->kind != Kind::kRead || serial.CutsFramesByLength()) {
    return std::nullopt;
  }
  const auto openSince = serial.ChunkOpenSince();
  if (!openSince) {
    return std::nullopt;
  }
  return NoiseNotice{*openSince + kNoisyChunk};
}

bool ControllerLink::GiveUpInNoise(std::chrono::steady_clock::time_point now) {
  const std::optional<NoiseNotice> watch = NoiseWatch();
  if (!watch || now < watch->at) {
    return false;
  }
  // Bytes have been coming for longer than any answer takes, and the line
  // has not once been silent long enough to end the chunk: the answer, if
  // any, is lost in noise. The read is given up like a spoilt answer, and
  // the block asked again now, so the poll keeps its pace.
  LinkLampOff();
  Report({.kind = LinkEventKind::kLostInNoise,
          .station = outstanding->request[kRequestStation],
          .block = BlockStartingAt(outstanding->request[kRequestAddressLow])});
  outstanding.reset();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> ControllerLink::NextDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  const auto sooner = [&next](std::chrono::steady_clock::time_point at) {
    next = next ? std::min(*next, at) : at;
  };
  if (outstanding) {
    sooner(outstanding->sentAt + kResponseTimeout);
  }
  if (unanswered) {
    sooner(unanswered->sentAt + kLateAnswerWindow);
  }
  return next;
}

void ControllerLink::Expire(std::chrono::steady_clock::time_point now) {
  ExpireOverdue(now);
}

void ControllerLink::ExpireOverdue(std::chrono::steady_clock::time_point now) {
  if (unanswered && now - unanswered->sentAt >= kLateAnswerWindow - kClockSlack) {
    unanswered.reset();
  }
  if (!outstanding || now - outstanding->sentAt < kResponseTimeout - kClockSlack) {
    return;
  }
  const Transaction expired = *outstanding;
  outstanding.reset();
  const RequestFrame& request = expired.request;
  if (expired.kind == Kind::kRead) {
    unanswered = expired;
    Report({.kind = LinkEventKind::kReadTimedOut,
            .station = request[kRequestStation],
            .block = BlockStartingAt(request[kRequestAddressLow])});
  } else {
    // No echo is coming; the poll resumes where it stood.
    flags.writePending = false;
    Report({.kind = LinkEventKind::kEchoGivenUp,
            .station = request[kRequestStation],
            .reg = request[kRequestAddressLow],
            .value = static_cast<std::uint16_t>(request[kRequestValueHigh] << 8 |
                                                request[kRequestValueLow]),
            .write = true,
            .clamped = expired.clamped,
            .tag = expired.tag});
  }
}

void ControllerLink::PollTick() {
  if (flags.blockDecoded) {
    flags.blockIndex = flags.blockIndex >= kLastBlock ? 0 : flags.blockIndex + 1;
    flags.blockDecoded = false;
  }
  ExpireOverdue(timing.now());
  if (!communicationOn) {
    LinkLampOff();
    DropQueuedWrites(NotSentReason::kCommunicationOff);
    return;
  }
  GiveUpInNoise(timing.now());
  if (outstanding) {
    // A write waits for its echo, or the controller let a whole tick pass
    // without an answer: the lamp goes dark, and nothing else goes out.
    LinkLampOff();
    if (outstanding->kind == Kind::kRead) {
      Report({.kind = LinkEventKind::kTickWithoutAnswer,
              .station = outstanding->request[kRequestStation],
              .block = BlockStartingAt(outstanding->request[kRequestAddressLow])});
    }
    return;
  }
  if (Holding()) {
    LinkLampOff();  // a late answer may still come; nothing goes out before it
    return;
  }
  if (FrameArriving() || !serial.LineFree()) {
    // Whatever is still coming would be taken for the next request's
    // answer, or another station's transaction is on the line: nothing goes
    // out before it has ended.
    LinkLampOff();
    return;
  }
  if (!writeQueue.empty()) {
    SendNextWriteIfFree();
    LinkLampOff();
    return;
  }
  const PollBlock block = kPollBlocks[flags.blockIndex];
  if (!SendReadRequest(block.start, block.count)) {
    // Nothing went out (no valid station, or the port is closed), so
    // nothing can come back.
    LinkLampOff();
  }
}

void ControllerLink::ReceiveChunk(std::span<const std::uint8_t> chunk) {
  const auto arrivedAt = timing.now();
  timing.sleep(kReceivePause);
  TakeChunk(chunk, arrivedAt);
}

void ControllerLink::TakeChunk(std::span<const std::uint8_t> chunk,
                               std::chrono::steady_clock::time_point arrivedAt) {
  ExpireOverdue(arrivedAt);
  const std::size_t copied = TakeIntoReceiveBuffer(chunk);
  // What is looked at: the wire format's head and the receive buffer's worth.
  const auto looked = chunk.first(std::min(chunk.size(), wireFormat->headOffset + copied));
  if (outstanding && outstanding->kind == Kind::kWrite) {
    TakeAsEcho(chunk);
  } else if (outstanding) {
    TakeAsReadAnswer(looked);
  } else {
    TakeAsStray(looked, arrivedAt);
  }
  receiveBuffer.fill(0);
}

std::size_t ControllerLink::TakeIntoReceiveBuffer(std::span<const std::uint8_t> chunk) {
  // The buffer starts at the station (an MBAP header's unit identifier), so
  // every wire format's answer lies in it alike. Bytes beyond it are dropped.
  const auto body = chunk.subspan(std::min(chunk.size(), wireFormat->headOffset));
  const std::size_t copied = std::min(body.size(), receiveBuffer.size());
  std::copy_n(body.begin(), copied, receiveBuffer.begin());
  return copied;
}

void ControllerLink::TakeAsEcho(std::span<const std::uint8_t> chunk) {
  const Transaction& write = *outstanding;
  const AnswerCheck check = wireFormat->checkWrite(chunk, write.request, write.transactionId);
  LinkEvent event{.bytes = chunk,
                  .wire = wireFormat->kind,
                  .station = write.request[kRequestStation],
                  .reg = write.request[kRequestAddressLow],
                  .value = static_cast<std::uint16_t>(write.request[kRequestValueHigh] << 8 |
                                                      write.request[kRequestValueLow]),
                  .write = true,
                  .clamped = write.clamped,
                  .check = check,
                  .tag = write.tag};
  if (check.fault != AnswerFault::kNone && check.fault != AnswerFault::kException &&
      check.fault != AnswerFault::kEchoDiffers) {
    // Noise, or another station: the echo may still come.
    event.kind = LinkEventKind::kNotTheEcho;
    Report(event);
    return;
  }
  // The controller answered: with the echo, an exception, or an echo of
  // something else, which is no write as asked.
  outstanding.reset();
  flags.writePending = false;
  event.kind = check.Ok()                                ? LinkEventKind::kEcho
               : check.fault == AnswerFault::kException ? LinkEventKind::kWriteRefused
                                                         : LinkEventKind::kEchoDiffers;
  Report(event);
  SendNextWriteIfFree();
}

void ControllerLink::TakeAsReadAnswer(std::span<const std::uint8_t> chunk) {
  TakeHeaderWord();
  const AnswerCheck check =
      wireFormat->checkRead(chunk, outstanding->request, outstanding->transactionId);
  const std::uint8_t station = outstanding->request[kRequestStation];
  outstanding.reset();
  if (!check.Ok()) {
    LinkLampOff();
    Report({.kind = LinkEventKind::kCheckFailed,
            .bytes = chunk,
            .wire = wireFormat->kind,
            .station = station,
            .block = check.block,
            .check = check});
  } else {
    lampLit = true;
    DecodeBlock(check.block);
    Report({.kind = LinkEventKind::kAnswer,
            .bytes = chunk,
            .wire = wireFormat->kind,
            .station = station,
            .block = check.block,
            .check = check});
  }
  SendNextWriteIfFree();
}

void ControllerLink::TakeAsStray(std::span<const std::uint8_t> chunk,
                                 std::chrono::steady_clock::time_point arrivedAt) {
  TakeHeaderWord();
  if (unanswered && arrivedAt - unanswered->sentAt < kLateAnswerWindow) {
    // The answer to a read that was given up: its block is not asked any
    // more, so it is dropped, never filed under another.
    Report({.kind = LinkEventKind::kLateAnswer,
            .bytes = chunk,
            .wire = wireFormat->kind,
            .station = unanswered->request[kRequestStation],
            .block = BlockStartingAt(unanswered->request[kRequestAddressLow]),
            .late = std::chrono::duration_cast<std::chrono::milliseconds>(arrivedAt -
                                                                          unanswered->sentAt)});
    return;
  }
  Report({.kind = LinkEventKind::kUnsolicited, .bytes = chunk, .wire = wireFormat->kind});
}

void ControllerLink::TakeHeaderWord() {
  // Every chunk that is not taken for a write's answer gives its first two
  // bytes, checked or not.
  headerWord = static_cast<std::uint16_t>(receiveBuffer[0] << 8 | receiveBuffer[1]);
}

void ControllerLink::DecodeBlock(std::uint8_t block) {
  if (block > kLastBlock) {
    return;
  }
  const auto wordAt = [this](std::size_t index) {
    const std::size_t high = kFirstRegisterByte + 2 * index;
    return static_cast<std::uint16_t>(receiveBuffer[high] << 8 | receiveBuffer[high + 1]);
  };
  const PollBlock poll = kPollBlocks[block];
  for (std::size_t j = 0; j < poll.count; ++j) {
    const std::size_t reg = poll.start + j;
    if (reg >= kImageRegisterCount) {
      break;
    }
    const std::uint16_t word = wordAt(j);
    image.registers[reg] = kRegisterMap[reg].width == Width::kLowByte
                               ? static_cast<std::uint16_t>(word & 0xFFU)
                               : word;
  }
  const std::uint8_t dp = image.Dp();
  for (std::size_t reg = 0; reg < kImageRegisterCount; ++reg) {
    const RegisterInfo& info = kRegisterMap[reg];
    if (HasDerivedValue(info) && DerivedWithBlock(info) == block) {
      image.derived[reg] =
          text_forms::ScaleRegister(static_cast<std::int16_t>(image.registers[reg]), info.scale, dp);
    }
  }
  flags.blockDecoded = true;
}

}  // namespace panel::link
