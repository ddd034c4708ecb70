/*
 * Forwards the session's inputs to the line scheduler and turns what the scheduler reports back
 * into updates. During an input, Record collects each station event; when the scheduler signals
 * that the input is handled, Send lets the presenter catch up and emits state, panel changes,
 * records and overview together. Scheduler index 0 is the panel's own station and the overview's
 * stations follow from 1. The per-station vectors use the same index, so they must be resized
 * whenever the station list changes.
 */
#include "session/line_engine.h"

#include <QDateTime>
#include <utility>

namespace panel::session {

LinkState LinkState::Of(const link::ControllerLink& link) {
  return {link.Image(),          link.Flags(),        link.HeaderWord(), link.PendingRegister(),
          link.PendingValue(),   link.QueuedWrites(), link.Waiting()};
}

// Changes are applied in order, so the last one for a control wins. A change carries either a text
// or a visibility: `visible` counts only when `text` is empty.
void Apply(const std::vector<PanelChange>& changes, view::PanelView& panel) {
  for (const PanelChange& change : changes) {
    if (change.text) {
      panel.SetText(change.control, *change.text);
    } else {
      panel.SetVisible(change.control, change.visible);
    }
  }
}

namespace {

// The panel's: its poll tick with the link's pauses held, the bus
// overview's silent stations backing off; a line that would not open is
// given up (the operator opens it again).
bus::Policy PanelPolicy(bool holdPauses) {
  return {.pace = bus::Pace::kTick,
          .backOff = {kOverviewFirstBackOff, kOverviewLongestBackOff},
          .holdPauses = holdPauses};
}

}  // namespace

LineEngine::LineEngine(comm::LineMaker makeLine, bus::Timebase& time, bool holdPauses,
                       QObject* parent)
    : QObject(parent),
      time(time),
      scheduler(std::move(makeLine), PanelPolicy(holdPauses), time, this) {
  // Added first so that it gets index 0, which the rest of the class relies on, and with
  // communication off. The presenter below needs its link to exist already.
  scheduler.AddStation(link::kStartStation, false);
  presenter = std::make_unique<values::PanelPresenter>(shown, scheduler.Link(0));
  scheduler.SetObserver([this](const bus::StationEvent& event) { Record(event); });
  connect(&scheduler, &bus::LineScheduler::InputHandled, this, &LineEngine::Send);
  connect(&scheduler, &bus::LineScheduler::Opened, this, &LineEngine::PortOpened);
  connect(&scheduler, &bus::LineScheduler::Closed, this, &LineEngine::PortClosed);
  connect(&scheduler, &bus::LineScheduler::Lost, this, &LineEngine::PortLost);
  connect(&scheduler, &bus::LineScheduler::Back, this, &LineEngine::PortBack);
}

LineEngine::~LineEngine() {
  // Runs while the presenter and the records still exist: they are declared after the scheduler
  // and so destroyed before it, yet its observer and signals call back into them.
  Shutdown();
}

void LineEngine::Start() {
  scheduler.StartTick();
}

void LineEngine::Shutdown() {
  scheduler.Shutdown();
}

void LineEngine::PollTick() {
  scheduler.PollTick();
}

void LineEngine::StopTick() {
  scheduler.StopTick();
}

void LineEngine::SetStation(std::optional<std::uint8_t> station) {
  scheduler.SetStation(0, station);
}

void LineEngine::SetCommunicationOn(bool on) {
  // The overview's stations go on and off the line with the panel's switch.
  for (int station = 1; station < scheduler.StationCount(); ++station) {
    scheduler.SetCommunicationOn(station, on);
  }
  scheduler.SetCommunicationOn(0, on);
}

void LineEngine::WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped) {
  scheduler.Write(0, reg, value, clamped);
}

