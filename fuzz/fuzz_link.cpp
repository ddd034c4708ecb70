// The controller link as a whole, driven by a little program (see
// link_program.h): chunks from the serial line, poll ticks, the
// communication switch, the station box, SET/ENTER entries, program commands,
// menu selections and refreshes, the port going away and coming back.
//
// Beside the link runs a model of what it must do: where the poll stands,
// whether a write waits for its echo, which frames go out, what the register
// image holds, which text each cell shows and which value each entry writes.
// The model keeps its own register table and computes texts, scales, clamps
// and typed values by its own small code (fuzz_check.h), so a fault in the
// shared value code shows as a mismatch. After every operation the two are
// compared, and every frame on the wire is checked byte by byte against a
// CRC computed bit by bit.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "link/controller_link.h"
#include "link/leading_integer.h"
#include "link/register_map.h"
#include "link_program.h"
#include "support/documented_figures.h"
#include "support/fakes.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"
#include "values/parameter_tables.h"
#include "values/text_forms/text_forms.h"

namespace panel::fuzz {
namespace {

using values::Entry;
using values::Menu;
using values::MenuItem;
using values::Presentation;
using values::ScaleKind;
using view::Control;
using Frame = std::vector<std::uint8_t>;
namespace figures = testing::figures;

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
constexpr std::uint8_t kPvRegister = 0;
constexpr std::uint8_t kSpRegister = 1;
constexpr std::uint8_t kDpRegister = 26;
constexpr std::size_t kDpBlock = 1;

// The registers 0 to 47 as the panel documents them: whether only the low
// byte is kept (read unsigned), the scale they are shown in, and how an
// entry treats them. Written out apart from the link's own register map.
enum class Entered : std::uint8_t {
  kNo,        // no cell, or not written (PV, status)
  kShown,     // shown in a cell and written by its entry (SP, the menu cells)
  kReadOnly,  // shown in a cell, never written (OUTL)
  kList,      // shown by name in a list, not written here
  kUnshown,   // written, shown nowhere: typed values keep the DP conversion
};
struct ModelRegister {
  bool lowByte;
  ScaleKind scale;
  Entered entered;
};
constexpr std::size_t kModelRegisterCount = 48;
constexpr std::array<ModelRegister, kModelRegisterCount> kModelRegisters = [] {
  constexpr ModelRegister kU{false, ScaleKind::kUnscaled, Entered::kShown};
  constexpr ModelRegister kD{false, ScaleKind::kDpScaled, Entered::kShown};
  constexpr ModelRegister kT{false, ScaleKind::kTenths, Entered::kShown};
  constexpr ModelRegister kH{false, ScaleKind::kHundredths, Entered::kShown};
  constexpr ModelRegister kByteList{true, ScaleKind::kUnscaled, Entered::kList};
  constexpr ModelRegister kByteCell{true, ScaleKind::kUnscaled, Entered::kShown};
  return std::array<ModelRegister, kModelRegisterCount>{{
      {false, ScaleKind::kDpScaled, Entered::kNo},      // 0 PV
      kD,                                               // 1 SP
      {false, ScaleKind::kTenths, Entered::kReadOnly},  // 2 OUTL
      {false, ScaleKind::kUnscaled, Entered::kList},    // 3 AT
      kD,
      kT,
      kD,
      kD,  // 4 AL1, 5 CURR, 6 AL2, 7 AL3
      kU,
      kU,
      kU,
      kD,
      kU,
      kD,  // 8 P1, I1, D1, 11 ATVL, 12 CYT1, 13 HYS1
      kU,
      kU,
      kU,
      kU,
      kD,  // 14 P2, I2, D2, 17 CYT2, 18 HYS2
      kU,
      kU,
      kU,
      kU,
      kD,
      kU,  // 19 P3, I3, D3, 22 CYT3, 23 HYS3, 24 PID
      kByteList,
      kByteCell,
      kByteCell,
      kByteList,
      kByteList,                                         // 25 INP1, DP, CT, CT.TY, UNIT
      {false, ScaleKind::kUnscaled, Entered::kUnshown},  // 30 L.LIN
      {false, ScaleKind::kUnscaled, Entered::kUnshown},  // 31 H.LIN
      {false, ScaleKind::kUnscaled, Entered::kList},     // 32 OUT
      kU,                                                // 33 FILT
      kT,
      kT,
      kT,  // 34 SOFT, L.OUT, H.OUT
      kU,
      kH,
      kU,
      kH,
      kU,
      kH,  // 37 ALD1, ALT1, ALD2, ALT2, ALD3, ALT3
      kU,
      kD,
      kT,
      kT,                                       // 43 RU.CY, 44 PVOF, 45 L.PVR, 46 H.PVR
      {false, ScaleKind::kNone, Entered::kNo},  // 47 status
  }};
}();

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
  std::array<std::uint16_t, kModelRegisterCount> registers{};
  // DP-scaled values are shown as they stood at the last block 1, when the
  // DP they follow arrives; the others as they stand.
  std::array<std::uint16_t, kModelRegisterCount> atLastDp{};
  std::vector<Frame> frames;  // expected since the last check

