// The Modbus RTU master: the poll tick over the three register blocks, the
// requests it sends, and the decoder that turns each received chunk into the
// register image, the PV and SP cells, the error code and the lamps.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "link/answer_check.h"
#include "link/link_events.h"
#include "link/register_map.h"
#include "link/serial_writer.h"
#include "view/panel_view.h"

namespace panel::link {

using namespace std::chrono_literals;
using view::Control;
using view::PanelView;

inline constexpr std::chrono::milliseconds kPollPeriod = 500ms;
// The window thread holds still after each request so the frame can leave,
// and at the start of each receive event.
inline constexpr std::chrono::milliseconds kReadRequestPause = 5ms;
inline constexpr std::chrono::milliseconds kWriteRequestPause = 40ms;
inline constexpr std::chrono::milliseconds kReceivePause = 200ms;
// A write whose echo has not come after this long is given up, so a silent
// controller cannot stop the poll for good.
inline constexpr std::chrono::milliseconds kEchoTimeout = 2000ms;

// The blocking pause and the clock, injected so tests run instantly and can
// see every pause.
struct LinkTiming {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  static LinkTiming Real();
};

// Where the poll stands. Zero at start.
struct LinkFlags {
  std::uint8_t blockIndex = 0;  // the block asked for: 0, 1 or 2
  bool blockDecoded = false;    // an answer for blockIndex has been decoded
  bool writePending = false;    // a write went out and its echo has not come
};

class ControllerLink {
 public:
  ControllerLink(PanelView& view, SerialWriter& serial, LinkTiming timing);

  // Told of every request sent and every chunk handled; none by default.
  void SetObserver(LinkObserver observer) { this->observer = std::move(observer); }

  // The poll tick, every kPollPeriod.
  void Timer1Timer();
  // One received chunk, as the serial component delivers it.
  void Comm1ReceiveData(const std::uint8_t* buffer, std::uint16_t length);

  // Sets the pending write; when communication is on, sends it and pauses the
  // poll until its echo. Returns whether the request went out.
  bool WriteRegister(std::uint8_t reg, std::uint16_t value);

  void SendReadRequest(std::uint8_t start, std::uint8_t count);
  void SendWriteRequest();

  const RegisterImage& Image() const { return image; }
  const LinkFlags& Flags() const { return flags; }
  std::uint8_t PendingRegister() const { return pendingRegister; }
  std::uint16_t PendingValue() const { return pendingValue; }
  std::uint16_t HeaderWord() const { return headerWord; }

 private:
  std::uint8_t StationAddress() const;
  void LinkLampOff();
  void Report(const LinkEvent& event) const;
  // The steps of one received chunk, in order.
  std::size_t TakeIntoReceiveBuffer(const std::uint8_t* buffer, std::uint16_t length);
  void TakeAsEcho(std::span<const std::uint8_t> chunk);
  void TakeAsReadAnswer(std::span<const std::uint8_t> chunk);
  void ShowHeaderWord();
  void DecodeBlock(std::uint8_t block);
  void ShowErrorCodeAndLamps();

  PanelView& view;
  SerialWriter& serial;
  LinkTiming timing;
  LinkObserver observer;

  LinkFlags flags;
  std::uint8_t pendingRegister = 0;
  std::uint16_t pendingValue = 0;
  std::chrono::steady_clock::time_point writeSentAt{};
  // The read request of the last tick has not been answered yet.
  bool readUnanswered = false;
  // Some chunk came since the last read request, answer or not.
  bool chunkSinceRead = true;

  std::array<std::uint8_t, kReceiveBufferSize> receiveBuffer{};
  std::uint16_t headerWord = 0;
  RegisterImage image;
};

}  // namespace panel::link
