#include "gateway/line_poller.h"

#include <QFileInfo>
#include <algorithm>
#include <span>
#include <utility>

#include "comm/open_result.h"
#include "bus/line_protocol.h"

namespace panel::gateway {

LinePoller::LinePoller(int index, comm::PortSettings settings, std::chrono::milliseconds pollCycle,
                       const std::vector<std::uint8_t>& stationNumbers, LineListener& listener,
                       comm::LineMaker makeLine, Timebase& timebase, QObject* parent)
    : QObject(parent),
      index(index),
      settings(std::move(settings)),
      readSpacing(pollCycle / static_cast<int>(link::kPollBlocks.size())),
      timebase(timebase),
      listener(listener),
      makeLine(std::move(makeLine)),
      deviceWatch(this),
      reopenAlarm(timebase.MakeAlarm([this] { OpenLine(); })),
      stepAlarm(timebase.MakeAlarm([this] { Step(); })) {
  // No pauses: see the header. The clock is the poller's.
  const link::LinkTiming timing{[](std::chrono::milliseconds) {},
                                [&timebase] { return timebase.Now(); }};
  for (std::uint8_t number : stationNumbers) {
    Station station;
    station.link = std::make_unique<link::ControllerLink>(
        static_cast<link::SerialWriter&>(*this), timing);
    station.link->SetStation(number);
    station.link->SetCommunicationOn(true);
    const int controller = static_cast<int>(stations.size());
    station.link->AddObserver(
        [this, controller](const link::LinkEvent& event) { Observe(controller, event); });
    stations.push_back(std::move(station));
  }
  connect(&deviceWatch, &comm::DeviceWatch::DeviceBack, this, [this] {
    deviceWatch.Stop();
    OpenLine();
  });
}

LinePoller::~LinePoller() {
  Stop();
}

void LinePoller::Start() {
  running = true;
  OpenLine();
}

void LinePoller::Stop() {
  running = false;
  stepAlarm->Disarm();
  reopenAlarm->Disarm();
  deviceWatch.Stop();
  DiscardLine();
}

LinePoller::Queued LinePoller::QueueWrite(int controller, std::uint8_t reg, std::uint16_t value,
                                          std::uint64_t tag) {
  // Nothing waits for a line to come back: by then the command is stale.
  if (!running || !LineUp()) {
    return Queued::kLineDown;
  }
  if (writes.size() >= kLineWriteQueueLimit) {
    return Queued::kQueueFull;
  }
  writes.push_back({controller, reg, value, tag, timebase.Now()});
  Step();
  return Queued::kYes;
}

bool LinePoller::WriteBytes(const std::uint8_t* data, std::uint16_t length) {
  return line && line->Write(QByteArray(reinterpret_cast<const char*>(data), length));
}

std::optional<Clock::time_point> LinePoller::ChunkOpenSince() const {
  return line ? line->ChunkOpenSince() : std::nullopt;
}

bool LinePoller::CutsFramesByLength() const {
  return line && line->CutsFramesByLength();
}

std::optional<int> LinePoller::WaitingStation() const {
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (stations[i].link->Waiting()) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// When the late-answer window of an unanswered read closes, while one is open.
std::optional<Clock::time_point> LinePoller::HoldEnd() const {
  std::optional<Clock::time_point> end;
  for (const Station& station : stations) {
    if (station.link->Holding()) {
      end = std::max(end.value_or(station.holdUntil), station.holdUntil);
    }
  }
  return end;
}

// Arms the next step for `at`, or sooner when a waiting write expires first.
void LinePoller::ArmStep(Clock::time_point at) {
  for (const Write& write : writes) {
    at = std::min(at, write.queuedAt + kCommandExpiry);
  }
  stepAlarm->Arm(at);
}

void LinePoller::ExpireWrites(Clock::time_point now) {
  while (!writes.empty()) {
    const auto stale = std::find_if(writes.begin(), writes.end(), [now](const Write& write) {
      return now - write.queuedAt >= kCommandExpiry;
    });
    if (stale == writes.end()) {
      return;
    }
    const std::uint64_t tag = stale->tag;
    writes.erase(stale);
    listener.OnWriteOutcome(index, tag, {WriteOutcome::Kind::kExpired});
  }
}

// Puts the next request on the line when it is free, or waits for the next
// moment something can change: the tick of the request on the line, or the
// end of a late-answer window.
void LinePoller::Step() {
  if (stepping) {
    return;  // called from inside a link's handling: the loop below goes on
  }
  stepping = true;
  while (running && LineUp()) {
    const auto now = timebase.Now();
    ExpireWrites(now);
    if (const auto waiting = WaitingStation()) {
      if (now < nextTickAt) {
        ArmStep(nextTickAt);
        break;
      }
      // The panel's tick for the request on the line: past its response
      // time the link gives it up; a chunk open too long is noise.
      nextTickAt += link::kPollPeriod;
      stations[static_cast<std::size_t>(*waiting)].link->PollTick();
      continue;
    }
    if (const auto holdEnd = HoldEnd()) {
      ArmStep(std::max(*holdEnd, now + std::chrono::milliseconds(1)));
      break;
    }
    if (!writes.empty()) {
      SendNextWrite();
      continue;
    }
    // The next station in turn whose pace lets it ask now; with none, the
    // line rests until the first one may.
    const int count = static_cast<int>(stations.size());
    std::optional<int> next;
    Clock::time_point soonest = Clock::time_point::max();
    for (int k = 0; k < count && !next; ++k) {
      const int candidate = (nextStation + k) % count;
      const Clock::time_point due = stations[static_cast<std::size_t>(candidate)].nextReadAt;
      if (due <= now) {
        next = candidate;
      } else {
        soonest = std::min(soonest, due);
      }
    }
    if (!next) {
      ArmStep(soonest);
      break;
    }
    nextStation = (*next + 1) % count;
    link::ControllerLink& link = *stations[static_cast<std::size_t>(*next)].link;
    link.PollTick();
    if (!link.Waiting() && !link.Holding()) {
      break;  // the line took nothing: it is going away, and says so
    }
  }
  stepping = false;
}

void LinePoller::SendNextWrite() {
  const Write write = writes.front();
  writes.pop_front();
  currentWrite = write;
  stations[static_cast<std::size_t>(write.controller)].link->WriteRegister(write.reg, write.value);
}

void LinePoller::Observe(int controller, const link::LinkEvent& event) {
  Station& station = stations[static_cast<std::size_t>(controller)];
  const auto now = timebase.Now();
  switch (event.kind) {
    case link::LinkEventKind::kReadRequest:
    case link::LinkEventKind::kWriteRequest:
      if (event.portTookFrame) {
        station.sentAt = now;
        nextTickAt = now + link::kPollPeriod;
        lastStation = controller;
        if (event.kind == link::LinkEventKind::kReadRequest) {
          station.nextReadAt = now + readSpacing;
        }
      }
      break;
    case link::LinkEventKind::kReadTimedOut:
      station.holdUntil = station.sentAt + link::kLateAnswerWindow;
      break;
    default:
      break;
  }
  listener.OnLinkEvent(index, controller, event);

  if (!currentWrite || currentWrite->controller != controller || !event.write) {
    return;
  }
  switch (event.kind) {
    case link::LinkEventKind::kWriteRequest:
      if (!event.portTookFrame) {
        EndWrite({WriteOutcome::Kind::kNotSent, 0, link::NotSentReason::kPortClosed});
      }
      break;
    case link::LinkEventKind::kEcho:
      EndWrite({WriteOutcome::Kind::kWritten});
      break;
    case link::LinkEventKind::kWriteRefused:
      EndWrite({WriteOutcome::Kind::kRefused, event.check.exceptionCode});
      break;
    case link::LinkEventKind::kEchoGivenUp:
      EndWrite({WriteOutcome::Kind::kNoEcho});
      break;
    case link::LinkEventKind::kNotSent:
      EndWrite({WriteOutcome::Kind::kNotSent, 0, event.reason});
      break;
    default:
      break;
  }
}

void LinePoller::EndWrite(const WriteOutcome& outcome) {
  const std::uint64_t tag = currentWrite->tag;
  currentWrite.reset();
  listener.OnWriteOutcome(index, tag, outcome);
}

void LinePoller::OnChunk(const QByteArray& chunk) {
  int target = lastStation;
  if (const auto waiting = WaitingStation()) {
    target = *waiting;
  } else {
    for (std::size_t i = 0; i < stations.size(); ++i) {
      if (stations[i].link->Holding()) {
        target = static_cast<int>(i);
      }
    }
  }
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                               static_cast<std::size_t>(chunk.size()));
  stations[static_cast<std::size_t>(target)].link->TakeChunk(bytes, timebase.Now());
  Step();
}

// --- the line ----------------------------------------------------------------

void LinePoller::OpenLine() {
  if (!running) {
    return;
  }
  DiscardLine();
  line = makeLine(settings);
  // A socket frames its answers by length (MBAP on Modbus TCP), a serial
  // line by silence.
  const bus::LineProtocol framing = bus::ProtocolFor(line->Kind());
  for (Station& station : stations) {
    station.link->SetFraming(framing.wire);
  }
  if (framing.cutAtFrameLength) {
    line->CutFramesBy(link::FramingOf(framing.wire).frameLength);
  }
  connect(line.get(), &comm::Line::Opened, this, &LinePoller::OnOpened);
  connect(line.get(), &comm::Line::Chunk, this, &LinePoller::OnChunk);
  connect(line.get(), &comm::Line::Vanished, this, &LinePoller::OnVanished);
  line->Open();
}

void LinePoller::OnOpened(const comm::OpenResult& result) {
  if (!result.Ok()) {
    const QString path = result.devicePath.isEmpty() ? line->Where() : result.devicePath;
    const bool network = line->WaitsForReturn() == comm::ReturnWait::kRetry;
    DiscardLine();
    LineDown(comm::OpenFailureText(result));
    // A device that is not there is waited for; one that is there but
    // would not open (busy, not yet ready), and a network peer, is tried
    // again in a while.
    if (!network && !path.isEmpty() && !QFileInfo::exists(path)) {
      deviceWatch.Start(path);
    } else {
      reopenAlarm->Arm(timebase.Now() + kReopenRetry);
    }
    return;
  }
  up = true;
  downText.clear();
  listener.OnLineState(index, true, comm::DescribePort(settings));
  Step();
}

void LinePoller::OnVanished() {
  const QString where = line ? line->Where() : QString();
  const bool network = line && line->WaitsForReturn() == comm::ReturnWait::kRetry;
  DiscardLine();
  LineDown(QStringLiteral("%1 vanished").arg(where));
  // A serial device is waited for until it is back; a connection is made
  // again by the clock.
  if (network) {
    reopenAlarm->Arm(timebase.Now() + kReopenRetry);
  } else {
    deviceWatch.Start(where);
  }
}

// Nothing on a line that went away will be answered: the request on it and
// the writes waiting are told as ended.
void LinePoller::LineDown(const QString& text) {
  const bool wasUp = up;
  up = false;
  stepAlarm->Disarm();
  for (Station& station : stations) {
    station.link->ResetLine();
  }
  while (!writes.empty()) {
    currentWrite = writes.front();
    writes.pop_front();
    EndWrite({WriteOutcome::Kind::kNotSent, 0, link::NotSentReason::kPortClosed});
  }
  // A line that keeps failing to open is told once, not at every try.
  if (wasUp || text != downText) {
    listener.OnLineState(index, false, text);
  }
  downText = text;
}

void LinePoller::DiscardLine() {
  up = false;
  if (!line) {
    return;
  }
  line->disconnect(this);
  line->Close();
  // It may be telling something right now (its open failed, it vanished):
  // it goes once that is over.
  QObject* gone = line.release();
  gone->setParent(this);
  gone->deleteLater();
}

}  // namespace panel::gateway