  std::uint8_t Dp() const { return static_cast<std::uint8_t>(registers[kDpRegister] & 0xFFU); }
  // The register as the number it is: the unsigned low byte, or signed 16 bits.
  std::int64_t Value(std::size_t reg) const {
    const ModelRegister& info = kModelRegisters[reg];
    const std::uint16_t word = info.scale == ScaleKind::kDpScaled ? atLastDp[reg] : registers[reg];
    return info.lowByte ? word : static_cast<std::int16_t>(word);
  }
  std::string Text(std::size_t reg, char separator) const {
    return ShownText(Value(reg), kModelRegisters[reg].scale, Dp(), separator);
  }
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
        TickAfter(figures::kPollTick);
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
      if (reg < kModelRegisterCount) {
        const bool lowByte = kModelRegisters[reg].lowByte;
        model.registers[reg] = lowByte ? static_cast<std::uint16_t>(wordAt(j) & 0xFFU) : wordAt(j);
      }
    }
    if (block == kDpBlock) {
      model.atLastDp = model.registers;
    }
    model.blockDecoded = true;
    model.readUnanswered = false;
    if (block == 0) {
      Require(panel.Text(Control::Memo12) == std::to_string(wordAt(kSpRegister)),
              "block 0 shows the raw SP unsigned");
    } else if (block == kDpBlock) {
      Require(panel.Text(Control::Memo3) == model.Text(kPvRegister, Separator()) &&
                  panel.Text(Control::Memo7) == model.Text(kSpRegister, Separator()),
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
    if (model.writePending && timing.now - model.writeSentAt >= figures::kEchoBound) {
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

    const std::optional<std::uint8_t> reg =
        item != nullptr && item->reg.has_value() && *item->reg < kModelRegisterCount ? item->reg
                                                                                     : std::nullopt;
    const Entered entered = reg ? kModelRegisters[*reg].entered : Entered::kNo;
    if (entered != Entered::kShown && entered != Entered::kUnshown) {
      entries.EntryButtonClick(entry.button);
      Require(!panel.Shown(entry.edit) && panel.errors.size() == errorsBefore,
              "an entry with nothing to write closes quietly");
      Require(panel.Text(entry.button) == values::kSetCaption, "ENTER turns back into SET");
      return;
    }
    // Typed values are converted by the scale they are shown in; values that
    // are shown nowhere keep the DP conversion.
    const ScaleKind scale =
        entered == Entered::kShown ? kModelRegisters[*reg].scale : ScaleKind::kDpScaled;
    const std::optional<std::uint16_t> plain = PlainSetValue(typed, scale, model.Dp(), Separator());
    const bool foreign = HasForeignCharacter(typed);
    // The text shown for a register, committed unchanged, writes the
    // register value back (clamped to what may be set).
    if (entered == Entered::kShown && typed == model.Text(*reg, Separator())) {
      Require(plain.has_value() && *plain == ClampedSetValue(model.Value(*reg)),
              "a shown value committed unchanged writes it back");
    }
    // Texts outside the plain decimal form (exponents, a lone separator) are
    // the set-value target's to check; here the link's reading of them is
    // taken as it comes.
    const values::ParseResult parsed = values::ParseSetValue(typed, scale, model.Dp());
    std::optional<std::uint16_t> written = plain;
    if (!plain.has_value() && !foreign) {
      if (const auto* value = std::get_if<std::uint16_t>(&parsed)) {
        written = *value;
      }
    }
    if (written.has_value()) {
      ExpectWrite(*reg, *written);
    }
    entries.EntryButtonClick(entry.button);
    Require(panel.Text(entry.button) == values::kSetCaption, "ENTER turns back into SET");
    if (written.has_value()) {
      Require(!panel.Shown(entry.edit) && panel.errors.size() == errorsBefore,
              "an accepted text closes the edit cell");
      return;
    }
    Require(panel.errors.size() == errorsBefore + 1, "a refused text shows one error box");
    if (foreign) {
      Require(panel.errors.back() == "'" + typed + "' is not a valid floating point value.",
              "a text with a character outside the number syntax is refused as typed");
    } else {
      Require(panel.errors.back() == "'" + typed + "' is not a valid floating point value." ||
                  panel.errors.back() == "Floating point overflow.",
              "the error box quotes the text as typed, or tells the overflow");
    }
    Require(panel.Shown(entry.edit) == editShown, "a refused text leaves the edit cell as it was");
  }

  char Separator() const { return values::DecimalSeparator(); }

  // A character no number is written with.
  bool HasForeignCharacter(std::string_view text) const {
    for (const char c : text) {
      if (!IsDecimalDigit(c) && c != ' ' && c != '+' && c != '-' && c != 'e' && c != 'E' &&
          c != Separator()) {
        return true;
      }
    }
    return false;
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
    for (const Menu& menu : values::kMenus) {
      const MenuItem* item = values::FindItem(menu, panel.Text(menu.selector));
      if (item == nullptr || !item->reg.has_value()) {
        continue;
      }
      if (item->presentation == Presentation::kCell) {
        const std::string shown = panel.Text(menu.display);
        Require(!shown.empty() && shown.size() <= kMaxShownLength,
                "a menu cell shows 1 to 7 characters");
        Require(shown == model.Text(*item->reg, Separator()), "a menu cell shows its register");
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
