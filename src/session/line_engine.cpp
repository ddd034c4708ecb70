#include "session/line_engine.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

#include "session/line_framing.h"

namespace panel::session {

namespace {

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
      return true;
    default:
      return false;
  }
}

}  // namespace

LinkState LinkState::Of(const link::ControllerLink& link) {
  return {link.Image(),          link.Flags(),        link.HeaderWord(), link.PendingRegister(),
          link.PendingValue(),   link.QueuedWrites(), link.Waiting()};
}

void Apply(const std::vector<PanelChange>& changes, view::PanelView& panel) {
  for (const PanelChange& change : changes) {
    if (change.text) {
      panel.SetText(change.control, *change.text);
    } else {
      panel.SetVisible(change.control, change.visible);
    }
  }
}

LineEngine::LineEngine(comm::LineMaker makeLine, std::optional<link::LinkTiming> timing,
                       QObject* parent)
    : QObject(parent),
      makeLine(std::move(makeLine)),
      holds(!timing.has_value()),
      pollTimer(this),
      holdTimer(this),
      deviceWatch(this),
      retryTimer(this) {
  link::LinkTiming linkTiming =
      timing ? *std::move(timing)
             : link::LinkTiming{[this](std::chrono::milliseconds pause) { Hold(pause); },
                                [] { return std::chrono::steady_clock::now(); }};
  link = std::make_unique<link::ControllerLink>(static_cast<link::SerialWriter&>(*this),
                                                linkTiming);
  presenter = std::make_unique<values::PanelPresenter>(shown, *link);
  // A record of a chunk carries the time its handling began; anything else
  // the time it happened.
  link->AddObserver([this, now = linkTiming.now](const link::LinkEvent& event) {
    LineRecord record;
    record.at = {now(), QDateTime::currentMSecsSinceEpoch()};
    if (CarriesChunk(event.kind)) {
      record.at = chunkAt;
    }
    record.bytes = QByteArray(reinterpret_cast<const char*>(event.bytes.data()),
                              static_cast<qsizetype>(event.bytes.size()));
    record.event = event;
    record.event.bytes = {};
    records.push_back(std::move(record));
  });
  chunkClock = std::move(linkTiming.now);

  pollTimer.setObjectName(QStringLiteral("PollTimer"));
  pollTimer.setInterval(link::kPollPeriod);
  pollTimer.setTimerType(Qt::PreciseTimer);
  connect(&pollTimer, &QTimer::timeout, this, [this] { Queue({Input::Kind::kTick}); });
  holdTimer.setSingleShot(true);
  holdTimer.setTimerType(Qt::PreciseTimer);
  connect(&holdTimer, &QTimer::timeout, this, &LineEngine::Pump);
  connect(&deviceWatch, &comm::DeviceWatch::DeviceBack, this, &LineEngine::OnDeviceBack);
  retryTimer.setSingleShot(true);
  retryTimer.setInterval(comm::kDeviceLookInterval);
  connect(&retryTimer, &QTimer::timeout, this, &LineEngine::OnRetry);
}

LineEngine::~LineEngine() {
  Shutdown();
}

void LineEngine::Start() {
  pollTimer.start();
}

void LineEngine::Shutdown() {
  pollTimer.stop();
  holdTimer.stop();
  inputs.clear();
  wantOpen = false;
  deviceWatch.Stop();
  retryTimer.stop();
  DiscardLine();
}

bool LineEngine::WriteBytes(const std::uint8_t* data, std::uint16_t length) {
  return line && line->Write(QByteArray(reinterpret_cast<const char*>(data), length));
}

std::optional<std::chrono::steady_clock::time_point> LineEngine::ChunkOpenSince() const {
  return line ? line->ChunkOpenSince() : std::nullopt;
}

bool LineEngine::CutsFramesByLength() const {
  return line && line->CutsFramesByLength();
}

// --- inputs, in order, each after the pause before it -----------------------

void LineEngine::PollTick() {
  Queue({Input::Kind::kTick});
}

void LineEngine::SetStation(std::optional<std::uint8_t> station) {
  Queue({Input::Kind::kAction, [this, station] { link->SetStation(station); }});
}

void LineEngine::SetCommunicationOn(bool on) {
  Queue({Input::Kind::kAction, [this, on] {
           const bool switchedOn = on && !link->CommunicationOn();
           link->SetCommunicationOn(on);
           if (switchedOn && line && line->IsOpen()) {
             PollNow();
           }
         }});
}

void LineEngine::WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped) {
  Queue({Input::Kind::kAction, [this, reg, value, clamped] {
           link->WriteRegister(reg, value, clamped);
         }});
}

