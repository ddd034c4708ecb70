// The Modbus RTU master for one station: the poll tick over the three
// register blocks, the requests it sends, and the decoder that turns each
// received chunk into the register image. It knows no screen: what it holds
// (the image, the link lamp, the header word) and what it does (LinkEvent)
// come out of it; the panel's presenter shows them.
//
// One transaction is on the line at a time: a request goes out only once
// the one before it has been answered (decoded, refused by the check, or
// refused with an exception) or its response time has passed, and on a
// socket only once the line is between frames. After a read
// that got no answer the line is held a while longer, so its late answer is
// recognised as late and dropped instead of being taken for the next
// request's answer. Writes wait their turn in a short queue.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "link/answer_check.h"
#include "link/wire_format.h"
#include "link/link_events.h"
#include "link/register_map.h"
#include "link/register_writer.h"
#include "link/request_frames.h"
#include "link/serial_writer.h"

namespace panel::link {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kPollPeriod = 500ms;
// The link holds still after each request so the frame can leave, and
// before it takes each received chunk: nothing else it handles runs during
// these pauses. They are timing on the wire and on screen (an answer shows
// no sooner than the chunk's silence plus kReceivePause after its last
// byte), not waits of any thread: see LinkTiming.
inline constexpr std::chrono::milliseconds kReadRequestPause = 5ms;
inline constexpr std::chrono::milliseconds kWriteRequestPause = 40ms;
inline constexpr std::chrono::milliseconds kReceivePause = 200ms;
// How long a request waits for its answer or echo. A prompt controller
// answers within a quarter second even at 4800 bit/s (request, turnaround,
// 45 bytes, the 100 ms of silence that ends the chunk); 1.5 s leaves a
// second for slow controllers, radio modems and gateways, and re-asks a
// silent controller no more than once per three ticks.
inline constexpr std::chrono::milliseconds kResponseTimeout = 1500ms;
// After a read that got no answer, no request goes out until this long
// after it was sent. An answer that comes later than the response time but
// within this window is recognised as late and dropped; were the next
// request already out, it would be taken for that request's answer and
// filed under the wrong block.
inline constexpr std::chrono::milliseconds kLateAnswerWindow = 3000ms;
// A controller that has answered nothing for this long is taken as not
// answering: a parameter set gives up, the gateway calls it offline. A
// whole cycle normally takes three ticks (1.5 s); one lost answer costs
// its late window (3 s) before its block is asked again.
inline constexpr std::chrono::milliseconds kAnswerTimeout = 5000ms;
// Writes waiting for the line beyond the one on it.
inline constexpr std::size_t kWriteQueueLimit = 32;

// The pauses and the clock, injected. On the line thread a pause is a
// hold: the link's next input waits until it has passed, while the thread
// goes on (session::LineEngine). In the unit tests a pause is a recorded
// step of a fake clock, so they run instantly and see every pause.
struct LinkTiming {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// When a read on a line cut by silence is lost in noise: the chunk that has
// been open since its request will have been open too long for an answer.
struct NoiseNotice {
  std::chrono::steady_clock::time_point at;
};

// The station the panel starts with.
inline constexpr std::uint8_t kStartStation = 1;

// Where the poll stands. Zero at start.
struct LinkFlags {
  std::uint8_t blockIndex = 0;  // the block asked for: 0, 1 or 2
  bool blockDecoded = false;    // an answer for blockIndex has been decoded
  bool writePending = false;    // a write went out and its echo has not come
};

class ControllerLink final : public RegisterWriter {
 public:
  ControllerLink(SerialWriter& serial, LinkTiming timing);

  // Each observer is told of every request sent and every chunk handled,
  // in the order they were added.
  void AddObserver(LinkObserver observer) { observers.push_back(std::move(observer)); }

  // The station asked; none (a station text that names no station from 1
  // to 247) sends nothing.
  void SetStation(std::optional<std::uint8_t> station) { this->station = station; }
  std::optional<std::uint8_t> Station() const { return station; }
  // How requests and answers are framed on the line (RTU until told).
  void SetWireFormat(WireKind kind) { wireFormat = &WireFormatOf(kind); }
  WireKind CurrentWire() const { return wireFormat->kind; }
  // The "通讯" switch: polling and writes go out only while it is on.
  void SetCommunicationOn(bool on) { communicationOn = on; }
  bool CommunicationOn() const { return communicationOn; }

  // The poll tick, every kPollPeriod: the panel's pace. On a line of many
  // stations a scheduler calls it when it is this station's turn; it sends
  // the next write or the next block's read when the line is free.
  void PollTick();
  // Ends what has run out by `now`: a request's response time (the read
  // is then held until its late window is over), a late window. The tick
  // does this too; a scheduler calls it at NextDeadline.
  void Expire(std::chrono::steady_clock::time_point now);
  // When a response time or late window runs out next; none while nothing
  // is on the line.
  std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
  // While a read waits on a line cut by silence and a chunk is being
  // collected: when that chunk will have been open too long to be its answer.
  std::optional<NoiseNotice> NoiseWatch() const;
  // Gives the read up as lost in noise when its NoiseWatch time has come;
  // whether it did. The tick does this too.
  bool GiveUpInNoise(std::chrono::steady_clock::time_point now);
  // One received chunk, as the line cuts it: the receive pause, then
  // TakeChunk.
  void ReceiveChunk(std::span<const std::uint8_t> chunk);
  // One received chunk once the receive pause is over; `arrivedAt`: when
  // its handling began, before the pause.
  void TakeChunk(std::span<const std::uint8_t> chunk,
                 std::chrono::steady_clock::time_point arrivedAt);

