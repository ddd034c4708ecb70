// One line and the controllers on it: a controller link per station, all
// on the line's one transaction at a time. While a request is on the line,
// its station's link gets the panel's poll tick every kPollPeriod (its
// response time, noise on the line); when the line is free, queued writes go
// first, then the next station in turn asks for its next block. A received
// chunk goes to the link whose transaction is on the line (or, with none,
// to the one whose late answer may still come).
//
// The links' pauses are none here: they keep the panel's screen in step
// with the wire, and the gateway has no screen. What guards the wire (one
// transaction at a time, the response time, the late-answer window, the
// silence that ends a chunk) is the link's and the line's, and stays.
//
// A line may have a poll pace: each controller's three blocks no more often
// than once per poll cycle (a block request at most every cycle / 3). A
// serial line is paced by its wire; a socket answers as fast as the far end
// can, and without a pace a Modbus TCP server that answers at once would be
// asked thousands of times a second. Writes are not paced.
//
// A write goes out only while it is fresh: one for a line that is down is
// refused at once, and one that has not reached the line within
// kCommandExpiry (the line busy with silent controllers, a queue of writes
// before it) is dropped and told as expired. A plant must never see a
// command carried out long after the operator gave up on it.
//
// A line that vanishes (an adapter pulled) is reopened when its device is
// back, as the panel does.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "comm/device_watch.h"
#include "comm/line.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"
#include "bus/timebase.h"
#include "link/controller_link.h"
#include "link/serial_writer.h"

namespace panel::gateway {

using bus::Clock;
using bus::SteadyTime;
using bus::Timebase;

// How a write ended.
struct WriteOutcome {
  enum class Kind : std::uint8_t {
    kWritten,  // the echo came, byte for byte
    kRefused,  // answered with an exception: exceptionCode
    kNoEcho,   // no echo within the response time, or the line went away meanwhile
    kNotSent,  // it never went out: reason
    kExpired,  // it did not reach the line within kCommandExpiry, and never will
  };
  Kind kind = Kind::kWritten;
  std::uint8_t exceptionCode = 0;
  link::NotSentReason reason = link::NotSentReason::kNone;
};

// What a line poller tells; `controller` counts the line's controllers from 0.
class LineListener {
 public:
  virtual ~LineListener() = default;
  virtual void OnLinkEvent(int line, int controller, const link::LinkEvent& event) = 0;
  // The line opened (up) or vanished or failed to open (down), with why.
  virtual void OnLineState(int line, bool up, const QString& text) = 0;
  virtual void OnWriteOutcome(int line, std::uint64_t tag, const WriteOutcome& outcome) = 0;
};

// Writes waiting for a line, beyond the one on it.
inline constexpr std::size_t kLineWriteQueueLimit = link::kWriteQueueLimit;
// How long a write may wait for its line before it is dropped: past a
// request on the line (its response time) and a late-answer window, not
// past what an operator would still expect to happen.
inline constexpr std::chrono::seconds kCommandExpiry{5};
// How soon a device that stands but would not open is tried again.
inline constexpr std::chrono::milliseconds kReopenRetry = comm::kDeviceLookInterval;

class LinePoller final : public QObject, private link::SerialWriter {
  Q_OBJECT

 public:
  // `pollCycle`: the least time for one controller's three blocks; zero
  // for as fast as the line allows.
  LinePoller(int index, comm::PortSettings settings, std::chrono::milliseconds pollCycle,
             const std::vector<std::uint8_t>& stations, LineListener& listener,
             comm::LineMaker makeLine, Timebase& timebase, QObject* parent = nullptr);
  ~LinePoller() override;

  // Opens the line and polls; reopens it whenever it vanishes.
  void Start();
  // Closes the line; nothing more is told.
  void Stop();
  enum class Queued : std::uint8_t { kYes, kLineDown, kQueueFull };
  // Queues a Write Single Register for the controller; its outcome is told
  // with `tag` when it was queued (kYes). Refused at once while the line
  // is down or the queue is full.
  Queued QueueWrite(int controller, std::uint8_t reg, std::uint16_t value, std::uint64_t tag);

  bool LineUp() const { return line && line->IsOpen() && up; }
  const link::ControllerLink& Link(int controller) const {
    return *stations[static_cast<std::size_t>(controller)].link;
  }
  const comm::PortSettings& Settings() const { return settings; }

 private:
  struct Station {
    std::unique_ptr<link::ControllerLink> link;
    Clock::time_point sentAt{};
    Clock::time_point holdUntil{};
    Clock::time_point nextReadAt{};  // its next block request, by the pace
  };
  struct Write {
    int controller;
    std::uint8_t reg;
    std::uint16_t value;
    std::uint64_t tag;
    Clock::time_point queuedAt;
  };

  // SerialWriter, shared by every link of the line.
  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override;
  std::optional<Clock::time_point> ChunkOpenSince() const override;
  bool CutsFramesByLength() const override;

  void Step();
  void ArmStep(Clock::time_point at);
  void ExpireWrites(Clock::time_point now);
  std::optional<int> WaitingStation() const;
  std::optional<Clock::time_point> HoldEnd() const;
  void SendNextWrite();
  void Observe(int controller, const link::LinkEvent& event);
  void EndWrite(const WriteOutcome& outcome);
  void OnChunk(const QByteArray& chunk);
  void OpenLine();
  void OnOpened(const comm::OpenResult& result);
  void OnVanished();
  void LineDown(const QString& text);
  void DiscardLine();

  const int index;
  comm::PortSettings settings;
  const std::chrono::milliseconds readSpacing;  // pollCycle / the blocks
  Timebase& timebase;
  LineListener& listener;
  comm::LineMaker makeLine;
  std::vector<Station> stations;
  std::deque<Write> writes;
  std::optional<Write> currentWrite;

  std::unique_ptr<comm::Line> line;
  bool up = false;
  QString downText;  // why the line is down, as last told
  bool running = false;
  comm::DeviceWatch deviceWatch;
  std::unique_ptr<Timebase::Alarm> reopenAlarm;

  std::unique_ptr<Timebase::Alarm> stepAlarm;
  bool stepping = false;
  int nextStation = 0;
  int lastStation = 0;             // whose request went out last
  Clock::time_point nextTickAt{};  // the next poll tick of the request on the line
};

}  // namespace panel::gateway
