// One line and the stations on it, one transaction at a time: the panel's
// line (one station, or several with the bus overview open), the gateway's
// lines (many stations). (The finder shares its lines, wire formats and
// chunk cutter, not its turn-taking: a probe listens for every answer.)
//
// It owns the line (made by comm::MakeLine from the port settings, framed
// for its kind, opened again when it vanished), a ControllerLink per
// station, and the time. Each received chunk goes to the link whose request
// is on the line (or whose late answer may still come). A request goes out
// only when no station's transaction is on the line, none's late window is
// open and no frame is arriving; then queued writes go first, in the order
// they were queued, then the stations' reads by turn. One alarm is armed for
// the next moment something can change (a tick, a response time, a late
// window, a pause, a pace, a write's expiry) instead of looking again and
// again.
//
// How it paces the line is a policy:
// - the panel's poll tick (Pace::kTick): at each 500 ms tick one station
//   sends (the first station on its own; with others on the line, the first
//   and the others by turn on alternate ticks), and the link's pauses are
//   holds: 5 ms after a read, 40 ms after a write, 200 ms before a received
//   chunk is taken; during a hold the next input (a tick, a chunk, an
//   operator's write or setting) waits in order, a tick that falls due is
//   not made up, and at most one chunk waits (joined, or replaced and
//   counted) while the line goes on collecting bytes;
// - back to back (Pace::kBackToBack, the gateway): the next request as soon
//   as the line is free, each station's three blocks no more often than its
//   poll cycle, no pauses.
// A station that has gone silent may be asked again only after a back-off,
// so that one dead controller does not slow the others. Whether a line that
// would not open is tried again is a policy too: the panel gives up, the
// gateway keeps trying.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bus/line_protocol.h"
#include "bus/timebase.h"
#include "comm/chunk_hand_off.h"
#include "comm/device_watch.h"
#include "comm/line.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"
#include "link/controller_link.h"
#include "link/link_events.h"
#include "link/write_outcome.h"

namespace panel::bus {

enum class Pace : std::uint8_t {
  kTick,        // the panel's poll tick, the link's pauses held
  kBackToBack,  // as soon as the line is free, each station by its poll cycle
};

// How a station that stops answering is asked: after a read of its own went
// unanswered twice in a row, only once its back-off is over; the back-off
// starts at `first` and doubles with every further unanswered read, up to
// `longest`. Any answer of its own ends it. Zero `first`: no back-off.
struct BackOff {
  std::chrono::milliseconds first{0};
  std::chrono::milliseconds longest{0};
};

struct Policy {
  Pace pace = Pace::kTick;
  // kBackToBack: the least time for one station's three blocks; zero: as
  // fast as the line answers.
  std::chrono::milliseconds stationCycle{0};
  // A write not on the line this long after it was queued is dropped and
  // told not sent (kExpired); zero: it waits for the line.
  std::chrono::milliseconds writeExpiry{0};
  // For every station but the first (the panel's own never backs off).
  BackOff backOff{};
  // Pace::kTick: the link's pauses hold its next input. Off only in tests
  // that want every call to take effect at once.
  bool holdPauses = true;
  // A line that would not open is tried again every
  // comm::kDeviceLookInterval, as against given up (the operator opens it
  // again). A line that vanished once open is opened again either way.
  bool retryFailedOpen = false;
};

// What a station's link did, when.
struct StationEvent {
  int station = 0;
  const link::LinkEvent& event;
  // For a chunk, when its handling began (before the receive pause); for
  // anything else, when it happened.
  std::chrono::steady_clock::time_point at;
};

class LineScheduler final : public QObject {
  Q_OBJECT

 public:
  LineScheduler(comm::LineMaker makeLine, Policy policy, Timebase& time,
                QObject* parent = nullptr);
  ~LineScheduler() override;

  LineScheduler(const LineScheduler&) = delete;
  LineScheduler& operator=(const LineScheduler&) = delete;

  // --- the stations -------------------------------------------------------
  // Adds a station (none: no station set, nothing sent for it) with its
  // "通讯" switch; returns its index. The first station added is the line's
  // own (the panel's).
  int AddStation(std::optional<std::uint8_t> station, bool communicationOn);
  // Takes every station but the first off the line; their writes are told
  // not sent.
  void RemoveOtherStations();
  int StationCount() const { return static_cast<int>(stations.size()); }
  const link::ControllerLink& Link(int station) const;
  link::ControllerLink& Link(int station);
  void SetStation(int station, std::optional<std::uint8_t> number);
  void SetCommunicationOn(int station, bool on);
  // Told of everything every station's link does.
  void SetObserver(std::function<void(const StationEvent&)> observer) {
    this->observer = std::move(observer);
  }
  // Whether a station is being asked less often because it went silent.
  bool BackingOff(int station) const;

  // --- inputs, in order, each after the pause before it -------------------
  // Starts the poll tick (Pace::kTick); until then ticks come by hand.
  void StartTick();
  // Stops the poll tick; ticks come by hand alone from now on.
  void StopTick();
  // One poll tick now.
  void PollTick();
  // Queues a Write Single Register for the station; its outcome comes once
  // as WriteEnded with the ticket returned: `ticket` when one is given (the
  // caller's, never 0, unique on the line), else one of the line's own.
  std::uint64_t Write(int station, std::uint8_t reg, std::uint16_t value, bool clamped = false,
                      std::uint64_t ticket = 0);
  // Runs `action` in its turn among the inputs (the panel's settings).
  void Do(std::function<void()> action);

