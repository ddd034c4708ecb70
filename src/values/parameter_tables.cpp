#include "values/parameter_tables.h"

#include <algorithm>

namespace panel::values {
namespace {

using P = Presentation;
using R = Restore;
constexpr std::nullopt_t kNoRegister = std::nullopt;

// Auto-tuning: 1 is on, every other value off.
constexpr std::array<std::string_view, 2> kAutoTuningItems{"NO", "YES"};
constexpr std::array<EnumValue, 1> kAutoTuningValues{{{1, "YES"}}};
constexpr Enumeration kAutoTuning{Control::ComboBox9, kAutoTuningItems, kAutoTuningValues, "NO"};

constexpr std::array<std::string_view, 29> kInputTypeItems{
    "K1",  "K2",  "K3",  "K4",  "K5",  "K6",  "J1",  "J2",  "J3",  "J4",
    "J5",  "J6",  "R1",  "R2",  "S1",  "S2",  "T1",  "T2",  "PT1", "PT2",
    "PT3", "PT4", "PT5", "PT6", "AN1", "AN2", "AN3", "AN4", "AN5"};
constexpr std::array<EnumValue, 29> kInputTypeValues{{
    {0, "K1"},   {1, "K2"},   {2, "K3"},   {3, "K4"},   {4, "K5"},   {5, "K6"},
    {6, "J1"},   {7, "J2"},   {8, "J3"},   {9, "J4"},   {10, "J5"},  {11, "J6"},
    {12, "R1"},  {13, "R2"},  {14, "S1"},  {15, "S2"},  {16, "T1"},  {17, "T2"},
    {18, "PT1"}, {19, "PT2"}, {20, "PT3"}, {21, "PT4"}, {22, "PT5"}, {23, "PT6"},
    {24, "AN1"}, {25, "AN2"}, {26, "AN3"}, {27, "AN4"}, {28, "AN5"},
}};
constexpr Enumeration kInputType{Control::ComboBox10, kInputTypeItems, kInputTypeValues, {}};

// The list also offers "5-120", which no register value shows.
constexpr std::array<std::string_view, 9> kCtRangeItems{"5-5",   "5-15",  "5-30",  "5-50", "5-100",
                                                        "5-120", "5-150", "5-300", "5-500"};
constexpr std::array<EnumValue, 8> kCtRangeValues{{
    {0, "5-5"},
    {1, "5-15"},
    {2, "5-30"},
    {3, "5-50"},
    {4, "5-100"},
    {5, "5-150"},
    {6, "5-300"},
    {7, "5-500"},
}};
constexpr Enumeration kCtRange{Control::ComboBox11, kCtRangeItems, kCtRangeValues, {}};

constexpr std::array<std::string_view, 3> kUnitItems{"C", "F", "N"};
constexpr std::array<EnumValue, 3> kUnitValues{{{0, "C"}, {1, "F"}, {2, "N"}}};
constexpr Enumeration kUnit{Control::ComboBox12, kUnitItems, kUnitValues, {}};

constexpr std::array<std::string_view, 2> kOutputActionItems{"HERT", "COOL"};
constexpr std::array<EnumValue, 2> kOutputActionValues{{{0, "HERT"}, {1, "COOL"}}};
constexpr Enumeration kOutputAction{
    Control::ComboBox16, kOutputActionItems, kOutputActionValues, {}};

// Every row names its item; the register is the one the register map gives
// that name, so a row cannot point at another register than its name.
constexpr std::uint8_t MappedRegister(std::string_view item) {
  return link::RegisterByMnemonic(item).value();  // the build stops for a name not in the map
}

// A number in the display cell, written with SET/ENTER. A parameter set
// restores every parameter unless its row says otherwise.
constexpr MenuItem Cell(std::string_view text, Restore restore = R::kParameter) {
  return {text, MappedRegister(text), P::kCell, nullptr, true, restore};
}
// Shown, never written: the controller's own reading.
constexpr MenuItem Reading(std::string_view text) {
  return {text, MappedRegister(text), P::kCell, nullptr, false, R::kNever};
}
// Lists are configuration parameters: restored, though the panel has no
// button to write them.
constexpr MenuItem List(std::string_view text, const Enumeration& e,
                        Restore restore = R::kParameter) {
  return {text, MappedRegister(text), P::kList, &e, false, restore};
}
// Written with SET/ENTER but not shown.
constexpr MenuItem Unshown(std::string_view text, Restore restore) {
  return {text, MappedRegister(text), P::kNone, nullptr, true, restore};
}
// Selectable, but no register stands behind it.
constexpr MenuItem NoRegister(std::string_view text) {
  return {text, kNoRegister, P::kNone, nullptr, false, R::kNever};
}

constexpr auto kMenu1Items = std::to_array<MenuItem>({
    Reading("OUTL"),
    // Writing "YES" starts an auto-tune: an action, not a setting to restore.
    List("AT", kAutoTuning, R::kNever),
    Cell("AL1"),
    Cell("CURR"),
    Cell("AL2"),
    Cell("AL3"),
});

constexpr auto kMenu2Items = std::to_array<MenuItem>({
    Cell("P1"),
    Cell("I1"),
    Cell("D1"),
    Cell("ATVL"),
    Cell("CYT1"),
    Cell("HYS1"),
    Cell("P2"),
    Cell("I2"),
    Cell("D2"),
    Cell("CYT2"),
    Cell("HYS2"),
    Cell("P3"),
    Cell("I3"),
    Cell("D3"),
    Cell("CYT3"),
    Cell("HYS3"),
    Cell("PID"),
    NoRegister("LOCK"),
    NoRegister(""),
});

constexpr auto kMenu3Items = std::to_array<MenuItem>({
    List("INP1", kInputType, R::kInputType),
    Cell("DP", R::kDp),
    Cell("CT"),
    List("CT.TY", kCtRange),
    List("UNIT", kUnit),
    // The input's linear range is written but not shown.
    Unshown("L.LIN", R::kRangeLimit),
    Unshown("H.LIN", R::kRangeLimit),
    List("OUT", kOutputAction),
    Cell("FILT"),
    NoRegister("OUT.A"),
    NoRegister(""),
});

constexpr auto kMenu4Items = std::to_array<MenuItem>({
    Cell("SOFT"),
    Cell("L.OUT"),
    Cell("H.OUT"),
    Cell("ALD1"),
    Cell("ALT1"),
    Cell("ALD2"),
    Cell("ALT2"),
    Cell("ALD3"),
    Cell("ALT3"),
    Cell("RU.CY"),
    Cell("PVOF"),
    Cell("L.PVR", R::kRangeLimit),
    Cell("H.PVR", R::kRangeLimit),
});

constexpr auto kMenu1Lists = std::to_array<Control>({Control::ComboBox9});
constexpr auto kMenu3Lists = std::to_array<Control>(
    {Control::ComboBox10, Control::ComboBox11, Control::ComboBox12, Control::ComboBox16});

constexpr MenuItem kSetValueItem = Cell("SP");

// The SP entry: SET/ENTER beside the SP cell, always for SP.
constexpr Entry kSetValueEntry{Control::BitBtn5, Control::Memo7, Control::Memo1, nullptr,
                               &kSetValueItem};

}  // namespace

constexpr std::array<Menu, kMenuCount> kMenus{{
    {Control::ComboBox2, Control::Memo2, Control::BitBtn1, Control::Memo4, kMenu1Items, kMenu1Lists,
     "AT"},
    {Control::ComboBox3, Control::Memo6, Control::BitBtn2, Control::Memo5, kMenu2Items, {}, "P1"},
    {Control::ComboBox7, Control::Memo9, Control::BitBtn3, Control::Memo8, kMenu3Items, kMenu3Lists,
     "INP1"},
    {Control::ComboBox8,
     Control::Memo11,
     Control::BitBtn4,
     Control::Memo10,
     kMenu4Items,
     {},
     "SOFT"},
}};

namespace {

// The SP entry, then each menu's own: its SET/ENTER button, display cell
// and edit cell.
constexpr std::array<Entry, kEntryCount> EntriesOfTheMenus() {
  std::array<Entry, kEntryCount> entries{};
  entries[0] = kSetValueEntry;
  for (std::size_t i = 0; i < kMenus.size(); ++i) {
    const Menu& menu = kMenus[i];
    entries[i + 1] = {menu.button, menu.display, menu.edit, &menu, nullptr};
  }
  return entries;
}

}  // namespace

constexpr std::array<Entry, kEntryCount> kEntries = EntriesOfTheMenus();

const MenuItem* FindItem(const Menu& menu, std::string_view text) {
  const auto found = std::find_if(menu.items.begin(), menu.items.end(),
                                  [text](const MenuItem& item) { return item.text == text; });
  return found == menu.items.end() ? nullptr : &*found;
}

std::size_t EntryIndex(const Entry& entry) {
  return static_cast<std::size_t>(&entry - kEntries.data());
}

const MenuItem* ItemForRegister(std::uint8_t reg) {
  if (reg == kSetValueItem.reg) {
    return &kSetValueItem;
  }
  for (const Menu& menu : kMenus) {
    for (const MenuItem& item : menu.items) {
      if (item.reg == reg) {
        return &item;
      }
    }
  }
  return nullptr;
}

const Entry* EntryForButton(Control button) {
  const auto found = std::find_if(kEntries.begin(), kEntries.end(),
                                  [button](const Entry& entry) { return entry.button == button; });
  return found == kEntries.end() ? nullptr : &*found;
}

ScaleKind EntryScale(std::uint8_t reg, Presentation presentation) {
  if (presentation == Presentation::kNone || reg >= link::kImageRegisterCount) {
    return ScaleKind::kDpScaled;
  }
  return link::kRegisterMap[reg].scale;
}

}  // namespace panel::values
