#include <gtest/gtest.h>

#include <string>

#include "support/link_harness.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"

namespace panel::values {
namespace {

using testing::BlocksWith;

class Menus : public ::testing::Test, public testing::LinkHarness {
 protected:
  void Load(std::initializer_list<std::pair<std::size_t, std::uint16_t>> values) {
    PollCycleWith(BlocksWith(values));
    PollCycleWith(BlocksWith(values));
  }
  // Selects an item and refreshes; returns the text of the given target.
  std::string Shown(const Menu& menu, const char* item, Control target) {
    panel.texts[menu.selector] = item;
    panels.Timer2Timer();
    return panel.Text(target);
  }
  MenuPanels panels{panel, controller.Image()};
};

struct RefreshCase {
  std::size_t menu;
  const char* item;
  std::initializer_list<std::pair<std::size_t, std::uint16_t>> registers;
  Control target;
  const char* text;
};

TEST_F(Menus, RefreshShowsTheSelectedParameterInItsForm) {
  const RefreshCase cases[] = {
      {0, "OUTL", {{2, 456}}, Control::Memo2, "45.6"},
      {0, "AT", {{3, 1}}, Control::ComboBox9, "YES"},
      {0, "AT", {{3, 2}}, Control::ComboBox9, "NO"},
      {0, "AT", {{3, 0x0101}}, Control::ComboBox9, "NO"},
      {0, "AL1", {{4, 255}, {26, 1}}, Control::Memo2, "25.5"},
      {0, "AL1", {{4, 255}, {26, 0}}, Control::Memo2, "255"},
      {0, "AL1", {{4, 255}, {26, 2}}, Control::Memo2, "255"},
      {0, "CURR", {{5, 123}, {26, 1}}, Control::Memo2, "12.3"},
      {0, "CURR", {{5, 123}, {26, 0}}, Control::Memo2, "12.3"},
      {0, "AL3", {{7, 0xFFFB}, {26, 1}}, Control::Memo2, "-0.5"},
      {1, "P1", {{8, 0xFFFF}}, Control::Memo6, "-1"},
      {1, "HYS3", {{23, 15}, {26, 1}}, Control::Memo6, "1.5"},
      {1, "PID", {{24, 3}}, Control::Memo6, "3"},
      {2, "INP1", {{25, 18}}, Control::ComboBox10, "PT1"},
      {2, "INP1", {{25, 28}}, Control::ComboBox10, "AN5"},
      {2, "DP", {{26, 0x0103}}, Control::Memo9, "3"},
      {2, "CT", {{27, 0xFFFE}}, Control::Memo9, "254"},
      {2, "CT.TY", {{28, 5}}, Control::ComboBox11, "5-150"},
      {2, "CT.TY", {{28, 0}}, Control::ComboBox11, "5-5"},
      {2, "UNIT", {{29, 1}}, Control::ComboBox12, "F"},
      {2, "OUT", {{32, 1}}, Control::ComboBox16, "COOL"},
      {2, "OUT", {{32, 0}}, Control::ComboBox16, "HERT"},
      {2, "FILT", {{33, 20}}, Control::Memo9, "20"},
      {3, "SOFT", {{34, 0}}, Control::Memo11, "0.0"},
      {3, "H.OUT", {{36, 1000}}, Control::Memo11, "100.0"},
      {3, "ALD1", {{37, 300}}, Control::Memo11, "300"},
      {3, "ALT1", {{38, 5}}, Control::Memo11, "0.05"},
      {3, "ALT3", {{42, 0xFF6A}}, Control::Memo11, "-1.50"},
      {3, "RU.CY", {{43, 7}}, Control::Memo11, "7"},
      {3, "PVOF", {{44, 0xFFF6}, {26, 1}}, Control::Memo11, "-1.0"},
      {3, "L.PVR", {{45, 1}}, Control::Memo11, "0.1"},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.item);
    Load(c.registers);
    EXPECT_EQ(Shown(kMenus[c.menu], c.item, c.target), c.text);
  }
}

TEST_F(Menus, BeforeAnyAnswerEveryParameterReadsZero) {
  EXPECT_EQ(Shown(kMenus[1], "P1", Control::Memo6), "0");
  EXPECT_EQ(Shown(kMenus[3], "SOFT", Control::Memo11), "0.0");
  EXPECT_EQ(Shown(kMenus[0], "AT", Control::ComboBox9), "NO");
  EXPECT_EQ(Shown(kMenus[2], "INP1", Control::ComboBox10), "K1");
}

TEST_F(Menus, OutOfRangeValuesAndUnshownItemsChangeNothing) {
  const RefreshCase cases[] = {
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
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.item);
    Load(c.registers);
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
  EXPECT_EQ(Shown(kMenus[1], "P1", Control::Memo6), "77");
}

struct SelectionCase {
  std::size_t menu;
  const char* item;
  std::vector<Control> shown;
  std::vector<Control> hidden;
};

TEST_F(Menus, Menus1And3SwapTheirListsWithTheCellAndButton) {
  using C = Control;
  const SelectionCase cases[] = {
      {0, "AT", {C::ComboBox9}, {C::Memo2, C::BitBtn1, C::Memo4}},
      {0, "AL1", {C::Memo2, C::BitBtn1}, {C::ComboBox9, C::Memo4}},
      {0, "at", {C::Memo2, C::BitBtn1}, {C::ComboBox9, C::Memo4}},
      {2,
       "OUT",
       {C::ComboBox16},
       {C::Memo9, C::BitBtn3, C::ComboBox10, C::ComboBox11, C::ComboBox12, C::Memo8}},
      {2,
       "INP1",
       {C::ComboBox10},
       {C::Memo9, C::BitBtn3, C::ComboBox16, C::ComboBox11, C::ComboBox12, C::Memo8}},
      {2,
       "CT.TY",
       {C::ComboBox11},
       {C::Memo9, C::BitBtn3, C::ComboBox10, C::ComboBox16, C::ComboBox12, C::Memo8}},
      {2,
       "UNIT",
       {C::ComboBox12},
       {C::Memo9, C::BitBtn3, C::ComboBox10, C::ComboBox16, C::ComboBox11, C::Memo8}},
      {2,
       "FILT",
       {C::Memo9, C::BitBtn3},
       {C::ComboBox10, C::ComboBox11, C::ComboBox12, C::ComboBox16, C::Memo8}},
      {2,
       "",
       {C::Memo9, C::BitBtn3},
       {C::ComboBox10, C::ComboBox11, C::ComboBox12, C::ComboBox16, C::Memo8}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.item);
    const Menu& menu = kMenus[c.menu];
    panel.texts[menu.button] = "ENTER";
    panel.visible[menu.edit] = true;
    panel.texts[menu.selector] = c.item;
    panels.SelectionChange(menu);
    for (const Control control : c.shown) {
      EXPECT_TRUE(panel.Shown(control)) << view::ControlName(control);
    }
    for (const Control control : c.hidden) {
      EXPECT_FALSE(panel.Shown(control)) << view::ControlName(control);
    }
    EXPECT_EQ(panel.Text(menu.button), "SET");
  }
  EXPECT_TRUE(serial.frames.empty());
}

TEST_F(Menus, Menus2And4LeaveAnOpenEntryAlone) {
  for (const std::size_t index : {1, 3}) {
    const Menu& menu = kMenus[index];
    panel.texts[menu.button] = "ENTER";
    panel.visible[menu.edit] = true;
    const auto changes = panel.visibilityLog.size();
    panel.texts[menu.selector] = "I1";
    panels.SelectionChange(menu);
    EXPECT_EQ(panel.Text(menu.button), "ENTER");
    EXPECT_EQ(panel.visibilityLog.size(), changes);
  }
}

TEST(MenuTables, ListsHoldTheirItemsAndEveryValueTextIsAnItem) {
  for (const Menu& menu : kMenus) {
    for (const MenuItem& item : menu.items) {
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
  EXPECT_EQ(ctRange.items.size(), 9U);
  EXPECT_EQ(ctRange.items[5], "5-120");
  EXPECT_EQ(EnumerationText(ctRange, 5), "5-150");
}

}  // namespace
}  // namespace panel::values
