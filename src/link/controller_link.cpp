#include "link/controller_link.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

#include "link/leading_integer.h"
#include "link/modbus_crc.h"
#include "link/request_frames.h"
#include "link/status_word.h"

namespace panel::link {
namespace {

using values::FormatForDisplay;
using values::FormatGeneral;

constexpr std::uint8_t kLastBlock = kPollBlocks.size() - 1;
constexpr std::size_t kFirstRegisterByte = 3;

}  // namespace

LinkTiming LinkTiming::Real() {
  return LinkTiming{
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      [] { return std::chrono::steady_clock::now(); },
  };
}

ControllerLink::ControllerLink(PanelView& view, SerialWriter& serial, LinkTiming timing)
    : view(view), serial(serial), timing(std::move(timing)) {}

std::uint8_t ControllerLink::StationAddress() const {
  // Only the low 8 bits of whatever the station box holds go on the wire.
  const auto address =
      static_cast<std::uint32_t>(ParseLeadingInteger(view.Text(Control::ComboBox1)));
  return static_cast<std::uint8_t>(address & 0xFFU);
}

void ControllerLink::LinkLampOff() {
  view.SetVisible(Control::Image14, false);
  view.SetVisible(Control::Image7, true);
}

void ControllerLink::Report(const LinkEvent& event) const {
  if (observer) {
    observer(event);
  }
}

void ControllerLink::SendReadRequest(std::uint8_t start, std::uint8_t count) {
  const std::uint8_t station = StationAddress();
  const RequestFrame frame = BuildReadRequest(station, start, count);
  // A closed port refuses the frame; the poll then simply gets no answer.
  const bool took = serial.WriteBytes(frame.data(), static_cast<std::uint16_t>(frame.size()));
  Report({.kind = LinkEventKind::kReadRequest,
          .bytes = frame,
          .portTookFrame = took,
          .station = station,
          .block = BlockStartingAt(start)});
  timing.sleep(kReadRequestPause);
}

void ControllerLink::SendWriteRequest() {
  const std::uint8_t station = StationAddress();
  const RequestFrame frame = BuildWriteRequest(station, pendingRegister, pendingValue);
  const bool took = serial.WriteBytes(frame.data(), static_cast<std::uint16_t>(frame.size()));
  Report({.kind = LinkEventKind::kWriteRequest,
          .bytes = frame,
          .portTookFrame = took,
          .station = station,
          .reg = pendingRegister,
          .value = pendingValue});
  timing.sleep(kWriteRequestPause);
}

bool ControllerLink::WriteRegister(std::uint8_t reg, std::uint16_t value) {
  pendingRegister = reg;
  pendingValue = value;
  if (!view.IsChecked(Control::CheckBox2)) {
    return false;
  }
  flags.writePending = true;
  writeSentAt = timing.now();
  SendWriteRequest();
  return true;
}

void ControllerLink::Timer1Timer() {
  if (flags.blockDecoded) {
    flags.blockIndex = flags.blockIndex >= kLastBlock ? 0 : flags.blockIndex + 1;
    flags.blockDecoded = false;
  }
  if (flags.writePending && timing.now() - writeSentAt >= kEchoTimeout) {
    flags.writePending = false;  // no echo is coming; resume where the poll stood
    Report({.kind = LinkEventKind::kEchoGivenUp, .reg = pendingRegister, .value = pendingValue});
  }
  const bool previousUnanswered = std::exchange(readUnanswered, false);
  const bool previousGotNoChunk = std::exchange(chunkSinceRead, true) == false;
  if (previousUnanswered && previousGotNoChunk) {
    Report({.kind = LinkEventKind::kTickWithoutAnswer, .block = flags.blockIndex});
  }
  if (!view.IsChecked(Control::CheckBox2) || flags.writePending) {
    LinkLampOff();
    return;
  }
  if (previousUnanswered) {
    LinkLampOff();  // the controller let a whole tick pass without an answer
  }
  const PollBlock block = kPollBlocks[flags.blockIndex];
  readUnanswered = true;
  chunkSinceRead = false;
  SendReadRequest(block.start, block.count);
}

void ControllerLink::Comm1ReceiveData(const std::uint8_t* buffer, std::uint16_t length) {
  timing.sleep(kReceivePause);
  chunkSinceRead = true;
  const std::span<const std::uint8_t> chunk(buffer, length);
  const std::size_t copied = TakeIntoReceiveBuffer(buffer, length);
  if (flags.writePending) {
    TakeAsEcho(chunk);
  } else {
    TakeAsReadAnswer(chunk.first(copied));
  }
  receiveBuffer.fill(0);
}

std::size_t ControllerLink::TakeIntoReceiveBuffer(const std::uint8_t* buffer,
                                                  std::uint16_t length) {
  // Bytes beyond the buffer are dropped.
  const std::size_t copied = std::min<std::size_t>(length, receiveBuffer.size());
  if (copied > 0) {
    std::copy_n(buffer, copied, receiveBuffer.begin());
  }
  return copied;
}

void ControllerLink::TakeAsEcho(std::span<const std::uint8_t> chunk) {
  // Whatever arrives first after a write is its echo; it is not inspected.
  flags.writePending = false;
  Report({.kind = LinkEventKind::kEcho,
          .bytes = chunk,
          .reg = pendingRegister,
          .value = pendingValue});
}

void ControllerLink::TakeAsReadAnswer(std::span<const std::uint8_t> chunk) {
  ShowHeaderWord();
  const PollBlock asked = kPollBlocks[flags.blockIndex];
  const AnswerCheck check =
      CheckReadAnswer(chunk, BuildReadRequest(StationAddress(), asked.start, asked.count));
  if (!check.Ok()) {
    LinkLampOff();
    Report({.kind = LinkEventKind::kCheckFailed, .bytes = chunk, .check = check});
    return;
  }
  // The lit picture lies over the dark one; showing it is enough.
  view.SetVisible(Control::Image14, true);
  DecodeBlock(check.block);
  Report({.kind = LinkEventKind::kAnswer, .bytes = chunk, .block = check.block, .check = check});
}

void ControllerLink::ShowHeaderWord() {
  // Every chunk that is not an echo shows its first two bytes, checked or not.
  headerWord = static_cast<std::uint16_t>(receiveBuffer[0] << 8 | receiveBuffer[1]);
  view.SetText(Control::Memo13, FormatGeneral(headerWord));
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
  if (block == 0) {
    // Diagnostic: the raw SP as received, unsigned.
    view.SetText(Control::Memo12, FormatGeneral(wordAt(kSpRegister)));
  }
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
          values::ScaleRegister(static_cast<std::int16_t>(image.registers[reg]), info.scale, dp);
    }
  }
  if (block == kRegisterMap[kDpRegister].block) {
    view.SetText(Control::Memo3,
                 FormatForDisplay(image.derived[kPvRegister], ScaleKind::kDpScaled, dp));
    view.SetText(Control::Memo7,
                 FormatForDisplay(image.derived[kSpRegister], ScaleKind::kDpScaled, dp));
  }
  if (block == kRegisterMap[kStatusRegister].block) {
    ShowErrorCodeAndLamps();
  }
  flags.blockDecoded = true;
  readUnanswered = false;
}

void ControllerLink::ShowErrorCodeAndLamps() {
  const std::uint16_t status = image.registers[kStatusRegister];
  // With no error bit set the PV cell keeps the PV.
  if (const std::string_view error = ErrorCodeText(status); !error.empty()) {
    view.SetText(Control::Memo3, error);
  }
  for (const StatusLamp& lamp : kStatusLamps) {
    const bool lit = LampLit(lamp, status);
    view.SetVisible(lamp.lit, lit);
    view.SetVisible(lamp.dark, !lit);
  }
}

}  // namespace panel::link