  // --- the line -----------------------------------------------------------
  // Makes the line the settings name and opens it; Opened tells how.
  void Open(const comm::PortSettings& settings);
  // Closes the line and forgets what was on it; Closed tells it is closed.
  void Close();
  // A new speed and framing for the open line.
  void ApplyLineSettings(const comm::LineSettings& settings);
  // Closes everything and stops the alarms; nothing more is told.
  void Shutdown();
  bool LineUp() const { return line && line->IsOpen() && !reopening; }
  const comm::PortSettings& Settings() const { return settings; }

  Timebase& Time() const { return time; }

 signals:
  void Opened(const panel::comm::OpenResult& result);
  void Closed();
  // The open line vanished; it is opened again when it is back.
  void Lost(const QString& where);
  void Back(const QString& where);
  // A write's outcome, once per ticket.
  void WriteEnded(std::uint64_t ticket, const panel::link::WriteOutcome& outcome);
  // An input has been handled (a tick, a chunk, a write, a setting);
  // `chunkTaken`: it was a received chunk.
  void InputHandled(bool chunkTaken);

 private:
  class StationLine;
  struct Station {
    std::unique_ptr<StationLine> writer;
    std::unique_ptr<link::ControllerLink> link;
    std::chrono::steady_clock::time_point nextReadAt{};  // by its poll cycle
    int unansweredInARow = 0;
    std::chrono::milliseconds backOff{0};
    std::optional<std::chrono::steady_clock::time_point> askAgainAt;  // backing off
  };
  struct Input {
    enum class Kind : std::uint8_t { kTick, kChunk, kTakeChunk, kAction } kind;
    std::function<void()> action = {};  // kAction
    QByteArray chunk = {};              // kTakeChunk
    std::chrono::steady_clock::time_point arrivedAt = {};
  };
  struct PendingWrite {
    std::uint64_t ticket;
    int station;
    std::chrono::steady_clock::time_point queuedAt;
  };

  std::chrono::steady_clock::time_point Now() const { return time.Now(); }
  bool Holds() const { return policy.pace == Pace::kTick && policy.holdPauses; }
  void Hold(std::chrono::milliseconds pause);
  void Queue(Input input);
  void Pump();
  void Handle(Input input);
  void Observe(int station, const link::LinkEvent& event);
  void Tick();
  int TickTurn();
  void Step();
  void Arm();
  void ExpireWrites(std::chrono::steady_clock::time_point now);
  void ExpireStations(std::chrono::steady_clock::time_point now);
  bool DueToRead(int station, std::chrono::steady_clock::time_point now) const;
  std::optional<int> WaitingStation() const;
  std::optional<int> HoldingStation() const;
  int ChunkOwner() const;
  bool FreeFor(int station) const;
  bool FrameArriving() const;
  void OnChunk(const QByteArray& chunk);
  void TakeChunk(const QByteArray& chunk, std::chrono::steady_clock::time_point arrivedAt);
  void OnOpened(const comm::OpenResult& result);
  void OnVanished();
  void OnRetry();
  void OpenLine();
  void DiscardLine();
  void ResetLinks();
  void PollNow();

  comm::LineMaker makeLine;
  const Policy policy;
  Timebase& time;
  std::function<void(const StationEvent&)> observer;
  std::vector<Station> stations;
  std::deque<PendingWrite> writes;  // queued, in order, not yet on the line
  std::uint64_t nextTicket = 1;
  std::uint16_t nextTransactionId = 1;  // Modbus TCP: one count for the line

  // Inputs and holds.
  std::deque<Input> inputs;
  bool pumping = false;
  bool tickWaiting = false;
  std::chrono::steady_clock::time_point holdUntil{};
  std::unique_ptr<Timebase::Alarm> holdAlarm;
  comm::ChunkHandOff chunks{comm::kChunkLimit};
  std::chrono::steady_clock::time_point chunkAt{};  // when the chunk being handled came
  bool inChunk = false;

  // The tick (Pace::kTick).
  std::unique_ptr<Timebase::Alarm> tickAlarm;
  std::optional<std::chrono::steady_clock::time_point> nextTickAt;
  std::uint64_t ticks = 0;
  int nextOther = 1;  // the next of the other stations to be given a tick

  // Back to back (Pace::kBackToBack).
  std::unique_ptr<Timebase::Alarm> stepAlarm;
  bool stepping = false;
  int nextStation = 0;
  int lastSender = 0;

  // The line.
  comm::PortSettings settings;
  std::unique_ptr<comm::Line> line;
  bool wantOpen = false;   // opened, and not closed since
  bool reopening = false;  // it vanished, or would not open, and is tried again
  comm::ReturnWait returnWait = comm::ReturnWait::kDevicePath;
  comm::DeviceWatch deviceWatch;
  std::unique_ptr<Timebase::Alarm> retryAlarm;
};

}  // namespace panel::bus
