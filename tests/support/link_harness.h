// A controller link wired to the fakes, asking station 1, showing through
// the panel model onto the fake window. The window, the line and the clock
// write into one call log.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "link/controller_link.h"
#include "values/panel_presenter.h"
#include "text_forms/leading_integer.h"
#include "view/panel_model.h"
#include "support/documented_figures.h"
#include "support/fakes.h"
#include "support/register_blocks.h"

namespace panel::testing {

// What the link reports, kept for the test to look at.
class LinkEvents {
 public:
  explicit LinkEvents(link::ControllerLink& controller) {
    controller.AddObserver([this](const link::LinkEvent& event) {
      link::LinkEvent kept = event;
      kept.bytes = {};  // valid only during the call
      events.push_back(kept);
    });
  }
  std::size_t Kinds(link::LinkEventKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(),
                      [kind](const link::LinkEvent& event) { return event.kind == kind; }));
  }
  // The last event of a kind; the test has made sure there is one.
  link::LinkEvent Last(link::LinkEventKind kind) const {
    const auto found =
        std::find_if(events.rbegin(), events.rend(),
                     [kind](const link::LinkEvent& event) { return event.kind == kind; });
    return found == events.rend() ? link::LinkEvent{} : *found;
  }

  std::vector<link::LinkEvent> events;
};

class LinkHarness {
 public:
  LinkHarness() {
    panel.log = &log;
    serial.log = &log;
    timing.log = &log;
  }

  // One poll tick, a tick period after the last.
  void Tick() {
    timing.now += figures::kPollTick;
    controller.PollTick();
    presenter.Sync();
  }
  void Deliver(const std::vector<std::uint8_t>& chunk) {
    controller.ReceiveChunk(chunk);
    presenter.Sync();
  }
  void SwitchOn(bool on = true) { controller.SetCommunicationOn(on); }
  // The station box's text, as the session hands it to the link.
  void SetStation(const std::string& text) {
    controller.SetStation(text_forms::StationFromText(text));
  }
  // The operator types into a cell: the cell shows it and the panel model
  // keeps it.
  void Type(Control cell, const std::string& text) {
    panel.texts[cell] = text;
    model.Typed(cell, text);
  }
  // The frames sent since the last call, as hex.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const auto& frame : serial.frames) {
      sent.push_back(Hex(frame));
    }
    serial.frames.clear();
    return sent;
  }
  // Polls three times, each request answered at once with the block it asked for.
  void PollCycleWith(const Blocks& blocks) {
    SwitchOn();
    for (std::size_t i = 0; i < kBlockCount; ++i) {
      Tick();
      Deliver(ReadResponse(blocks[controller.Flags().blockIndex]));
    }
  }
  // Two full poll cycles with these registers, so that every derived value
  // is set (DP-scaled values of block 2 follow the next block 1); the
  // requests sent on the way are dropped.
  void LoadImage(const Blocks& blocks) {
    PollCycleWith(blocks);
    PollCycleWith(blocks);
    Sent();
  }

  CallLog log;
  FakePanel panel;
  view::PanelModel model{&panel};
  FakeSerial serial;
  FakeTiming timing;
  link::ControllerLink controller{serial, timing.Timing()};
  values::PanelPresenter presenter{model, controller};
};

}  // namespace panel::testing