void LineEngine::SetOverviewStations(const std::vector<std::uint8_t>& stations) {
  // The list is captured by value, so the work does not depend on the caller's vector still being
  // there when its turn comes.
  scheduler.Do([this, stations] {
    scheduler.RemoveOtherStations();
    overview = stations;
    // One slot more than there are stations, because index 0 is the panel's: for stations 5 and 9
    // the size is 3 and they use slots 1 and 2. A default time point means "not yet".
    lastAnswerAt.assign(stations.size() + 1, {});
    lastFailureAt.assign(stations.size() + 1, {});
    blocksSeen.assign(stations.size() + 1, 0);
    // New stations start with the state of the panel's switch, since SetCommunicationOn reaches
    // only those already added.
    const bool on = scheduler.Link(0).CommunicationOn();
    for (const std::uint8_t station : stations) {
      scheduler.AddStation(station, on);
    }
  });
}

void LineEngine::Open(const comm::PortSettings& settings) {
  scheduler.Open(settings);
}

void LineEngine::Close() {
  scheduler.Close();
}

void LineEngine::ApplyLineSettings(const comm::LineSettings& settings) {
  scheduler.ApplyLineSettings(settings);
}

void LineEngine::Record(const bus::StationEvent& event) {
  const auto index = static_cast<std::size_t>(event.station);
  // Station 0 keeps no history here, and the size check covers the time before an overview was
  // set, when the vectors are empty.
  if (event.station > 0 && index < lastAnswerAt.size()) {
    switch (event.event.kind) {
      case link::LinkEventKind::kAnswer:
        lastAnswerAt[index] = event.at;
        // One bit for each block answered: blocks 0 and 2 give 1 | 4 = 5. The byte has room for
        // blocks 0 to 7.
        blocksSeen[index] |= static_cast<std::uint8_t>(1U << event.event.block);
        break;
      case link::LinkEventKind::kReadTimedOut:
      case link::LinkEventKind::kCheckFailed:
      case link::LinkEventKind::kLostInNoise:
        lastFailureAt[index] = event.at;
        break;
      default:
        break;
    }
  }
  LineRecord record;
  // The event has only a steady time, so its wall time is worked out from its age: an event 40 ms
  // old is stamped 40 ms before the current wall clock.
  const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(time.Now() - event.at);
  record.at = {event.at, QDateTime::currentMSecsSinceEpoch() - ago.count()};
  // The bytes are copied because the record outlives this call; the span in the event is then
  // cleared so that nobody reads through it later.
  record.bytes = QByteArray(reinterpret_cast<const char*>(event.event.bytes.data()),
                            static_cast<qsizetype>(event.event.bytes.size()));
  record.event = event.event;
  record.event.bytes = {};
  record.station = event.station;
  records.push_back(std::move(record));
}

void LineEngine::Send(bool chunkTaken) {
  // Sync comes before Take, so that the changes it makes go out with this update rather than the
  // next.
  presenter->Sync();
  LinkUpdate update{LinkState::Of(scheduler.Link(0)), shown.Take(), std::exchange(records, {}),
                    chunkTaken, {}};
  for (int station = 1; station < scheduler.StationCount(); ++station) {
    const auto index = static_cast<std::size_t>(station);
    const link::ControllerLink& link = scheduler.Link(station);
    // A station is answering only while its last answer is later than its last failure: an answer
    // at 10 s and a timeout at 12 s give false until the next answer. With neither yet, the times
    // are equal and it is false too.
    update.overview.push_back(
        {.station = link.Station().value_or(0),
         .image = link.Image(),
         .everAnswered = lastAnswerAt[index] != std::chrono::steady_clock::time_point{},
         .answering = lastAnswerAt[index] > lastFailureAt[index],
         .backingOff = scheduler.BackingOff(station),
         .lastAnswerAt = lastAnswerAt[index],
         .lastFailureAt = lastFailureAt[index],
         .blocksSeen = blocksSeen[index]});
  }
  emit Updated(update);
}

}  // namespace panel::session
