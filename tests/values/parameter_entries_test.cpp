#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/link_harness.h"
#include "values/entry_filter.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"

namespace panel::values {
namespace {

using testing::BlocksWith;
using Frames = std::vector<std::string>;

// The window's start state as the entries and menus see it.
class Entries : public ::testing::Test, public testing::LinkHarness {
 protected:
  Entries() {
    for (const Entry& entry : kEntries) {
      panel.texts[entry.button] = "SET";
      panel.texts[entry.display] = "0";
      panel.texts[entry.edit] = "0";
    }
    panel.texts[Control::ComboBox2] = "AT";
    panel.texts[Control::ComboBox3] = "P1";
    panel.texts[Control::ComboBox7] = "INP1";
    panel.texts[Control::ComboBox8] = "SOFT";
  }

  // Loads the image from two full poll cycles, so every derived value is set.
  void Load(std::initializer_list<std::pair<std::size_t, std::uint16_t>> values) {
    PollCycleWith(BlocksWith(values));
    PollCycleWith(BlocksWith(values));
    Sent();
  }
  void Select(const Menu& menu, const std::string& item) {
    panel.texts[menu.selector] = item;
    menus.SelectionChange(menu);
  }
  // SET, type the text over the loaded value, ENTER.
  void Enter(Control button, const std::string& typed) {
    entries.EntryButtonClick(button);
    ASSERT_EQ(panel.Text(button), "ENTER");
    panel.texts[EntryForButton(button)->edit] = typed;
    entries.EntryButtonClick(button);
  }

