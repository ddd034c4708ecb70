/*
 * Checks how register values reach the panel through the menus, and what a change of selection
 * does to an entry in progress. Most cases load a register image, type an item into a menu's
 * selector, refresh, and read the text of a target control. The selection cases open an entry
 * first and then call SelectionChange directly. A last test needs no panel and compares the menu
 * tables with themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/link_harness.h"
#include "support/panel_cases.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"

namespace panel::values {
namespace {

using testing::BlocksWith;
using testing::RegisterValue;

class Menus : public ::testing::Test, public testing::LinkHarness {
 protected:
  void Load(std::initializer_list<RegisterValue> values) { LoadImage(BlocksWith(values)); }
  // Selects an item and refreshes; returns the text of the given target.
  std::string Shown(const Menu& menu, const char* item, Control target) {
    // The item must be in the selector before the refresh. The target is not cleared first, so a
    // refresh that writes nothing returns the older text, which the "kept" cases rely on.
    Type(menu.selector, item);
    panels.Refresh();
    return panel.Text(target);
  }
  // Declared before panels, which takes a reference to it: members are built in this order, after
  // the harness base that supplies the model and controller.
  ParameterEntries entries{model, controller, controller.Image()};
  MenuPanels panels{model, controller.Image(), entries};
};

const Menu& MenuWithSelector(Control selector) {
  const auto found = std::find_if(kMenus.begin(), kMenus.end(), [selector](const Menu& menu) {
    return menu.selector == selector;
  });
  // Throwing makes a wrong selector in a case table fail the test instead of dereferencing the end
  // iterator. The result refers to the table's own entry, not a copy.
  if (found == kMenus.end()) {
    throw std::invalid_argument("no menu has this selector");
  }
  return *found;
}

TEST_F(Menus, RefreshShowsTheSelectedParameterInItsForm) {
  for (const testing::RefreshCase& c : testing::kRefreshCases) {
    SCOPED_TRACE(c.name);
    LoadImage(BlocksWith(c.registers));
    EXPECT_EQ(Shown(MenuWithSelector(c.selector), c.item, c.target), c.text);
  }
}

// Nothing is loaded, so each form shows its text for zero: a plain number, one with a decimal, and
// two list texts.
TEST_F(Menus, BeforeAnyAnswerEveryParameterReadsZero) {
  EXPECT_EQ(Shown(kMenus[1], "P1", Control::Memo6), "0");
  EXPECT_EQ(Shown(kMenus[3], "SOFT", Control::Memo11), "0.0");
  EXPECT_EQ(Shown(kMenus[0], "AT", Control::ComboBox9), "NO");
  EXPECT_EQ(Shown(kMenus[2], "INP1", Control::ComboBox10), "K1");
}

struct UnchangedCase {
  std::size_t menu;
  const char* item;
  // The numbers behind this list live only as long as the array of cases that is initialised with
  // them; a case copied out of it would be left pointing at nothing.
  std::initializer_list<RegisterValue> registers;
  Control target;
  const char* text;
};

TEST_F(Menus, OutOfRangeValuesAndUnshownItemsChangeNothing) {
  // The value 0x0100 has a low byte of 0, so it catches a range check that looks at one byte only.
  // The item "p1" shows that names are matched with their case.
  const UnchangedCase cases[] = {
      {2, "INP1", {{25, 29}}, Control::ComboBox10, "kept"},
      {2, "CT.TY", {{28, 8}}, Control::ComboBox11, "kept"},
      {2, "UNIT", {{29, 3}}, Control::ComboBox12, "kept"},
      {2, "OUT", {{32, 2}}, Control::ComboBox16, "kept"},
      {2, "OUT", {{32, 0x0100}}, Control::ComboBox16, "kept"},
      {1, "LOCK", {{8, 5}}, Control::Memo6, "kept"},
      {1, "", {{8, 5}}, Control::Memo6, "kept"},
      {1, "p1", {{8, 5}}, Control::Memo6, "kept"},
      {1, "HYS", {{8, 5}}, Control::Memo6, "kept"},
      {2, "L.LIN", {{30, 5}}, Control::Memo9, "kept"},
      {2, "H.LIN", {{31, 5}}, Control::Memo9, "kept"},
      {2, "OUT.A", {{33, 5}}, Control::Memo9, "kept"},
  };
  for (const UnchangedCase& c : cases) {
    SCOPED_TRACE(c.item);
    Load(c.registers);
    // Planted after the load and just before the refresh, so any write to the target shows up.
    panel.texts[c.target] = "kept";
    EXPECT_EQ(Shown(kMenus[c.menu], c.item, c.target), c.text);
  }
}

TEST_F(Menus, RefreshKeepsGoingWithTheSwitchOffAndShowsTheLastValues) {
  Load({{8, 77}});
  SwitchOn(false);
  for (int i = 0; i < 3; ++i) {
    Tick();
  }
  // A "0" here would mean that the values had been dropped with the switch.
  EXPECT_EQ(Shown(kMenus[1], "P1", Control::Memo6), "77");
}

TEST_F(Menus, Menus1And3SwapTheirListsWithTheCellAndButton) {
  for (const testing::SelectionCase& c : testing::kSelectionCases) {
    SCOPED_TRACE(c.name);
    const Menu& menu = MenuWithSelector(c.selector);
    entries.EntryButtonClick(menu.button);  // an entry in progress
    // Without an open entry the later check for "SET" would pass without proving anything.
    ASSERT_EQ(panel.Text(menu.button), "ENTER");
    Type(menu.selector, c.item);
    panels.SelectionChange(menu);
    for (const Control control : c.shown) {
      EXPECT_TRUE(panel.Shown(control)) << view::ControlName(control);
    }
    for (const Control control : c.hidden) {
      EXPECT_FALSE(panel.Shown(control)) << view::ControlName(control);
    }
    EXPECT_EQ(panel.Text(menu.button), "SET");
  }
  // Abandoning an entry by changing the selection must send nothing on the line.
  EXPECT_TRUE(serial.frames.empty());
}

TEST_F(Menus, Menus2And4LeaveAnOpenEntryAlone) {
  // Indexes count from 0, so 1 and 3 are menus 2 and 4.
  for (const std::size_t index : {1, 3}) {
    const Menu& menu = kMenus[index];
    entries.EntryButtonClick(menu.button);  // an entry in progress
    ASSERT_TRUE(panel.Shown(menu.edit));
    const auto changes = panel.visibilityLog.size();
    Type(menu.selector, "I1");
    panels.SelectionChange(menu);
    EXPECT_EQ(panel.Text(menu.button), "ENTER");
    // Comparing the log's length also catches a hide followed by a show, which the final state
    // would not reveal.
    EXPECT_EQ(panel.visibilityLog.size(), changes);
  }
}

TEST(MenuTables, ListsHoldTheirItemsAndEveryValueTextIsAnItem) {
  for (const Menu& menu : kMenus) {
    for (const MenuItem& item : menu.items) {
      // Only list items are followed through their enumeration pointer below.
      if (item.presentation != Presentation::kList) {
        continue;
      }
      SCOPED_TRACE(item.text);
      const Enumeration& e = *item.enumeration;
      EXPECT_NE(std::find(menu.lists.begin(), menu.lists.end(), e.list), menu.lists.end());
      for (const EnumValue& v : e.values) {
        EXPECT_NE(std::find(e.items.begin(), e.items.end(), v.text), e.items.end()) << v.text;
      }
    }
  }
  // The CT range list offers "5-120", which no value shows.
  const Enumeration& ctRange = *FindItem(kMenus[2], "CT.TY")->enumeration;
  // Item index and register value are not interchangeable: item 5 is "5-120", while value 5 shows
  // "5-150".
  EXPECT_EQ(ctRange.items.size(), 9U);
  EXPECT_EQ(ctRange.items[5], "5-120");
  EXPECT_EQ(EnumerationText(ctRange, 5), "5-150");
}

}  // namespace
}  // namespace panel::values
