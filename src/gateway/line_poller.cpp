/*
 * Runs one line by wrapping a scheduler and passing what it reports on to the listener. The
 * constructor adds the stations and connects every report before Start() opens the line. Each
 * report goes out with the line's index; link events are also counted in the health of the line
 * and of the controller.
 */
#include "gateway/line_poller.h"

#include <utility>

#include "comm/open_result.h"

namespace panel::gateway {

bus::Policy GatewayPolicy(std::chrono::milliseconds pollCycle) {
  return {.pace = bus::Pace::kBackToBack,
          .stationCycle = pollCycle,
          .writeExpiry = kCommandExpiry,
          .backOff = kSilentBackOff,
          .retryFailedOpen = true};
}

LinePoller::LinePoller(int index, comm::PortSettings settings, std::chrono::milliseconds pollCycle,
                       const std::vector<std::uint8_t>& stationNumbers, LineListener& listener,
                       comm::LineMaker makeLine, Timebase& timebase, QObject* parent)
    : QObject(parent),
      index(index),
      settings(std::move(settings)),
      listener(listener),
      scheduler(std::move(makeLine), GatewayPolicy(pollCycle), timebase, this) {
  // The place in stationNumbers is the controller's index from here on: `health` gets one entry
  // per station, and event.station picks it.
  for (const std::uint8_t number : stationNumbers) {
    scheduler.AddStation(number, true);
  }
  health.resize(stationNumbers.size());
  // Health is counted before the listener is told, so a listener that reads it in its callback
  // finds this event included.
  scheduler.SetObserver([this](const bus::StationEvent& event) {
    lineHealth.Observe(event.event, event.at);
    health[static_cast<std::size_t>(event.station)].Observe(event.event, event.at);
    this->listener.OnLinkEvent(this->index, event.station, event.event);
  });
  connect(&scheduler, &bus::LineScheduler::WriteEnded, this,
          [this](std::uint64_t tag, const WriteOutcome& outcome) {
            this->listener.OnWriteOutcome(this->index, tag, outcome);
          });
  connect(&scheduler, &bus::LineScheduler::Opened, this, &LinePoller::OnOpened);
  // A return is passed to OnOpened as a success made up here, so the listener hears of it just as
  // of a first opening.
  connect(&scheduler, &bus::LineScheduler::Back, this, [this] {
    lineHealth.LineBack();
    for (bus::LineHealth& controller : health) {
      controller.LineBack();
    }
    OnOpened({comm::OpenFailure::kNone, {}, {}});
  });
  connect(&scheduler, &bus::LineScheduler::Lost, this,
          [this](const QString& where) { LineDown(QStringLiteral("%1 vanished").arg(where)); });
}

void LinePoller::Start() {
  scheduler.Open(settings);
}

void LinePoller::Stop() {
  scheduler.Shutdown();
}

bool LinePoller::QueueWrite(int controller, std::uint8_t reg, std::uint16_t value,
                            std::uint64_t tag) {
  // Nothing waits for a line to come back: by then the command is stale.
  if (!scheduler.LineUp()) {
    return false;
  }
  scheduler.Write(controller, reg, value, false, tag);
  return true;
}

void LinePoller::OnOpened(const comm::OpenResult& result) {
  if (!result.Ok()) {
    LineDown(comm::OpenFailureText(result));
    return;
  }
  up = true;
  downText.clear();
  listener.OnLineState(index, true, comm::DescribePort(settings));
}

// Down is told when the line was up or the reason differs from the last one. A line that vanishes
// is told; a failed open with another text is told too; the same text again is not. OnOpened
// clears downText, so each outage starts afresh.
void LinePoller::LineDown(const QString& text) {
  const bool wasUp = up;
  up = false;
  // A line that keeps failing to open is told once, not at every try.
  if (wasUp || text != downText) {
    listener.OnLineState(index, false, text);
  }
  downText = text;
}

}  // namespace panel::gateway
