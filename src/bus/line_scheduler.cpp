#include "bus/line_scheduler.h"

#include <QFileInfo>
#include <algorithm>
#include <span>
#include <utility>

namespace panel::bus {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Events that carry a received chunk: stamped with the time the chunk's
// handling began.
bool CarriesChunk(link::LinkEventKind kind) {
  switch (kind) {
    case link::LinkEventKind::kAnswer:
    case link::LinkEventKind::kCheckFailed:
    case link::LinkEventKind::kEcho:
    case link::LinkEventKind::kWriteRefused:
    case link::LinkEventKind::kEchoDiffers:
    case link::LinkEventKind::kNotTheEcho:
    case link::LinkEventKind::kLateAnswer:
    case link::LinkEventKind::kUnsolicited:
    case link::LinkEventKind::kHandOffDropped:
      return true;
    default:
      return false;
  }
}

// An answer of the station's own: it is there.
bool HeardFrom(const link::LinkEvent& event) {
  switch (event.kind) {
    case link::LinkEventKind::kAnswer:
    case link::LinkEventKind::kEcho:
    case link::LinkEventKind::kWriteRefused:
    case link::LinkEventKind::kEchoDiffers:
      return true;
    case link::LinkEventKind::kCheckFailed:
      return event.check.fault == link::AnswerFault::kException;
    default:
      return false;
  }
}

std::span<const std::uint8_t> BytesOf(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

}  // namespace

// What a station's link sends through: the one line, free for it only when
// no other station's transaction is on it.
class LineScheduler::StationLine final : public link::SerialWriter {
 public:
  StationLine(LineScheduler& scheduler, int station) : scheduler(scheduler), station(station) {}
  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override {
    if (!scheduler.line) {
      return false;
    }
    scheduler.lastSender = station;
    return scheduler.line->Write(QByteArray(reinterpret_cast<const char*>(data), length));
  }
  std::optional<TimePoint> ChunkOpenSince() const override {
    return scheduler.line ? scheduler.line->ChunkOpenSince() : std::nullopt;
  }
  bool CutsFramesByLength() const override {
    return scheduler.line && scheduler.line->CutsFramesByLength();
  }
  bool LineFree() const override { return scheduler.FreeFor(station); }
  std::optional<std::uint16_t> TakeTransactionId() override {
    return scheduler.nextTransactionId++;
  }

