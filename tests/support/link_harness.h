// A controller link wired to the fakes, with station "1" in the address box.
// The window, the line and the clock write into one call log.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "link/controller_link.h"
#include "support/documented_figures.h"
#include "support/fakes.h"
#include "support/register_blocks.h"

namespace panel::testing {

// What the link reports, kept for the test to look at.
class LinkEvents {
 public:
  explicit LinkEvents(link::ControllerLink& controller) {
    controller.SetObserver([this](const link::LinkEvent& event) {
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
    panel.texts[Control::ComboBox1] = "1";
    panel.log = &log;
    serial.log = &log;
    timing.log = &log;
  }

  // One poll tick, a tick period after the last.
  void Tick() {
    timing.now += figures::kPollTick;
    controller.Timer1Timer();
  }
  void Deliver(const std::vector<std::uint8_t>& chunk) {
    controller.Comm1ReceiveData(chunk.data(), static_cast<std::uint16_t>(chunk.size()));
  }
  void SwitchOn(bool on = true) { panel.checked[Control::CheckBox2] = on; }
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
  FakeSerial serial;
  FakeTiming timing;
  link::ControllerLink controller{panel, serial, timing.Timing()};
};

}  // namespace panel::testing