void LineEngine::Queue(Input input) {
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

bool LineEngine::Held(std::chrono::steady_clock::time_point now) const {
  return holds && now < holdUntil;
}

void LineEngine::Hold(std::chrono::milliseconds pause) {
  holdUntil = std::max(holdUntil, std::chrono::steady_clock::now() + pause);
}

void LineEngine::Pump() {
  if (pumping) {
    return;  // an input queued another: the loop below takes it in turn
  }
  pumping = true;
  while (!inputs.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (Held(now)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(holdUntil - now);
      holdTimer.start(std::max(left, std::chrono::milliseconds(1)));
      break;
    }
    Input input = std::move(inputs.front());
    inputs.pop_front();
    Handle(std::move(input));
  }
  pumping = false;
}

void LineEngine::Handle(Input input) {
  switch (input.kind) {
    case Input::Kind::kTick:
      tickWaiting = false;
      link->PollTick();
      Send(false);
      return;
    case Input::Kind::kChunk: {
      const comm::ChunkHandOff::Taken taken = chunks.Take();
      chunkAt = {chunkClock(), QDateTime::currentMSecsSinceEpoch()};
      if (taken.droppedChunks > 0) {
        LineRecord dropped;
        dropped.at = chunkAt;
        dropped.event = {.kind = link::LinkEventKind::kHandOffDropped,
                         .droppedChunks = taken.droppedChunks,
                         .droppedBytes = taken.droppedBytes};
        records.push_back(std::move(dropped));
      }
      if (taken.chunk.isEmpty()) {
        Send(false);
        return;
      }
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(taken.chunk.constData()),
                                   static_cast<std::size_t>(taken.chunk.size()));
      if (!holds) {
        link->ReceiveChunk(bytes);
        Send(true);
        return;
      }
      // The receive pause comes first; the chunk is taken once it is over,
      // before any other input.
      Hold(link::kReceivePause);
      inputs.push_front(
          {Input::Kind::kTakeChunk, {}, taken.chunk, chunkAt.steady});
      return;
    }
    case Input::Kind::kTakeChunk:
      link->TakeChunk(std::span(reinterpret_cast<const std::uint8_t*>(input.chunk.constData()),
                                static_cast<std::size_t>(input.chunk.size())),
                      input.arrivedAt);
      Send(true);
      return;
    case Input::Kind::kAction:
      input.action();
      Send(false);
      return;
  }
}

void LineEngine::Send(bool chunkTaken) {
  presenter->Sync();
  LinkUpdate update{LinkState::Of(*link), shown.Take(), std::exchange(records, {}), chunkTaken};
  emit Updated(update);
}

void LineEngine::OnChunk(const QByteArray& chunk) {
  // At most one chunk waits for the link: one that comes while another
  // still waits joins it, or replaces it (counted) when they would not fit.
  if (chunks.Put(chunk)) {
    inputs.push_back({Input::Kind::kChunk});
    Pump();
  }
}

void LineEngine::PollNow() {
  if (!pollTimer.isActive()) {
    return;  // not polling by the clock (a test ticks by hand)
  }
  pollTimer.start();  // the next tick a whole period from now
  // A tick that fell due meanwhile is this poll: it would only find the
  // request just sent without its answer.
  if (tickWaiting) {
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                                [](const Input& input) { return input.kind == Input::Kind::kTick; }),
                 inputs.end());
    tickWaiting = false;
  }
  link->PollTick();
}

// --- the line -----------------------------------------------------------------

void LineEngine::Open(const comm::PortSettings& portSettings) {
  Queue({Input::Kind::kAction, [this, portSettings] {
           settings = portSettings;
           wantOpen = true;
           reopening = false;
           deviceWatch.Stop();
           retryTimer.stop();
           OpenLine();
         }});
}

void LineEngine::OpenLine() {
  DiscardLine();
  line = makeLine(settings);
  returnWait = line->WaitsForReturn();
  const LineFraming framing = FramingFor(line->Kind());
  link->SetFraming(framing.wire);
  if (framing.cutAtFrameLength) {
    line->CutFramesBy(link::FramingOf(framing.wire).frameLength);
  }
  connect(line.get(), &comm::Line::Opened, this, &LineEngine::OnOpened);
  connect(line.get(), &comm::Line::Chunk, this, &LineEngine::OnChunk);
  connect(line.get(), &comm::Line::Vanished, this, &LineEngine::OnVanished);
  line->Open();
}

void LineEngine::OnOpened(const comm::OpenResult& result) {
  if (reopening) {
    if (!result.Ok()) {
      DiscardLine();
      // Not ready yet: the watch looks again, or the next try comes.
      if (returnWait == comm::ReturnWait::kRetry) {
        retryTimer.start();
      }
      return;
    }
    reopening = false;
    deviceWatch.Stop();
    retryTimer.stop();
    emit PortBack(line->Where());
  } else {
    if (!result.Ok()) {
      wantOpen = false;
      DiscardLine();
    }
    emit PortOpened(result);
  }
  if (result.Ok() && link->CommunicationOn()) {
    // With communication on, the first request goes out now, not at the
    // next tick.
    Queue({Input::Kind::kAction, [this] {
             if (line && line->IsOpen() && link->CommunicationOn()) {
               PollNow();
             }
           }});
  }
}

void LineEngine::OnVanished() {
  const QString where = line ? line->Where() : QString();
  DiscardLine();
  Queue({Input::Kind::kAction, [this] { link->ResetLine(); }});
  if (!wantOpen) {
    return;
  }
  emit PortLost(where);
  reopening = true;
  if (returnWait == comm::ReturnWait::kRetry) {
    retryTimer.start();
  } else {
    deviceWatch.Start(where);
  }
}

void LineEngine::OnRetry() {
  if (wantOpen && reopening) {
    OpenLine();
  }
}

void LineEngine::OnDeviceBack(const QString&) {
  if (!wantOpen || !reopening) {
    deviceWatch.Stop();
    return;
  }
  OpenLine();
}

void LineEngine::Close() {
  Queue({Input::Kind::kAction, [this] {
           wantOpen = false;
           reopening = false;
           deviceWatch.Stop();
           retryTimer.stop();
           DiscardLine();
           link->ResetLine();
           emit PortClosed();
         }});
}

void LineEngine::ApplyLineSettings(const comm::LineSettings& lineSettings) {
  Queue({Input::Kind::kAction, [this, lineSettings] {
           settings.line = lineSettings;
           if (line) {
             line->Apply(lineSettings);
           }
         }});
}

void LineEngine::DiscardLine() {
  if (!line) {
    return;
  }
  line->disconnect(this);
  line->Close();
  // It may be telling something right now (its open failed, it vanished):
  // it goes once that is over, or with the engine.
  QObject* gone = line.release();
  gone->setParent(this);
  gone->deleteLater();
}

}  // namespace panel::session