 private:
  LineScheduler& scheduler;
  const int station;
};

LineScheduler::LineScheduler(comm::LineMaker makeLine, Policy policy, Timebase& time,
                             QObject* parent)
    : QObject(parent),
      makeLine(std::move(makeLine)),
      policy(policy),
      time(time),
      holdAlarm(time.MakeAlarm([this] { Pump(); }, this)),
      tickAlarm(time.MakeAlarm([this] { Tick(); }, this)),
      stepAlarm(time.MakeAlarm([this] { Step(); }, this)),
      deviceWatch(this),
      retryAlarm(time.MakeAlarm([this] { OnRetry(); }, this)) {
  connect(&deviceWatch, &comm::DeviceWatch::DeviceBack, this, [this] {
    if (!wantOpen || !reopening) {
      deviceWatch.Stop();
      return;
    }
    OpenLine();
  });
}

LineScheduler::~LineScheduler() {
  Shutdown();
}

// --- the stations -----------------------------------------------------------

int LineScheduler::AddStation(std::optional<std::uint8_t> station, bool communicationOn) {
  const int index = static_cast<int>(stations.size());
  Station added;
  added.writer = std::make_unique<StationLine>(*this, index);
  const link::LinkTiming timing{
      [this](std::chrono::milliseconds pause) {
        if (Holds()) {
          Hold(pause);
        }
      },
      [this] { return Now(); }};
  added.link = std::make_unique<link::ControllerLink>(*added.writer, timing);
  added.link->SetStation(station);
  added.link->SetCommunicationOn(communicationOn);
  added.link->AddObserver([this, index](const link::LinkEvent& event) { Observe(index, event); });
  if (line) {
    const LineProtocol protocol = ProtocolFor(line->Kind());
    added.link->SetWireFormat(protocol.wire);
  }
  stations.push_back(std::move(added));
  if (!Holds()) {
    Step();
  }
  return index;
}

void LineScheduler::RemoveOtherStations() {
  while (stations.size() > 1) {
    stations.back().link->ResetLine();
    std::erase_if(writes, [this](const PendingWrite& write) {
      return write.station == static_cast<int>(stations.size()) - 1;
    });
    stations.pop_back();
  }
  nextOther = 1;
  nextStation = 0;
  lastSender = 0;
}

const link::ControllerLink& LineScheduler::Link(int station) const {
  return *stations[static_cast<std::size_t>(station)].link;
}

link::ControllerLink& LineScheduler::Link(int station) {
  return *stations[static_cast<std::size_t>(station)].link;
}

void LineScheduler::SetStation(int station, std::optional<std::uint8_t> number) {
  Do([this, station, number] { Link(station).SetStation(number); });
}

void LineScheduler::SetCommunicationOn(int station, bool on) {
  Do([this, station, on] {
    const bool switchedOn = on && !Link(station).CommunicationOn();
    Link(station).SetCommunicationOn(on);
    if (station == 0 && switchedOn && line && line->IsOpen()) {
      PollNow();
    }
  });
}

bool LineScheduler::BackingOff(int station) const {
  return stations[static_cast<std::size_t>(station)].askAgainAt.has_value();
}

void LineScheduler::Observe(int station, const link::LinkEvent& event) {
  Station& s = stations[static_cast<std::size_t>(station)];
  const TimePoint now = Now();
  switch (event.kind) {
    case link::LinkEventKind::kReadRequest:
      if (event.portTookFrame && policy.stationCycle.count() > 0) {
        s.nextReadAt = now + policy.stationCycle / static_cast<int>(link::kPollBlocks.size());
      }
      break;
    case link::LinkEventKind::kReadTimedOut:
      if (station != 0 && policy.backOff.first.count() > 0 && ++s.unansweredInARow >= 2) {
        s.backOff = s.backOff.count() == 0 ? policy.backOff.first
                                           : std::min(2 * s.backOff, policy.backOff.longest);
        s.askAgainAt = now + s.backOff;
      }
      break;
    default:
      if (HeardFrom(event)) {
        s.unansweredInARow = 0;
        s.backOff = std::chrono::milliseconds(0);
        s.askAgainAt.reset();
      }
      break;
  }
  if (event.write && event.tag != 0) {
    const auto pending = std::find_if(writes.begin(), writes.end(), [&event](const PendingWrite& w) {
      return w.ticket == event.tag;
    });
    const bool onTheLine =
        event.kind == link::LinkEventKind::kWriteRequest && event.portTookFrame;
    const std::optional<link::WriteOutcome> outcome = link::WriteOutcomeOf(event);
    if (pending != writes.end() && (onTheLine || outcome)) {
      writes.erase(pending);
    }
    if (outcome) {
      emit WriteEnded(event.tag, *outcome);
    }
  }
  if (observer) {
    const TimePoint at = inChunk && CarriesChunk(event.kind) ? chunkAt : now;
    observer({station, event, at});
  }
}

// --- inputs, in order, each after the pause before it ------------------------

void LineScheduler::StartTick() {
  if (policy.pace != Pace::kTick) {
    return;
  }
  nextTickAt = Now() + link::kPollPeriod;
  tickAlarm->Arm(*nextTickAt);
}

void LineScheduler::StopTick() {
  tickAlarm->Disarm();
  nextTickAt.reset();
}

void LineScheduler::PollTick() {
  Queue({Input::Kind::kTick});
}

std::uint64_t LineScheduler::Write(int station, std::uint8_t reg, std::uint16_t value,
                                   bool clamped, std::uint64_t given) {
  const std::uint64_t ticket = given != 0 ? given : nextTicket++;
  Do([this, station, reg, value, clamped, ticket] {
    writes.push_back({ticket, station, Now()});
    Link(station).QueueWrite(reg, value, clamped, ticket);
  });
  return ticket;
}

void LineScheduler::Do(std::function<void()> action) {
  Queue({Input::Kind::kAction, std::move(action)});
}

void LineScheduler::Queue(Input input) {
  if (input.kind == Input::Kind::kTick) {
    // A tick that comes while one still waits is not made up.
    if (tickWaiting) {
      return;
    }
    tickWaiting = true;
  }
  inputs.push_back(std::move(input));
  Pump();
}

void LineScheduler::Hold(std::chrono::milliseconds pause) {
  holdUntil = std::max(holdUntil, Now() + pause);
}

void LineScheduler::Pump() {
  if (pumping) {
    return;  // an input queued another: the loop below takes it in turn
  }
  pumping = true;
  while (!inputs.empty()) {
    if (Holds() && Now() < holdUntil) {
      holdAlarm->Arm(holdUntil);
      break;
    }
    Input input = std::move(inputs.front());
    inputs.pop_front();
    Handle(std::move(input));
  }
  pumping = false;
}

void LineScheduler::Handle(Input input) {
  switch (input.kind) {
    case Input::Kind::kTick:
      tickWaiting = false;
      if (policy.pace == Pace::kTick) {
        const TimePoint now = Now();
        ExpireWrites(now);
        // The station whose request is on the line gets the tick (its
        // response time, noise); else the one whose turn it is.
        const auto waiting = WaitingStation();
        Link(waiting ? *waiting : TickTurn()).PollTick();
        ++ticks;
      } else {
        Step();
      }
      emit InputHandled(false);
      return;
    case Input::Kind::kChunk: {
      const comm::ChunkHandOff::Taken taken = chunks.Take();
      chunkAt = Now();
      if (taken.droppedChunks > 0) {
        const link::LinkEvent dropped{.kind = link::LinkEventKind::kHandOffDropped,
                                      .droppedChunks = taken.droppedChunks,
                                      .droppedBytes = taken.droppedBytes};
        inChunk = true;
        Observe(ChunkOwner(), dropped);
        inChunk = false;
      }
      if (taken.chunk.isEmpty()) {
        emit InputHandled(false);
        return;
      }
      // The receive pause comes first; the chunk is taken once it is over,
      // before any other input.
      Hold(link::kReceivePause);
      inputs.push_front({Input::Kind::kTakeChunk, {}, taken.chunk, chunkAt});
      return;
    }
    case Input::Kind::kTakeChunk:
      TakeChunk(input.chunk, input.arrivedAt);
      emit InputHandled(true);
      return;
    case Input::Kind::kAction:
      input.action();
      if (!Holds()) {
        Step();
      }
      emit InputHandled(false);
      return;
  }
}

void LineScheduler::TakeChunk(const QByteArray& chunk, TimePoint arrivedAt) {
  chunkAt = arrivedAt;
  inChunk = true;
  Link(ChunkOwner()).TakeChunk(BytesOf(chunk), arrivedAt);
  inChunk = false;
}

void LineScheduler::OnChunk(const QByteArray& chunk) {
  if (!Holds()) {
    TakeChunk(chunk, Now());
    Step();
    emit InputHandled(true);
    return;
  }
  // At most one chunk waits for the link: one that comes while another
  // still waits joins it, or replaces it (counted) when they would not fit.
  if (chunks.Put(chunk)) {
    inputs.push_back({Input::Kind::kChunk});
    Pump();
  }
}

// --- the panel's tick ------------------------------------------------------------

void LineScheduler::Tick() {
  if (!nextTickAt) {
    return;
  }
  // Ticks that fell due while the line's thread was held up are not made
  // up: the next one is a whole period after the last that was due.
  const TimePoint now = Now();
  do {
    *nextTickAt += link::kPollPeriod;
  } while (*nextTickAt <= now);
  tickAlarm->Arm(*nextTickAt);
  Queue({Input::Kind::kTick});
}

// The station whose tick this is: the first on its own; with others on the
// line and switched on, the first and the others by turn on alternate
// ticks (one skipped while backing off).
int LineScheduler::TickTurn() {
  if (stations.size() < 2 || ticks % 2 == 0) {
    return 0;
  }
  const TimePoint now = Now();
  const int count = static_cast<int>(stations.size());
  for (int k = 0; k < count - 1; ++k) {
    const int candidate = 1 + (nextOther - 1 + k) % (count - 1);
    if (DueToRead(candidate, now)) {
      nextOther = 1 + candidate % (count - 1);
      return candidate;
    }
  }
  return 0;
}

void LineScheduler::PollNow() {
  if (policy.pace != Pace::kTick) {
    Step();
    return;
  }
  if (!nextTickAt) {
    return;  // not polling by the clock (a test ticks by hand)
  }
  nextTickAt = Now() + link::kPollPeriod;  // the next tick a whole period from now
  tickAlarm->Arm(*nextTickAt);
  // A tick that fell due meanwhile is this poll: it would only find the
  // request just sent without its answer.
  if (tickWaiting) {
    std::erase_if(inputs, [](const Input& input) { return input.kind == Input::Kind::kTick; });
    tickWaiting = false;
  }
  Link(0).PollTick();
}

// --- back to back ----------------------------------------------------------------

void LineScheduler::Step() {
  if (policy.pace != Pace::kBackToBack || stepping) {
    return;  // inside a link's handling: the loop below goes on
  }
  stepping = true;
  while (LineUp()) {
    const TimePoint now = Now();
    ExpireWrites(now);
    ExpireStations(now);
    if (WaitingStation() || HoldingStation() || FrameArriving()) {
      break;  // the alarm, or the chunk on its way, comes back here
    }
    std::optional<int> next;
    if (!writes.empty()) {
      next = writes.front().station;  // writes first, in the order they came
    } else {
      const int count = static_cast<int>(stations.size());
      for (int k = 0; k < count && !next; ++k) {
        const int candidate = (nextStation + k) % count;
        if (DueToRead(candidate, now)) {
          next = candidate;
        }
      }
      if (!next) {
        break;  // the alarm wakes the first that may ask
      }
      nextStation = (*next + 1) % count;
    }
    link::ControllerLink& asked = Link(*next);
    asked.PollTick();
    if (!asked.Waiting()) {
      // Nothing went out: the line is going away, and says so. The station
      // is asked again a tick from now, not at once.
      stations[static_cast<std::size_t>(*next)].nextReadAt = now + link::kPollPeriod;
      break;
    }
  }
  stepping = false;
  Arm();
}

// The next moment something can change on a line paced back to back.
void LineScheduler::Arm() {
  if (policy.pace != Pace::kBackToBack || !LineUp()) {
    stepAlarm->Disarm();
    return;
  }
  std::optional<TimePoint> at;
  const auto sooner = [&at](TimePoint t) { at = at ? std::min(*at, t) : t; };
  for (const PendingWrite& write : writes) {
    if (policy.writeExpiry.count() > 0) {
      sooner(write.queuedAt + policy.writeExpiry);
    }
  }
  bool busy = FrameArriving();
  for (const Station& station : stations) {
    if (const auto deadline = station.link->NextDeadline()) {
      sooner(*deadline);
      busy = busy || station.link->Waiting() || station.link->Holding();
    }
    if (const auto noise = station.link->NoiseWatch()) {
      sooner(noise->at);
    }
  }
  if (!busy && writes.empty()) {
    for (int s = 0; s < StationCount(); ++s) {
      const Station& station = stations[static_cast<std::size_t>(s)];
      if (!station.link->CommunicationOn() || !station.link->Station()) {
        continue;
      }
      sooner(std::max(station.nextReadAt, station.askAgainAt.value_or(TimePoint{})));
    }
  }
  if (at) {
    stepAlarm->Arm(*at);
  } else {
    stepAlarm->Disarm();
  }
}

void LineScheduler::ExpireWrites(TimePoint now) {
  if (policy.writeExpiry.count() == 0) {
    return;
  }
  // Dropping one tells its outcome, which takes it off the list.
  while (true) {
    const auto stale = std::find_if(writes.begin(), writes.end(), [&](const PendingWrite& w) {
      return now - w.queuedAt >= policy.writeExpiry;
    });
    if (stale == writes.end()) {
      return;
    }
    const PendingWrite write = *stale;
    if (!Link(write.station).DropQueuedWrite(write.ticket, link::NotSentReason::kExpired)) {
      writes.erase(std::find_if(writes.begin(), writes.end(), [&write](const PendingWrite& w) {
        return w.ticket == write.ticket;
      }));
    }
  }
}

void LineScheduler::ExpireStations(TimePoint now) {
  for (Station& station : stations) {
    station.link->Expire(now);
    station.link->GiveUpInNoise(now);
  }
}

bool LineScheduler::DueToRead(int station, TimePoint now) const {
  const Station& s = stations[static_cast<std::size_t>(station)];
  return s.link->CommunicationOn() && s.link->Station().has_value() && now >= s.nextReadAt &&
         (!s.askAgainAt || now >= *s.askAgainAt);
}

std::optional<int> LineScheduler::WaitingStation() const {
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (stations[i].link->Waiting()) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::optional<int> LineScheduler::HoldingStation() const {
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (stations[i].link->Holding()) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// A chunk is the answer of the station whose request is on the line, or
// the late answer of one whose late window is open, or else nobody's (the
// last to send is told of it).
int LineScheduler::ChunkOwner() const {
  if (const auto waiting = WaitingStation()) {
    return *waiting;
  }
  if (const auto holding = HoldingStation()) {
    return *holding;
  }
  return std::min(lastSender, StationCount() - 1);
}

// A station may send when no other's transaction or late window is on the
// line, and no other station's write was queued before whatever it has.
bool LineScheduler::FreeFor(int station) const {
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (static_cast<int>(i) != station &&
        (stations[i].link->Waiting() || stations[i].link->Holding())) {
      return false;
    }
  }
  return writes.empty() || writes.front().station == station;
}

bool LineScheduler::FrameArriving() const {
  return line && line->CutsFramesByLength() && line->ChunkOpenSince().has_value();
}

// --- the line ------------------------------------------------------------------

void LineScheduler::Open(const comm::PortSettings& portSettings) {
  Do([this, portSettings] {
    settings = portSettings;
    wantOpen = true;
    reopening = false;
    deviceWatch.Stop();
    retryAlarm->Disarm();
    OpenLine();
  });
}

void LineScheduler::OpenLine() {
  DiscardLine();
  line = makeLine(settings);
  returnWait = line->WaitsForReturn();
  const LineProtocol protocol = ProtocolFor(line->Kind());
  for (Station& station : stations) {
    station.link->SetWireFormat(protocol.wire);
  }
  if (protocol.cutAtFrameLength) {
    line->CutFramesBy(link::WireFormatOf(protocol.wire).frameLength);
  }
  connect(line.get(), &comm::Line::Opened, this, &LineScheduler::OnOpened);
  connect(line.get(), &comm::Line::Chunk, this, &LineScheduler::OnChunk);
  connect(line.get(), &comm::Line::Vanished, this, &LineScheduler::OnVanished);
  line->Open();
}

void LineScheduler::OnOpened(const comm::OpenResult& result) {
  if (!result.Ok()) {
    const QString path = result.devicePath.isEmpty() ? line->Where() : result.devicePath;
    const bool network = returnWait == comm::ReturnWait::kRetry;
    DiscardLine();
    if (!reopening) {
      emit Opened(result);
      if (!policy.retryFailedOpen) {
        wantOpen = false;
        return;
      }
    }
    if (!wantOpen) {
      return;
    }
    // Not there yet: a device that is not there is waited for; one that
    // is there but would not open (busy, not ready), and a network peer,
    // is tried again in a while.
    if (!network && !path.isEmpty() && !QFileInfo::exists(path)) {
      deviceWatch.Start(path);
    } else {
      retryAlarm->Arm(Now() + comm::kDeviceLookInterval);
    }
    return;
  }
  if (reopening) {
    reopening = false;
    deviceWatch.Stop();
    retryAlarm->Disarm();
    emit Back(line->Where());
  } else {
    emit Opened(result);
  }
  if (Link(0).CommunicationOn() || policy.pace == Pace::kBackToBack) {
    // With communication on, the first request goes out now, not at the
    // next tick.
    Do([this] {
      if (line && line->IsOpen() && (Link(0).CommunicationOn() || !Holds())) {
        PollNow();
      }
    });
  }
}

void LineScheduler::OnVanished() {
  const QString where = line ? line->Where() : QString();
  DiscardLine();
  Do([this] { ResetLinks(); });
  if (!wantOpen) {
    return;
  }
  emit Lost(where);
  reopening = true;
  if (returnWait == comm::ReturnWait::kRetry) {
    retryAlarm->Arm(Now() + comm::kDeviceLookInterval);
  } else {
    deviceWatch.Start(where);
  }
}

void LineScheduler::OnRetry() {
  if (wantOpen) {
    OpenLine();
  }
}

void LineScheduler::Close() {
  Do([this] {
    wantOpen = false;
    reopening = false;
    deviceWatch.Stop();
    retryAlarm->Disarm();
    DiscardLine();
    ResetLinks();
    emit Closed();
  });
}

void LineScheduler::ApplyLineSettings(const comm::LineSettings& lineSettings) {
  Do([this, lineSettings] {
    settings.line = lineSettings;
    if (line) {
      line->Apply(lineSettings);
    }
  });
}

void LineScheduler::ResetLinks() {
  // Nothing on the line will be answered: the requests on it and the
  // writes waiting are told as ended.
  for (Station& station : stations) {
    station.link->ResetLine();
  }
  writes.clear();
}

void LineScheduler::Shutdown() {
  holdAlarm->Disarm();
  tickAlarm->Disarm();
  stepAlarm->Disarm();
  retryAlarm->Disarm();
  nextTickAt.reset();
  inputs.clear();
  wantOpen = false;
  reopening = false;
  deviceWatch.Stop();
  DiscardLine();
}

void LineScheduler::DiscardLine() {
  if (!line) {
    return;
  }
  line->disconnect(this);
  line->Close();
  // It may be telling something right now (its open failed, it vanished):
  // it goes once that is over, or with the scheduler.
  QObject* gone = line.release();
  gone->setParent(this);
  gone->deleteLater();
}

}  // namespace panel::bus
