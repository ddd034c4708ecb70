// A controller link wired to the fakes, with station "1" in the address box.
#pragma once

#include <string>
#include <vector>

#include "link/controller_link.h"
#include "support/fakes.h"

namespace panel::testing {

// Twenty registers counting up from `base`, so a block's data is recognisable.
inline std::array<std::uint16_t, 20> BlockValues(std::uint16_t base) {
  std::array<std::uint16_t, 20> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint16_t>(base + i);
  }
  return values;
}

class LinkHarness {
 public:
  LinkHarness() { panel.texts[Control::ComboBox1] = "1"; }

  void Tick() {
    timing.now += link::kPollPeriod;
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
  // Polls the three blocks once, each answered at once with the given registers.
  void PollCycleWith(const std::array<std::array<std::uint16_t, 20>, 3>& blocks) {
    SwitchOn();
    for (const auto& block : blocks) {
      Tick();
      Deliver(ReadResponse(block));
    }
  }

  FakePanel panel;
  FakeSerial serial;
  FakeTiming timing;
  link::ControllerLink controller{panel, serial, timing.Timing()};
};

}  // namespace panel::testing

namespace panel::testing {

// The three poll blocks that carry the given register values (others 0).
inline std::array<std::array<std::uint16_t, 20>, 3> BlocksWith(
    std::initializer_list<std::pair<std::size_t, std::uint16_t>> values) {
  std::array<std::array<std::uint16_t, 20>, 3> blocks{};
  for (const auto& [reg, value] : values) {
    blocks[reg / 20][reg % 20] = value;
  }
  return blocks;
}

}  // namespace panel::testing
