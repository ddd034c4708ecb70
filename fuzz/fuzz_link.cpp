// The controller link as a whole, driven by a little program (see
// link_program.h): chunks from the serial line, poll ticks, the
// communication switch, the station box, SET/ENTER entries, program commands,
// menu selections and refreshes, the port going away and coming back.
//
// Beside the link runs a model of what it must do: where the poll stands,
// whether a write waits for its echo, which frames go out, and what the
// register image holds. After every operation the two are compared, and every
// frame on the wire is checked byte by byte against a CRC computed bit by bit.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "link/controller_link.h"
#include "link/leading_integer.h"
#include "link/register_map.h"
#include "link_program.h"
#include "support/fakes.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"
#include "values/parameter_tables.h"
#include "values/text_forms/text_forms.h"

namespace panel::fuzz {
namespace {

using link::kImageRegisterCount;
using values::Entry;
using values::Menu;
using values::MenuItem;
using values::Presentation;
using values::ScaleKind;
using view::Control;
using Frame = std::vector<std::uint8_t>;

constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kWriteFunction = 0x06;
constexpr std::size_t kFrameLength = 8;
constexpr std::size_t kAnswerLength = 45;
constexpr std::size_t kAnswerHeaderLength = 3;
constexpr std::size_t kAnswerRegisters = 20;
constexpr std::size_t kMaxStationTextLength = 16;
constexpr std::size_t kMaxTailLength = 255;
constexpr std::size_t kChunkModulus = kMaxChunkLength + 1;
// The first register of each poll block, and the registers asked for.
constexpr std::array<std::uint8_t, 3> kBlockStarts{0x00, 0x14, 0x28};
constexpr std::uint8_t kBlockRegisterCount = 0x14;
constexpr std::uint8_t kProgramRegister = 0x30;
constexpr std::array<std::uint16_t, 5> kProgramValues{1, 2, 4, 8, 16};
constexpr std::uint8_t kProgramIndexModulus = 8;
constexpr std::size_t kPressModulus = values::kEntryCount + 1;
constexpr std::size_t kStatusRegister = 47;
constexpr std::size_t kMaxShownLength = 7;

// Bits 0 to 4 of the status register name an error, the highest winning;
// bit 5 outranks them all.
constexpr std::array<std::string_view, 5> kErrorTexts{"INIE", "CJCE", "UUUL", "nnnl", "AdcF"};
constexpr unsigned kRamFaultBit = 5;
constexpr std::string_view kRamFaultText = "RAMF";
struct Lamp {
  unsigned bit;
  Control lit;
  Control dark;
};
constexpr std::array<Lamp, 6> kStatusLamps{{
    {10, Control::Image13, Control::Image4},
    {11, Control::Image15, Control::Image5},
    {12, Control::Image27, Control::Image6},
    {13, Control::Image29, Control::Image8},
    {14, Control::Image30, Control::Image10},
    {15, Control::Image31, Control::Image11},
}};

Frame SealedFrame(std::uint8_t station, std::uint8_t function, std::uint8_t address,
                  std::uint16_t word) {
  Frame frame{station,
              function,
              0x00,
              address,
              static_cast<std::uint8_t>(word >> 8),
              static_cast<std::uint8_t>(word & 0xFFU)};
  const std::uint16_t crc = BitwiseCrc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// What the link must be doing, kept apart from the link.
struct Model {
  std::uint8_t blockIndex = 0;
  bool blockDecoded = false;
  bool writePending = false;
  bool readUnanswered = false;
  std::chrono::steady_clock::time_point writeSentAt{};
  std::uint8_t station = 1;
  int refused = 0;
  std::array<std::uint16_t, kImageRegisterCount> registers{};
  std::vector<Frame> frames;  // expected since the last check
};

class LinkRun {
 public:
  LinkRun() {
    panel.texts[Control::ComboBox1] = "1";
    for (const Entry& entry : values::kEntries) {
      panel.texts[entry.button] = values::kSetCaption;
      panel.texts[entry.display] = "0";
      panel.texts[entry.edit] = "0";
    }
    panel.texts[Control::ComboBox2] = "AT";
    panel.texts[Control::ComboBox3] = "P1";
    panel.texts[Control::ComboBox7] = "INP1";
    panel.texts[Control::ComboBox8] = "SOFT";
  }

  void Run(ByteReader& in) {
    while (!in.Empty()) {
      Step(in);
      CheckAgainstModel();
    }
  }

 private:
  void Step(ByteReader& in) {
    switch (static_cast<LinkOp>(in.Byte() % kLinkOpCount)) {
      case LinkOp::kDeliverAnswer:
        DeliverAnswer(in);
        break;
      case LinkOp::kDeliverRaw: {
        const std::size_t length = in.Word() % kChunkModulus;
        std::string bytes = in.Text(length);
        bytes.resize(length, '\0');
        Deliver(Frame(bytes.begin(), bytes.end()));
        break;
      }
      case LinkOp::kTick:
        TickAfter(link::kPollPeriod);
        break;
      case LinkOp::kTickAfter:
        TickAfter(std::chrono::milliseconds(in.Word()));
        break;
      case LinkOp::kSwitch:
        panel.checked[Control::CheckBox2] = (in.Byte() & 1U) != 0;
        break;
      case LinkOp::kStation:
        ChangeStation(in);
        break;
      case LinkOp::kCommit:
        CommitEntry(in);
        break;
      case LinkOp::kPress: {
        const std::size_t index = in.Byte() % kPressModulus;
        if (index < values::kEntryCount) {
          Press(values::kEntries[index]);
        } else {
          PressNoEntry();
        }
        break;
      }
      case LinkOp::kType:
        panel.texts[values::kEntries[in.Byte() % values::kEntryCount].edit] =
            in.SizedText(kMaxTextLength);
        break;
      case LinkOp::kProgramCommand:
        ProgramCommand(in.Byte() % kProgramIndexModulus);
        break;
      case LinkOp::kMenuRefresh:
        RefreshMenus();
        break;
      case LinkOp::kSelect: {
        const Menu& menu = values::kMenus[in.Byte() % values::kMenuCount];
        ChooseSelector(menu, in);
        SelectionChange(menu);
        break;
      }
      case LinkOp::kPort:
        serial.open = (in.Byte() & 1U) != 0;
        break;
    }
  }

  bool Checked() const { return panel.IsChecked(Control::CheckBox2); }

  // A frame the link is expected to send now; a closed port refuses it.
  void ExpectFrame(Frame frame) {
    if (serial.open) {
      model.frames.push_back(std::move(frame));
    } else {
      ++model.refused;
    }
  }

  void ExpectWrite(std::uint8_t reg, std::uint16_t value) {
    if (!Checked()) {
      return;  // the value is only kept for later
    }
    model.writePending = true;
    model.writeSentAt = timing.now;
    ExpectFrame(SealedFrame(model.station, kWriteFunction, reg, value));
  }

  void DeliverAnswer(ByteReader& in) {
    const std::uint8_t flags = in.Byte();
    Frame chunk;
    if ((flags & kAnswerOwnHeader) != 0) {
      for (std::size_t i = 0; i < kAnswerHeaderLength; ++i) {
        chunk.push_back(in.Byte());
      }
    } else {
      chunk = {model.station, kReadFunction, static_cast<std::uint8_t>(2 * kAnswerRegisters)};
    }
    for (std::size_t i = 0; i < 2 * kAnswerRegisters; ++i) {
      chunk.push_back(in.Byte());
    }
    const std::uint16_t crc = BitwiseCrc16(chunk.data(), chunk.size());
    chunk.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    chunk.push_back(static_cast<std::uint8_t>(crc >> 8));
    if ((flags & kAnswerTail) != 0) {
      const std::string tail = in.SizedText(kMaxTailLength);
      chunk.insert(chunk.end(), tail.begin(), tail.end());
    }
    Deliver(chunk);
  }

  void Deliver(const Frame& chunk) {
    const std::string headerBefore = panel.Text(Control::Memo13);
    controller.Comm1ReceiveData(chunk.data(), static_cast<std::uint16_t>(chunk.size()));
    if (model.writePending) {
      // The first chunk after a write is its echo, whatever it holds.
      model.writePending = false;
      Require(panel.Text(Control::Memo13) == headerBefore, "an echo is not inspected");
      return;
    }
    const auto byteAt = [&chunk](std::size_t i) -> unsigned {
      return i < chunk.size() ? chunk[i] : 0;
    };
    Require(panel.Text(Control::Memo13) == std::to_string(byteAt(0) << 8 | byteAt(1)),
            "the first two bytes are shown as one number");
    if (chunk.size() < kAnswerLength || !CrcSealed(chunk.data(), kAnswerLength)) {
      Require(!panel.Shown(Control::Image14) && panel.Shown(Control::Image7),
              "a chunk that is no answer puts the link lamp out");
      return;
    }
    Require(panel.Shown(Control::Image14), "an answer lights the link lamp");
    const std::size_t block = model.blockIndex;
    const auto wordAt = [&byteAt](std::size_t index) {
      const std::size_t high = kAnswerHeaderLength + 2 * index;
      return static_cast<std::uint16_t>(byteAt(high) << 8 | byteAt(high + 1));
    };
    for (std::size_t j = 0; j < kAnswerRegisters; ++j) {
      const std::size_t reg = kBlockStarts[block] + j;
      if (reg < kImageRegisterCount) {
        const bool lowByte = link::kRegisterMap[reg].width == link::Width::kLowByte;
        model.registers[reg] = lowByte ? static_cast<std::uint16_t>(wordAt(j) & 0xFFU) : wordAt(j);
      }
    }
    model.blockDecoded = true;
    model.readUnanswered = false;
    const link::RegisterImage& image = controller.Image();
    if (block == 0) {
      Require(panel.Text(Control::Memo12) == std::to_string(wordAt(link::kSpRegister)),
              "block 0 shows the raw SP unsigned");
    } else if (block == 1) {
      Require(panel.Text(Control::Memo3) == values::RegisterText(image, link::kPvRegister) &&
                  panel.Text(Control::Memo7) == values::RegisterText(image, link::kSpRegister),
              "block 1 shows PV and SP by the new DP");
    } else {
      CheckStatus(wordAt(kStatusRegister - kBlockStarts[2]));
    }
  }

  void CheckStatus(std::uint16_t status) {
    const auto bit = [status](unsigned n) { return ((status >> n) & 1U) != 0; };
    if (bit(kRamFaultBit)) {
      Require(panel.Text(Control::Memo3) == kRamFaultText, "RAMF outranks the other error codes");
    } else {
      for (std::size_t n = kErrorTexts.size(); n-- > 0;) {
        if (bit(static_cast<unsigned>(n))) {
          Require(panel.Text(Control::Memo3) == kErrorTexts[n], "the highest error bit is shown");
          break;
        }
      }
    }
    for (const Lamp& lamp : kStatusLamps) {
      Require(panel.Shown(lamp.lit) == bit(lamp.bit) && panel.Shown(lamp.dark) == !bit(lamp.bit),
              "each status lamp follows its bit");
    }
  }

  void TickAfter(std::chrono::milliseconds elapsed) {
    timing.now += elapsed;
    if (model.blockDecoded) {
      model.blockIndex = model.blockIndex >= 2 ? 0 : model.blockIndex + 1;
      model.blockDecoded = false;
    }
    if (model.writePending && timing.now - model.writeSentAt >= link::kEchoTimeout) {
      model.writePending = false;
    }
    const bool previousUnanswered = model.readUnanswered;
    model.readUnanswered = false;
    const bool polls = Checked() && !model.writePending;
    if (polls) {
      model.readUnanswered = true;
      ExpectFrame(SealedFrame(model.station, kReadFunction, kBlockStarts[model.blockIndex],
                              kBlockRegisterCount));
    }
    controller.Timer1Timer();
    if (!polls || previousUnanswered) {
      Require(!panel.Shown(Control::Image14) && panel.Shown(Control::Image7),
              "no poll, or a tick without an answer, puts the link lamp out");
    }
  }

  void ChangeStation(ByteReader& in) {
    std::string text;
    if ((in.Byte() & 1U) != 0) {
      const std::uint16_t number = in.Word();
      text = std::to_string(number);
      model.station = static_cast<std::uint8_t>(number & 0xFFU);
    } else {
      text = in.SizedText(kMaxStationTextLength);
      // The reader itself is checked by fuzz_leading_integer.
      model.station = static_cast<std::uint8_t>(
          static_cast<std::uint32_t>(link::ParseLeadingInteger(text)) & 0xFFU);
    }
    panel.texts[Control::ComboBox1] = text;
  }

  void ChooseSelector(const Menu& menu, ByteReader& in) {
    const std::uint8_t choice = in.Byte();
    panel.texts[menu.selector] = choice < kSelectorText
                                     ? std::string(menu.items[choice % menu.items.size()].text)
                                     : in.SizedText(kMaxTextLength);
  }

  void CommitEntry(ByteReader& in) {
    const Entry& entry = values::kEntries[in.Byte() % values::kEntryCount];
    if (entry.menu != nullptr) {
      ChooseSelector(*entry.menu, in);
      SelectionChange(*entry.menu);
    }
    const std::uint8_t typedMode = in.Byte();
    const std::string typed =
        typedMode >= kTypedText ? in.SizedText(kMaxTextLength) : std::string();
    if (typedMode == kTypedKeepsRefreshed) {
      RefreshMenus();
    }
    const bool opens = panel.Text(entry.button) == values::kSetCaption;
    Press(entry);
    if (!opens) {
      return;  // that press was already the ENTER
    }
    if (typedMode >= kTypedText) {
      panel.texts[entry.edit] = typed;
    }
    Press(entry);
  }

  void Press(const Entry& entry) {
    if (panel.Text(entry.button) != values::kSetCaption) {
      Commit(entry);
      return;
    }
    const std::string shown = panel.Text(entry.display);
    entries.EntryButtonClick(entry.button);
    Require(panel.Text(entry.button) == values::kEnterCaption && panel.Shown(entry.edit) &&
                panel.Text(entry.edit) == shown,
            "SET opens the edit cell with the value shown");
  }

  void Commit(const Entry& entry) {
    const MenuItem* item = entry.fixedItem != nullptr
                               ? entry.fixedItem
                               : values::FindItem(*entry.menu, panel.Text(entry.menu->selector));
    const std::string typed = panel.Text(entry.edit);
    const bool editShown = panel.Shown(entry.edit);
    const std::size_t errorsBefore = panel.errors.size();
    const link::RegisterImage& image = controller.Image();
    const std::uint8_t dp = image.Dp();

    if (item == nullptr || !item->writable || !item->reg.has_value()) {
      entries.EntryButtonClick(entry.button);
      Require(!panel.Shown(entry.edit) && panel.errors.size() == errorsBefore,
              "an entry with nothing to write closes quietly");
      Require(panel.Text(entry.button) == values::kSetCaption, "ENTER turns back into SET");
      return;
    }
    const std::uint8_t reg = *item->reg;
    const ScaleKind scale = values::EntryScale(reg, item->presentation);
    const values::ParseResult result = values::ParseSetValue(typed, scale, dp);
    // The text shown for a register, committed unchanged, writes the
    // register value back (clamped to what may be set).
    const bool shownUnchanged =
        item->presentation == Presentation::kCell && typed == values::RegisterText(image, reg);
    Require(!shownUnchanged || std::holds_alternative<std::uint16_t>(result),
            "a shown value is accepted");
    if (const auto* value = std::get_if<std::uint16_t>(&result)) {
      ExpectWrite(reg, *value);
      if (shownUnchanged) {
        const link::RegisterInfo& info = link::kRegisterMap[reg];
        const std::int64_t source =
            link::HasDerivedValue(info)
                ? std::llround(image.derived[reg] *
                               static_cast<double>(SetValueFactor(info.scale, dp)))
                : image.Value(reg);
        Require(*value == ClampedSetValue(source),
                "a shown value committed unchanged writes it back");
      }
    }
    entries.EntryButtonClick(entry.button);
    Require(panel.Text(entry.button) == values::kSetCaption, "ENTER turns back into SET");
    if (const auto* failure = std::get_if<values::ParseFailure>(&result)) {
      Require(
          panel.errors.size() == errorsBefore + 1 && panel.errors.back() == failure->message + ".",
          "a refused text shows one error box");
      Require(panel.errors.back() == "'" + typed + "' is not a valid floating point value." ||
                  panel.errors.back() == "Floating point overflow.",
              "the error box quotes the text as typed, or tells the overflow");
      Require(panel.Shown(entry.edit) == editShown,
              "a refused text leaves the edit cell as it was");
    } else {
      Require(!panel.Shown(entry.edit) && panel.errors.size() == errorsBefore,
              "an accepted text closes the edit cell");
    }
  }

  void PressNoEntry() {
    const std::map<Control, std::string> textsBefore = panel.texts;
    entries.EntryButtonClick(Control::Memo1);
    Require(panel.texts == textsBefore, "a control with no entry changes nothing");
  }

  void ProgramCommand(std::uint8_t index) {
    if (index < kProgramValues.size()) {
      ExpectWrite(kProgramRegister, kProgramValues[index]);
    }
    entries.ProgramCommandClick(index);
  }

  void RefreshMenus() {
    menus.Timer2Timer();
    const link::RegisterImage& image = controller.Image();
    for (const Menu& menu : values::kMenus) {
      const MenuItem* item = values::FindItem(menu, panel.Text(menu.selector));
      if (item == nullptr || !item->reg.has_value()) {
        continue;
      }
      if (item->presentation == Presentation::kCell) {
        const std::string shown = panel.Text(menu.display);
        Require(!shown.empty() && shown.size() <= kMaxShownLength,
                "a menu cell shows 1 to 7 characters");
        Require(shown == values::RegisterText(image, *item->reg), "a menu cell shows its register");
      }
    }
    CheckLists();
  }

  // A list only ever shows one of its own items, or nothing yet.
  void CheckLists() {
    for (const Menu& menu : values::kMenus) {
      for (const MenuItem& item : menu.items) {
        if (item.enumeration == nullptr) {
          continue;
        }
        const std::string shown = panel.Text(item.enumeration->list);
        bool known = shown.empty();
        for (const std::string_view listItem : item.enumeration->items) {
          known = known || shown == listItem;
        }
        Require(known, "a list shows one of its items");
      }
    }
  }

  void SelectionChange(const Menu& menu) {
    const std::string captionBefore = panel.Text(menu.button);
    menus.SelectionChange(menu);
    if (menu.lists.empty()) {
      Require(panel.Text(menu.button) == captionBefore, "a menu without lists keeps its entry");
      return;
    }
    const MenuItem* item = values::FindItem(menu, panel.Text(menu.selector));
    const bool showsList = item != nullptr && item->presentation == Presentation::kList;
    for (const Control list : menu.lists) {
      Require(panel.Shown(list) == (showsList && item->enumeration->list == list),
              "only the selected item's list is shown");
    }
    Require(panel.Shown(menu.display) == !showsList && panel.Shown(menu.button) == !showsList,
            "the cell and the button stand where no list is");
    Require(!panel.Shown(menu.edit) && panel.Text(menu.button) != values::kEnterCaption,
            "a new selection drops an entry in progress");
  }

  void CheckAgainstModel() {
    const link::LinkFlags& flags = controller.Flags();
    Require(flags.blockIndex <= 2, "the block index stays 0 to 2");
    Require(flags.blockIndex == model.blockIndex && flags.blockDecoded == model.blockDecoded &&
                flags.writePending == model.writePending,
            "the poll stands where the model says");
    Require(controller.Image().registers == model.registers, "the image holds what was decoded");
    Require(serial.refused == model.refused, "a closed port refuses exactly the frames sent to it");
    for (const Frame& frame : serial.frames) {
      Require(frame.size() == kFrameLength && CrcSealed(frame.data(), frame.size()),
              "every frame is 8 bytes sealed with its CRC");
      Require(frame[1] == kReadFunction || frame[1] == kWriteFunction,
              "every frame reads (03) or writes (06)");
    }
    Require(serial.frames == model.frames, "the frames on the wire are the ones expected");
    serial.frames.clear();
    model.frames.clear();
  }

  testing::FakePanel panel;
  testing::FakeSerial serial;
  testing::FakeTiming timing;
  link::ControllerLink controller{panel, serial, timing.Timing()};
  values::ParameterEntries entries{panel, controller};
  values::MenuPanels menus{panel, controller.Image()};
  Model model;
};

}  // namespace
}  // namespace panel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  panel::fuzz::ByteReader in(data, size);
  const std::uint8_t options = in.Byte();
  panel::values::SetDecimalSeparator((options & panel::fuzz::kOptionCommaSeparator) != 0 ? ','
                                                                                         : '.');
  panel::fuzz::LinkRun run;
  run.Run(in);
  return 0;
}