  ParameterEntries entries{panel, controller};
  MenuPanels menus{panel, controller.Image()};
};

TEST_F(Entries, SetOpensTheEditCellWithTheValueShown) {
  panel.texts[Control::Memo7] = "25.0";
  entries.EntryButtonClick(Control::BitBtn5);
  EXPECT_EQ(panel.Text(Control::BitBtn5), "ENTER");
  EXPECT_TRUE(panel.Shown(Control::Memo1));
  EXPECT_EQ(panel.Text(Control::Memo1), "25.0");
  EXPECT_TRUE(serial.frames.empty());
}

TEST_F(Entries, CommitsGoOutAsExactFrames) {
  const struct {
    const char* name;
    std::uint16_t dp;
    const char* selectMenu2;
    Control button;
    const char* typed;
    const char* frame;
  } cases[] = {
      {"SP 25.5 with DP 1", 1, "P1", Control::BitBtn5, "25.5", "01 06 00 01 00 FF 98 4A"},
      {"SP 25.5 with DP 0, halves to even", 0, "P1", Control::BitBtn5, "25.5",
       "01 06 00 01 00 1A 59 C1"},
      {"HYS2 1.5 with DP 1", 1, "HYS2", Control::BitBtn2, "1.5", "01 06 00 12 00 0F 69 CB"},
      {"SP 500", 0, "P1", Control::BitBtn5, "500", "01 06 00 01 01 F4 D8 1D"},
      {"SP 10000 clamps", 0, "P1", Control::BitBtn5, "10000", "01 06 00 01 27 0F 83 FE"},
      {"SP -2500 clamps", 0, "P1", Control::BitBtn5, "-2500", "01 06 00 01 F8 31 5A 1E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load({{26, c.dp}});
    Select(kMenus[1], c.selectMenu2);
    Enter(c.button, c.typed);
    EXPECT_EQ(Sent(), Frames{c.frame});
    EXPECT_EQ(panel.Text(c.button), "SET");
    EXPECT_FALSE(panel.Shown(EntryForButton(c.button)->edit));
    EXPECT_TRUE(controller.Flags().writePending);
    Deliver({0x01, 0x06});  // the echo
  }
}

TEST_F(Entries, ProgramCommandsWriteTheCommandRegister) {
  const Frames expected{"01 06 00 30 00 01 48 05", "01 06 00 30 00 02 08 04",
                        "01 06 00 30 00 04 88 06", "01 06 00 30 00 08 88 03",
                        "01 06 00 30 00 10 88 09"};
  SwitchOn();
  entries.EntryButtonClick(Control::BitBtn4);  // an open entry stays open
  for (std::size_t i = 0; i < kProgramCommands.size(); ++i) {
    entries.ProgramCommandClick(i);
    Deliver({0x01, 0x06});
  }
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(panel.Text(Control::BitBtn4), "ENTER");
  EXPECT_TRUE(panel.Shown(Control::Memo10));
}

TEST_F(Entries, WithTheSwitchOffNothingGoesOutButThePendingWriteIsSet) {
  Enter(Control::BitBtn5, "42");
  EXPECT_EQ(panel.Text(Control::BitBtn5), "SET");
  EXPECT_FALSE(panel.Shown(Control::Memo1));
  EXPECT_EQ(controller.PendingRegister(), 1);
  EXPECT_EQ(controller.PendingValue(), 42);
  entries.ProgramCommandClick(4);
  EXPECT_EQ(controller.PendingRegister(), 48);
  EXPECT_EQ(controller.PendingValue(), 16);
  EXPECT_TRUE(serial.frames.empty());
  EXPECT_FALSE(controller.Flags().writePending);
}

TEST_F(Entries, ARefusedTextShowsTheMessageAndSendsNothing) {
  SwitchOn();
  entries.ProgramCommandClick(0);
  Deliver({0x01, 0x06});
  Sent();
  for (const char* typed : {"", "-", "1.2.3", "1-2"}) {
    SCOPED_TRACE(typed);
    panel.errors.clear();
    Enter(Control::BitBtn5, typed);
    ASSERT_EQ(panel.errors.size(), 1U);
    EXPECT_EQ(panel.errors[0], std::string("'") + typed + "' is not a valid floating point value.");
    EXPECT_EQ(panel.Text(Control::BitBtn5), "SET");
    EXPECT_TRUE(panel.Shown(Control::Memo1)) << "the refused text stays in view";
    EXPECT_EQ(panel.Text(Control::Memo1), typed);
    EXPECT_EQ(controller.PendingRegister(), 48);
    EXPECT_EQ(controller.PendingValue(), 1);
    EXPECT_FALSE(controller.Flags().writePending);
  }
  EXPECT_TRUE(Sent().empty());
  // The next press starts again from the display cell.
  panel.texts[Control::Memo7] = "12";
  entries.EntryButtonClick(Control::BitBtn5);
  EXPECT_EQ(panel.Text(Control::Memo1), "12");
}

TEST_F(Entries, ACommitWithNothingToWriteClosesTheEntryAndKeepsThePendingWrite) {
  SwitchOn();
  entries.ProgramCommandClick(1);
  Deliver({0x01, 0x06});
  Sent();
  const struct {
    const Menu& menu;
    const char* item;
  } cases[] = {
      {kMenus[0], "OUTL"}, {kMenus[1], "LOCK"}, {kMenus[1], ""},    {kMenus[2], "OUT.A"},
      {kMenus[2], ""},     {kMenus[1], "p1"},   {kMenus[3], "HYS"}, {kMenus[0], "AT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Select(c.menu, c.item);
    const Control button = c.menu.button;
    Enter(button, "5");
    EXPECT_EQ(panel.Text(button), "SET");
    EXPECT_FALSE(panel.Shown(c.menu.edit));
    EXPECT_EQ(controller.PendingRegister(), 48);
    EXPECT_EQ(controller.PendingValue(), 2);
    EXPECT_FALSE(controller.Flags().writePending);
    EXPECT_TRUE(panel.errors.empty());
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Entries, Menu1DropsAnEntryOnASelectionChangeAndMenu2KeepsIt) {
  SwitchOn();
  Select(kMenus[0], "AL1");
  entries.EntryButtonClick(Control::BitBtn1);
  Select(kMenus[0], "AT");
  EXPECT_EQ(panel.Text(Control::BitBtn1), "SET");
  EXPECT_FALSE(panel.Shown(Control::Memo4));

  Select(kMenus[1], "P1");
  entries.EntryButtonClick(Control::BitBtn2);
  Select(kMenus[1], "I1");
  EXPECT_EQ(panel.Text(Control::BitBtn2), "ENTER");
  panel.texts[Control::Memo5] = "240";
  entries.EntryButtonClick(Control::BitBtn2);
  EXPECT_EQ(Sent(), Frames{"01 06 00 09 00 F0 59 8C"});
}

// Committing a shown value unchanged writes back the register on display,
// whatever the item's scale and the controller's decimal point.
TEST_F(Entries, CommittingTheShownValueUnchangedWritesTheRegisterBack) {
  for (const std::uint16_t dp : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << "DP " << dp);
    std::vector<std::pair<std::size_t, std::uint16_t>> values;
    for (std::size_t reg = 0; reg < 47; ++reg) {
      // Distinct values in range, some negative, small ones for the byte registers.
      const int value = reg >= 25 && reg <= 29
                            ? 3 + static_cast<int>(reg)
                            : (reg % 3 == 0 ? -1 : 1) * (107 * static_cast<int>(reg) % 1999);
      values.emplace_back(reg, static_cast<std::uint16_t>(value));
    }
    values[26].second = dp;
    const auto blocks = [&] {
      std::array<std::array<std::uint16_t, 20>, 3> b{};
      for (const auto& [reg, value] : values) {
        b[reg / 20][reg % 20] = value;
      }
      return b;
    }();
    PollCycleWith(blocks);
    PollCycleWith(blocks);
    Sent();
    for (const Menu& menu : kMenus) {
      for (const MenuItem& item : menu.items) {
        if (!item.writable || item.presentation != Presentation::kCell) {
          continue;
        }
        SCOPED_TRACE(item.text);
        Select(menu, std::string(item.text));
        menus.Timer2Timer();
        entries.EntryButtonClick(menu.button);
        entries.EntryButtonClick(menu.button);
        ASSERT_EQ(serial.frames.size(), 1U);
        const auto& frame = serial.frames.back();
        EXPECT_EQ(frame[3], *item.reg);
        EXPECT_EQ(frame[4] << 8 | frame[5], controller.Image().registers[*item.reg])
            << "shown as " << panel.Text(menu.display);
        Sent();
        Deliver({0x01, 0x06});
      }
    }
  }
}

TEST_F(Entries, UnshownLinearRangeItemsKeepTheDecimalPointConversion) {
  Load({{26, 1}});
  Select(kMenus[2], "L.LIN");
  Enter(Control::BitBtn3, "2.5");
  EXPECT_EQ(controller.PendingRegister(), 30);
  EXPECT_EQ(controller.PendingValue(), 25);
}

TEST(EntryFilter, TakesNumberCharactersUpToSixAndAlwaysBackspace) {
  testing::FakePanel panel;
  std::string& text = panel.texts[Control::Memo4];
  for (const char32_t key : {U'1', U'2', U'3', U'4', U'5', U'6', U'7'}) {
    if (AcceptEntryKey(panel, Control::Memo4, key)) {
      text.push_back(static_cast<char>(key));
    }
  }
  EXPECT_EQ(text, "123456");
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo4, 8));
  for (const char32_t key : {U'a', U'\r', U' ', U'+', U'e', U',', U'\u4E2D', char32_t{0x16}}) {
    text = "1";
    EXPECT_FALSE(AcceptEntryKey(panel, Control::Memo4, key)) << static_cast<int>(key);
  }
  for (const char32_t key : {U'-', U'.', U'0', U'9'}) {
    EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo4, key)) << static_cast<int>(key);
  }
}

TEST(EntryFilter, DisplayCellsAreBoundByTheSpEditCell) {
  testing::FakePanel panel;
  panel.texts[Control::Memo1] = "123456";
  panel.texts[Control::Memo2] = "";
  for (const Control cell : {Control::Memo2, Control::Memo6, Control::Memo9, Control::Memo11,
                             Control::Memo12, Control::Memo13}) {
    EXPECT_FALSE(AcceptEntryKey(panel, cell, U'1'));
    EXPECT_TRUE(AcceptEntryKey(panel, cell, 8));
  }
  panel.texts[Control::Memo1] = "12";
  panel.texts[Control::Memo4] = "1234567";  // loaded longer than the bound
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo2, U'1'));
  EXPECT_FALSE(AcceptEntryKey(panel, Control::Memo4, U'1'));
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo4, 8));
}

TEST(EntryFilter, TakesTheLocaleSeparatorToo) {
  testing::FakePanel panel;
  SetDecimalSeparator(',');
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo1, U','));
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo1, U'.'));
  SetDecimalSeparator('.');
  EXPECT_FALSE(AcceptEntryKey(panel, Control::Memo1, U','));
}

}  // namespace
}  // namespace panel::values
