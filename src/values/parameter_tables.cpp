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

// A parameter set restores every parameter unless its row says otherwise.
constexpr MenuItem Cell(std::string_view text, std::uint8_t reg, Restore restore = R::kParameter) {
  return {text, reg, P::kCell, nullptr, true, restore};
}
// Lists are configuration parameters: restored, though the panel has no
// button to write them.
constexpr MenuItem List(std::string_view text, std::uint8_t reg, const Enumeration& e,
                        Restore restore = R::kParameter) {
  return {text, reg, P::kList, &e, false, restore};
}

constexpr std::array<MenuItem, 6> kMenu1Items{{
    // The output level is the controller's own reading: shown, never written.
    {"OUTL", 2, P::kCell, nullptr, false, R::kNever},
    // Writing "YES" starts an auto-tune: an action, not a setting to restore.
    List("AT", 3, kAutoTuning, R::kNever),
    Cell("AL1", 4),
    Cell("CURR", 5),
    Cell("AL2", 6),
    Cell("AL3", 7),
}};

constexpr std::array<MenuItem, 19> kMenu2Items{{
    Cell("P1", 8),
    Cell("I1", 9),
    Cell("D1", 10),
    Cell("ATVL", 11),
    Cell("CYT1", 12),
    Cell("HYS1", 13),
    Cell("P2", 14),
    Cell("I2", 15),
    Cell("D2", 16),
    Cell("CYT2", 17),
    Cell("HYS2", 18),
    Cell("P3", 19),
    Cell("I3", 20),
    Cell("D3", 21),
    Cell("CYT3", 22),
    Cell("HYS3", 23),
    Cell("PID", 24),
    {"LOCK", kNoRegister, P::kNone, nullptr, false, R::kNever},
    {"", kNoRegister, P::kNone, nullptr, false, R::kNever},
}};

constexpr std::array<MenuItem, 11> kMenu3Items{{
    List("INP1", 25, kInputType, R::kInputType),
    Cell("DP", 26, R::kDp),
    Cell("CT", 27),
    List("CT.TY", 28, kCtRange),
    List("UNIT", 29, kUnit),
    // The input's linear range is written but not shown.
    {"L.LIN", 30, P::kNone, nullptr, true, R::kRangeLimit},
    {"H.LIN", 31, P::kNone, nullptr, true, R::kRangeLimit},
    List("OUT", 32, kOutputAction),
    Cell("FILT", 33),
    {"OUT.A", kNoRegister, P::kNone, nullptr, false, R::kNever},
    {"", kNoRegister, P::kNone, nullptr, false, R::kNever},
}};

constexpr std::array<MenuItem, 13> kMenu4Items{{
    Cell("SOFT", 34),
    Cell("L.OUT", 35),
    Cell("H.OUT", 36),
    Cell("ALD1", 37),
    Cell("ALT1", 38),
    Cell("ALD2", 39),
    Cell("ALT2", 40),
    Cell("ALD3", 41),
    Cell("ALT3", 42),
    Cell("RU.CY", 43),
    Cell("PVOF", 44),
    Cell("L.PVR", 45, R::kRangeLimit),
    Cell("H.PVR", 46, R::kRangeLimit),
}};

constexpr std::array<Control, 1> kMenu1Lists{Control::ComboBox9};
constexpr std::array<Control, 4> kMenu3Lists{Control::ComboBox10, Control::ComboBox11,
                                             Control::ComboBox12, Control::ComboBox16};

constexpr MenuItem kSetValueItem = Cell("SP", link::kSpRegister);

}  // namespace

const std::array<Menu, kMenuCount> kMenus{{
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

const std::array<Entry, kEntryCount> kEntries{{
    {Control::BitBtn5, Control::Memo7, Control::Memo1, nullptr, &kSetValueItem},
    {Control::BitBtn1, Control::Memo2, Control::Memo4, &kMenus[0], nullptr},
    {Control::BitBtn2, Control::Memo6, Control::Memo5, &kMenus[1], nullptr},
    {Control::BitBtn3, Control::Memo9, Control::Memo8, &kMenus[2], nullptr},
    {Control::BitBtn4, Control::Memo11, Control::Memo10, &kMenus[3], nullptr},
}};

const MenuItem* FindItem(const Menu& menu, std::string_view text) {
  const auto found = std::find_if(menu.items.begin(), menu.items.end(),
                                  [text](const MenuItem& item) { return item.text == text; });
  return found == menu.items.end() ? nullptr : &*found;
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
