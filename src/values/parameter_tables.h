// The four parameter menus, the SP entry, the enumerated parameters and the
// program commands as data. The menu refresh, the selection rules and the
// writes all read these tables; the register map says how each register is
// stored and scaled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "link/register_map.h"
#include "view/panel_view.h"

namespace panel::values {

using view::Control;
using text_forms::ScaleKind;

// A parameter shown by name in a drop-down list instead of as a number.
struct EnumValue {
  std::uint16_t value;
  std::string_view text;
};
struct Enumeration {
  Control list;
  std::span<const std::string_view> items;  // the list's items, in order
  std::span<const EnumValue> values;        // register value -> text shown
  // Text for any value not in `values`; empty: such a value changes nothing.
  std::string_view otherwise;
};

enum class Presentation : std::uint8_t {
  kNone,  // selectable, but shows nothing
  kCell,  // a number in the panel's display cell
  kList,  // a name in one of the panel's lists
};

// Whether a parameter set restores an item, and in which round. Items that
// others are read against go first: the input type (the ranges and the DP
// follow it), then the DP (it scales the temperatures), then the range
// limits (values are checked against them); then the rest. Within a round,
// in register order.
enum class Restore : std::uint8_t {
  kNever,  // a reading, an action, or no register: never written back
  kInputType,
  kDp,
  kRangeLimit,
  kParameter,
};

struct MenuItem {
  std::string_view text;
  std::optional<std::uint8_t> reg;
  Presentation presentation;
  const Enumeration* enumeration;  // for kList
  // SET/ENTER writes it: a cell with its button, or a register written
  // without being shown. Lists have no button.
  bool writable;
  Restore restore;
};

struct Menu {
  Control selector;
  Control display;
  Control button;
  Control edit;
  std::span<const MenuItem> items;
  // The lists that stand in the display cell's place; a menu with lists
  // swaps them with the cell and the button as its selection changes.
  std::span<const Control> lists;
  // The item selected when the window opens.
  std::string_view startItem;
};

inline constexpr std::size_t kMenuCount = 4;

// What the display and edit cells hold when the window opens.
inline constexpr std::string_view kCellStartText = "0";
extern const std::array<Menu, kMenuCount> kMenus;

// Looks up the selector text exactly and case-sensitively; null for no item.
const MenuItem* FindItem(const Menu& menu, std::string_view text);

// The item that shows a register, in a menu or the SP entry; null for a
// register no item shows (PV, the status word).
const MenuItem* ItemForRegister(std::uint8_t reg);

// A SET/ENTER entry: the SP entry, or one of the menus.
struct Entry {
  Control button;
  Control display;
  Control edit;
  const Menu* menu;           // null for the SP entry
  const MenuItem* fixedItem;  // the SP entry's one parameter
};
// The SP entry and one per menu, in that order.
inline constexpr std::size_t kEntryCount = kMenuCount + 1;
extern const std::array<Entry, kEntryCount> kEntries;
// The entry whose SET/ENTER button this is, or null.
const Entry* EntryForButton(Control button);
// Where an entry of kEntries stands in it.
std::size_t EntryIndex(const Entry& entry);

// The scale a typed value is converted by before it is written: the scale the
// item is shown in, so committing a shown value unchanged writes back the
// register value. Items that show nothing keep the DP conversion.
ScaleKind EntryScale(std::uint8_t reg, Presentation presentation);

struct ProgramCommand {
  std::string_view caption;
  std::uint16_t value;
};
inline constexpr std::array<ProgramCommand, 5> kProgramCommands{{
    {"RUN", 1},
    {"UP", 2},
    {"DOWN", 4},
    {"STOP", 8},
    {"END", 16},
}};

}  // namespace panel::values