  // Sets the pending write; when communication is on and the station valid,
  // queues it for the line (it goes out at once when the line is free).
  // Returns whether it was taken; the outcome is reported when it is known.
  // `clamped`: the typed value was beyond the limits and clamped.
  bool WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped = false) override;
  // The same, the write's events carrying `tag` (LinkEvent::tag), so that
  // whoever queued it knows its outcome.
  bool QueueWrite(std::uint8_t reg, std::uint16_t value, bool clamped, std::uint64_t tag);
  // Takes the write queued with `tag` off the queue, reported not sent
  // for `reason`; false when it is not waiting (on the line, or done).
  bool DropQueuedWrite(std::uint64_t tag, NotSentReason reason);

  // The port was closed: nothing on the line will be answered. Waiting
  // writes are dropped (reported not sent) and the line is free.
  void ResetLine();

  // Build and hand one request to the port, then pause. Nothing goes out
  // when no station from 1 to 247 is set. Return whether the port took the
  // frame.
  bool SendReadRequest(std::uint8_t start, std::uint8_t count);
  bool SendWriteRequest();

  const RegisterImage& Image() const { return image; }
  const LinkFlags& Flags() const { return flags; }
  std::uint8_t PendingRegister() const { return pendingRegister; }
  std::uint16_t PendingValue() const { return pendingValue; }
  // The first two bytes of the last chunk not taken for a write's answer.
  std::uint16_t HeaderWord() const { return headerWord; }
  // The link lamp: lit by a decoded answer, dark from the next failure or
  // tick without one.
  bool LampLit() const { return lampLit; }
  // How often the link has put the lamp out (at a tick without an answer,
  // a failed check...), lit or not: each is shown.
  std::uint32_t LampOffs() const { return lampOffs; }
  // A request is on the line, waiting for its answer or echo.
  bool Waiting() const { return outstanding.has_value(); }
  // A read went unanswered and its late answer may still come: nothing
  // goes out on the line before the late-answer window has passed.
  bool Holding() const;
  // Writes waiting for the line.
  std::size_t QueuedWrites() const { return writeQueue.size(); }

 private:
  enum class Kind : std::uint8_t { kRead, kWrite };
  struct Transaction {
    Kind kind = Kind::kRead;
    RequestFrame request{};
    std::chrono::steady_clock::time_point sentAt{};
    bool clamped = false;
    std::uint16_t transactionId = 0;  // Modbus TCP: the one it went out with
    std::uint64_t tag = 0;            // writes: the tag it was queued with
  };
  struct QueuedWrite {
    std::uint8_t reg;
    std::uint16_t value;
    bool clamped;
    std::uint64_t tag;
  };

  void LinkLampOff();
  void Report(const LinkEvent& event) const;
  void ReportNotSent(NotSentReason reason, bool write, std::uint8_t reg = 0,
                     std::uint16_t value = 0, bool clamped = false, std::uint64_t tag = 0) const;
  void ExpireOverdue(std::chrono::steady_clock::time_point now);
  // A line that cuts chunks at their frame length is collecting one: a
  // frame is on its way, or what is left of one given up. Nothing goes out
  // until it has ended, so no part of it can be taken for the next answer.
  bool FrameArriving() const;
  void SendNextWriteIfFree();
  void DropQueuedWrites(NotSentReason reason);
  // The steps of one received chunk, in order.
  std::size_t TakeIntoReceiveBuffer(std::span<const std::uint8_t> chunk);
  void TakeAsEcho(std::span<const std::uint8_t> chunk);
  void TakeAsReadAnswer(std::span<const std::uint8_t> chunk);
  void TakeAsStray(std::span<const std::uint8_t> chunk,
                   std::chrono::steady_clock::time_point arrivedAt);
  void TakeHeaderWord();
  void DecodeBlock(std::uint8_t block);

  SerialWriter& serial;
  LinkTiming timing;
  std::vector<LinkObserver> observers;
  const WireFormat* wireFormat = &WireFormatOf(WireKind::kRtu);
  // Modbus TCP numbers its requests; the answer carries the number back.
  std::uint16_t nextTransactionId = 1;

  std::optional<std::uint8_t> station = kStartStation;
  bool communicationOn = false;
  LinkFlags flags;
  std::uint8_t pendingRegister = 0;
  std::uint16_t pendingValue = 0;
  bool pendingClamped = false;
  std::uint64_t pendingTag = 0;
  // The request on the line, if any, and the writes waiting for it.
  std::optional<Transaction> outstanding;
  std::deque<QueuedWrite> writeQueue;
  // The last read that got no answer in time, while its late answer may
  // still come.
  std::optional<Transaction> unanswered;

  std::array<std::uint8_t, kReceiveBufferSize> receiveBuffer{};
  std::uint16_t headerWord = 0;
  bool lampLit = false;
  std::uint32_t lampOffs = 0;
  RegisterImage image;
};

}  // namespace panel::link
