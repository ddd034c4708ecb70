// What the window thread spends on the link and the value forms: the CRC,
// one received answer per poll block, the display forms, a typed value, and
// one menu refresh. Pauses are no-ops and the window is a plain array, so the
// figures are the core's own.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/controller_link.h"
#include "link/modbus_crc.h"
#include "link/serial_writer.h"
#include "support/fakes.h"
#include "values/menu_panels.h"
#include "text_forms/text_forms.h"
#include "values/parameter_entries.h"
#include "view/panel_model.h"
#include "view/panel_view.h"

namespace panel::bench {
namespace {

using view::Control;
using Registers = std::array<std::uint16_t, 20>;

// A window of plain arrays: no maps and no logs that grow while measuring.
class ArrayPanel : public view::PanelView {
 public:
  // A new string moved in: assigning the view directly trips a false -Wrestrict
  // in GCC 12 at -O3.
  void SetText(Control control, std::string_view text) override {
    texts[Index(control)] = std::string(text);
  }
  void SetVisible(Control control, bool isVisible) override { visible[Index(control)] = isVisible; }
  void ShowError(std::string_view message) override { lastError = message; }

  std::array<std::string, view::kControlCount> texts{};
  std::array<bool, view::kControlCount> visible{};
  std::string lastError;

 private:
  static std::size_t Index(Control control) { return static_cast<std::size_t>(control); }
};

class AcceptingSerial : public link::SerialWriter {
 public:
  bool WriteBytes(const std::uint8_t*, std::uint16_t) override { return true; }
};

link::LinkTiming NoPauses() {
  return link::LinkTiming{[](std::chrono::milliseconds) {},
                          [] { return std::chrono::steady_clock::time_point{}; }};
}

// Realistic blocks: PV 25.3, SP 30.0, DP 1, alarms, AL1 and PRO lit.
constexpr std::array<Registers, 3> kBlocks{{
    {253, 300, 456, 1, 255, 123, 500, 0xFFF6, 30, 240, 60, 10, 20, 5, 30, 240, 60, 20, 5, 30},
    {240, 60, 20, 5, 1, 0x0102, 1, 3, 2, 0, 0, 4000, 1, 5, 50, 0, 1000, 1, 5, 2},
    {0xFF6A, 3, 25, 1, 7, 0, 4000, 0x8800, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

// A link on station 1 with communication on.
struct Link {
  Link() { controller.SetCommunicationOn(true); }
  void Deliver(const std::vector<std::uint8_t>& chunk) { controller.ReceiveChunk(chunk); }
  // Polls and answers blocks until the poll asks for `block`.
  void PollUpTo(std::size_t block) {
    controller.PollTick();
    for (std::size_t b = 0; b < block; ++b) {
      Deliver(testing::ReadResponse(kBlocks[b]));
      controller.PollTick();
    }
  }

  ArrayPanel panel;
  view::PanelModel shown{&panel};
  AcceptingSerial serial;
  link::ControllerLink controller{shown, serial, NoPauses()};
};

void Crc16(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = testing::ReadResponse(kBlocks[0]);
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(link::ModbusCrc16(frame.data(), length));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(Crc16)->Arg(6)->Arg(43);

// One good 45-byte answer for the block the poll stands at: CRC check, the
// registers into the image, the derived values and the cells of that block.
void ReceiveAnswer(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  Link link;
  link.PollUpTo(block);
  if (link.controller.Flags().blockIndex != block) {
    state.SkipWithError("the poll did not reach the block");
    return;
  }
  const std::vector<std::uint8_t> answer = testing::ReadResponse(kBlocks[block]);
  for (auto _ : state) {
    link.Deliver(answer);
  }
  if (!link.controller.Flags().blockDecoded) {
    state.SkipWithError("the answer was not decoded");
  }
}
BENCHMARK(ReceiveAnswer)->ArgName("block")->DenseRange(0, 2);

void GeneralForm(benchmark::State& state, double value) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_forms::FormatGeneral(value));
  }
}
BENCHMARK_CAPTURE(GeneralForm, integer_253, 253.0);
BENCHMARK_CAPTURE(GeneralForm, tenths_25_3, 25.3);
BENCHMARK_CAPTURE(GeneralForm, small_0_05, 0.05);
BENCHMARK_CAPTURE(GeneralForm, negative_1999, -1999.0);

void FixedForm(benchmark::State& state, double value, int decimals) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_forms::FormatFixed(value, decimals));
  }
}
BENCHMARK_CAPTURE(FixedForm, tenths_25_3, 25.3, 1);
BENCHMARK_CAPTURE(FixedForm, hundredths_minus_0_05, -0.05, 2);
BENCHMARK_CAPTURE(FixedForm, tenths_999_9, 999.9, 1);

void ParseTypedValue(benchmark::State& state, std::string_view text, std::uint8_t dp) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_forms::ParseSetValue(text, dp));
  }
}
BENCHMARK_CAPTURE(ParseTypedValue, dp1_25_34, "25.34", 1);
BENCHMARK_CAPTURE(ParseTypedValue, blanks_minus_1_5, " -1.5 ", 1);
BENCHMARK_CAPTURE(ParseTypedValue, overflow_1E500, "1E500", 0);
BENCHMARK_CAPTURE(ParseTypedValue, invalid_25_3a, "25.3a", 0);

// One refresh of the four menus after a full poll cycle, with a DP-scaled
// cell, a plain cell, a list and a hundredths cell selected.
void MenuRefresh(benchmark::State& state) {
  Link link;
  link.PollUpTo(2);
  link.Deliver(testing::ReadResponse(kBlocks[2]));
  const std::array<std::pair<Control, std::string_view>, 4> selections{{
      {Control::ComboBox2, "AL1"},
      {Control::ComboBox3, "P1"},
      {Control::ComboBox7, "INP1"},
      {Control::ComboBox8, "ALT1"},
  }};
  for (const auto& [selector, item] : selections) {
    link.shown.Typed(selector, item);
  }
  values::ParameterEntries entries(link.shown, link.controller, link.controller.Image());
  values::MenuPanels menus(link.shown, link.controller.Image(), entries);
  for (auto _ : state) {
    menus.Refresh();
  }
  if (link.panel.texts[static_cast<std::size_t>(Control::Memo2)] != "25.5") {
    state.SkipWithError("the refresh did not show AL1");
  }
}
BENCHMARK(MenuRefresh);

}  // namespace
}  // namespace panel::bench

BENCHMARK_MAIN();
