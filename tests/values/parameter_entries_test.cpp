/*
 * Drives the entries, menus and program commands against a faked panel and serial link, and checks
 * cell texts, pending writes and exact frames. The first press on an entry's button copies the
 * display cell into its edit cell; the second parses that text and writes it, refuses it or closes
 * the entry without a write. The steps of a fixture test share one panel, controller and link, so
 * loops that commit echo the write before the next round. The key filter tests use no link, only a
 * bare panel model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/documented_figures.h"
#include "support/link_harness.h"
#include "support/panel_cases.h"
#include "values/entry_filter.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"

namespace panel::values {
namespace {

using testing::BlocksWith;
using testing::RegisterValue;
using Frames = std::vector<std::string>;
namespace figures = testing::figures;

// The window's start state as the entries and menus see it.
class Entries : public ::testing::Test, public testing::LinkHarness {
 protected:
  Entries() {
    for (const Entry& entry : kEntries) {
      panel.texts[entry.button] = "SET";
      Type(entry.display, "0");
      Type(entry.edit, "0");
    }
    // Only the texts are set here. SelectionChange isn't called, so no menu has acted on an item
    // until a test calls Select.
    Type(Control::ComboBox2, "AT");
    Type(Control::ComboBox3, "P1");
    Type(Control::ComboBox7, "INP1");
    Type(Control::ComboBox8, "SOFT");
  }

  // Loads the image from two full poll cycles, so every derived value is set.
  void Load(std::initializer_list<RegisterValue> values) { LoadImage(BlocksWith(values)); }
  void Select(const Menu& menu, const std::string& item) {
    Type(menu.selector, item);
    menus.SelectionChange(menu);
  }
  void Select(Control selector, const std::string& item) {
    const auto menu = std::find_if(kMenus.begin(), kMenus.end(),
                                   [selector](const Menu& m) { return m.selector == selector; });
    // Stops before the end iterator is dereferenced. An ASSERT in a helper leaves only the helper,
    // so the calling test still runs on.
    ASSERT_NE(menu, kMenus.end()) << view::ControlName(selector);
    Select(*menu, item);
  }
  // SET, type the text over the loaded value, ENTER.
  void Enter(Control button, const std::string& typed) {
    // Needs a closed entry: on an open one this press would commit and the check below would fail.
    // The text is typed afterwards because opening overwrites the edit cell with the display text.
    entries.EntryButtonClick(button);
    ASSERT_EQ(panel.Text(button), "ENTER");
    Type(EntryForButton(button)->edit, typed);
    entries.EntryButtonClick(button);
  }

  // The controller echoes the last write that went out.
  void EchoLastWrite() {
    // back() on an empty vector is undefined, so a missing write has to stop here. Sent() hands
    // over the frames and empties the list, so it has to come after this call.
    ASSERT_FALSE(serial.frames.empty());
    Deliver(serial.frames.back());
  }

  ParameterEntries entries{model, controller, controller.Image()};
  MenuPanels menus{model, controller.Image(), entries};
};

TEST_F(Entries, SetOpensTheEditCellWithTheValueShown) {
  Type(Control::Memo7, "25.0");
  entries.EntryButtonClick(Control::BitBtn5);
  EXPECT_EQ(panel.Text(Control::BitBtn5), "ENTER");
  EXPECT_TRUE(panel.Shown(Control::Memo1));
  EXPECT_EQ(panel.Text(Control::Memo1), "25.0");
  EXPECT_TRUE(serial.frames.empty());
}

TEST_F(Entries, CommitsGoOutAsExactFrames) {
  for (const testing::CommitCase& c : testing::kCommitCases) {
    SCOPED_TRACE(c.name);
    // Register 26 holds the decimal point, which decides how typed text is scaled. Load also
    // leaves the link able to send, so no SwitchOn is needed.
    Load({{26, c.dp}});
    Select(kMenus[1], c.menu2Item);
    Enter(c.button, c.typed);
    EXPECT_EQ(Sent(), Frames{c.frame});
    EXPECT_EQ(panel.Text(c.button), "SET");
    EXPECT_FALSE(panel.Shown(EntryForButton(c.button)->edit));
    EXPECT_TRUE(controller.Flags().writePending);
    Deliver(testing::Bytes(c.frame));  // the echo
    EXPECT_FALSE(controller.Flags().writePending);
  }
}

TEST_F(Entries, ProgramCommandsWriteTheCommandRegister) {
  Frames expected;
  for (const testing::ProgramCommandCase& c : testing::kProgramCommandCases) {
    expected.push_back(c.frame);
  }
  SwitchOn();
  entries.EntryButtonClick(Control::BitBtn4);  // an open entry stays open
  // The index picks the command, so kProgramCommands and the case table need the same order. Each
  // echo clears the pending write before the next click; the frames pile up until Sent() below.
  for (std::size_t i = 0; i < kProgramCommands.size(); ++i) {
    entries.ProgramCommandClick(i);
    EchoLastWrite();
  }
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(panel.Text(Control::BitBtn4), "ENTER");
  EXPECT_TRUE(panel.Shown(Control::Memo10));
}

// A typed value beyond the limits is clamped; the write says so, so the
// operator can be told which value was written.
TEST_F(Entries, AClampedValueIsWrittenAndMarkedAsClamped) {
  testing::LinkEvents seen(controller);
  // At DP 1 the typed number is multiplied by 10 and held within -1999 to 9999. 99999 becomes
  // 999990 and is cut to 9999, while 999.9 gives exactly 9999 and isn't marked. -300 becomes
  // -3000, is raised to -1999 and goes out as 0xF831.
  const struct {
    const char* typed;
    std::uint16_t written;
    bool clamped;
  } cases[] = {
      {"99999", 9999, true}, {"999.9", 9999, false}, {"-300", 0xF831, true}, {"25.5", 255, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Load({{26, 1}});
    Enter(Control::BitBtn5, c.typed);
    const link::LinkEvent write = seen.Last(link::LinkEventKind::kWriteRequest);
    EXPECT_EQ(write.value, c.written);
    EXPECT_EQ(write.clamped, c.clamped);
    EchoLastWrite();
    EXPECT_EQ(seen.Last(link::LinkEventKind::kEcho).clamped, c.clamped);
    Sent();
  }
}

TEST_F(Entries, WithTheSwitchOffNothingGoesOutButThePendingWriteIsSet) {
  Enter(Control::BitBtn5, "42");
  EXPECT_EQ(panel.Text(Control::BitBtn5), "SET");
  EXPECT_FALSE(panel.Shown(Control::Memo1));
  // Register and value are stored although no frame leaves; writePending stays false because there
  // is no echo to wait for.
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
  // Leaves a known write, register 48 with value 1, so the checks below can tell that a refused
  // text didn't replace it.
  entries.ProgramCommandClick(0);
  EchoLastWrite();
  Sent();
  for (const char* typed : {"", "-", "1.2.3", "1-2"}) {
    SCOPED_TRACE(typed);
    panel.errors.clear();
    Enter(Control::BitBtn5, typed);
    ASSERT_EQ(panel.errors.size(), 1U);
    // The message from ParseSetValue has no full stop; the entry shows it with one.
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
  Type(Control::Memo7, "12");
  entries.EntryButtonClick(Control::BitBtn5);
  EXPECT_EQ(panel.Text(Control::Memo1), "12");
}

TEST_F(Entries, ACommitWithNothingToWriteClosesTheEntryAndKeepsThePendingWrite) {
  SwitchOn();
  entries.ProgramCommandClick(1);
  EchoLastWrite();
  Sent();
  // None of these items leads to a write, nor does the empty item or p1 in lower case. The typed 5
  // is a valid number, so unlike a refused text it closes the edit cell and reports no error.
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
  // The entry opened for P1 is committed for the item selected at the second press: 240 is 00 F0
  // and goes to register 9 of I1.
  Select(kMenus[1], "I1");
  EXPECT_EQ(panel.Text(Control::BitBtn2), "ENTER");
  Type(Control::Memo5, "240");
  entries.EntryButtonClick(Control::BitBtn2);
  EXPECT_EQ(Sent(), Frames{"01 06 00 09 00 F0 59 8C"});
}

// Committing a shown value unchanged writes back the register on display,
// whatever the item's scale and the controller's decimal point: every row of
// the table at DP 0, 1 and 2, the expected texts and words from the row.
TEST_F(Entries, CommittingTheShownValueUnchangedWritesTheRegisterBack) {
  std::size_t ran = 0;
  for (const testing::RoundTripCase& c : testing::kRoundTripCases) {
    for (const std::uint16_t dp : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.name << " at DP " << dp);
      Load({{c.reg, c.sent}, {26, dp}});
      // Rows without a selector don't depend on a menu item. For the others, the item has to be
      // chosen before Refresh can show its value.
      if (c.selector.has_value()) {
        Select(*c.selector, c.item);
        menus.Refresh();
      }
      ASSERT_EQ(panel.Text(c.display), c.shown[dp]);
      entries.EntryButtonClick(c.button);
      ASSERT_EQ(panel.Text(EntryForButton(c.button)->edit), c.shown[dp]);
      entries.EntryButtonClick(c.button);
      ASSERT_EQ(serial.frames.size(), 1U) << "no write for " << c.item;
      // Byte 1 is the function code, byte 3 the low byte of the register, and bytes 4 and 5 the
      // value, high byte first.
      const std::vector<std::uint8_t> frame = serial.frames.back();
      EXPECT_EQ(frame[1], 0x06);
      EXPECT_EQ(frame[3], c.reg);
      EXPECT_EQ(frame[4] << 8 | frame[5], c.written);
      EchoLastWrite();
      Sent();
      ++ran;
    }
  }
  EXPECT_EQ(ran, 3 * testing::kRoundTripCases.size());
}

// L.LIN and H.LIN show nothing; what is typed for them is converted by the
// decimal point: times 10 at DP 1, as it is otherwise (halves to even).
TEST_F(Entries, UnshownLinearRangeItemsKeepTheDecimalPointConversion) {
  // At DP 0, 2.5 becomes 2 and 3.5 becomes 4. At DP 1, -1.5 becomes -15, which is 0xFFF1. DP 2
  // scales nothing, so 300 stays 300.
  const struct {
    const char* item;
    std::uint16_t dp;
    const char* typed;
    std::uint8_t reg;
    std::uint16_t value;
  } cases[] = {
      {"L.LIN", 1, "2.5", 30, 25},      {"L.LIN", 0, "2.5", 30, 2}, {"L.LIN", 2, "2.5", 30, 2},
      {"H.LIN", 1, "-1.5", 31, 0xFFF1}, {"H.LIN", 0, "3.5", 31, 4}, {"H.LIN", 2, "300", 31, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.item << " '" << c.typed << "' at DP " << c.dp);
    Load({{26, c.dp}});
    Select(kMenus[2], c.item);
    Enter(Control::BitBtn3, c.typed);
    EXPECT_EQ(controller.PendingRegister(), c.reg);
    EXPECT_EQ(controller.PendingValue(), c.value);
    EchoLastWrite();
    Sent();
  }
}

TEST(EntryFilter, TakesNumberCharactersUpToSixAndAlwaysBackspace) {
  view::PanelModel panel;
  std::string text;
  for (const char32_t key : {U'1', U'2', U'3', U'4', U'5', U'6', U'7'}) {
    if (AcceptEntryKey(panel, Control::Memo4, key)) {
      text.push_back(static_cast<char>(key));
      // The filter only answers yes or no, so the test stores the grown text itself and the next
      // key is judged by the new length. The seventh key meets six characters and is refused.
      panel.Typed(Control::Memo4, text);
    }
  }
  EXPECT_EQ(text, "123456");
  EXPECT_EQ(text.size(), figures::kEntryMaxLength);
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo4, 8));
  for (const char32_t key : {U'a', U'\r', U' ', U'+', U'e', U',', U'\u4E2D', char32_t{0x16}}) {
    panel.Typed(Control::Memo4, "1");
    EXPECT_FALSE(AcceptEntryKey(panel, Control::Memo4, key)) << static_cast<int>(key);
  }
  // The filter looks at characters, not syntax: a minus after the 1 is taken, and a text such as
  // 1-2 is refused only at ENTER.
  for (const char32_t key : {U'-', U'.', U'0', U'9'}) {
    EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo4, key)) << static_cast<int>(key);
  }
}

TEST(EntryFilter, DisplayCellsAreBoundByTheSpEditCell) {
  view::PanelModel panel;
  panel.Typed(Control::Memo1, "123456");
  panel.Typed(Control::Memo2, "");
  for (const Control cell : {Control::Memo2, Control::Memo6, Control::Memo9, Control::Memo11,
                             Control::Memo12, Control::Memo13}) {
    // Memo2 is empty and still refuses, because the length counted is that of Memo1, which is
    // full. Memo4 further down is counted by its own text.
    EXPECT_FALSE(AcceptEntryKey(panel, cell, U'1'));
    EXPECT_TRUE(AcceptEntryKey(panel, cell, 8));
  }
  panel.Typed(Control::Memo1, "12");
  panel.Typed(Control::Memo4, "1234567");  // loaded longer than the bound
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo2, U'1'));
  EXPECT_FALSE(AcceptEntryKey(panel, Control::Memo4, U'1'));
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo4, 8));
}

TEST(EntryFilter, TakesTheLocaleSeparatorToo) {
  view::PanelModel panel;
  // The separator is shared state, so it is put back before the last check. Under a comma the
  // filter still takes a point, though ParseSetValue then refuses 25.5.
  text_forms::SetDecimalSeparator(',');
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo1, U','));
  EXPECT_TRUE(AcceptEntryKey(panel, Control::Memo1, U'.'));
  text_forms::SetDecimalSeparator('.');
  EXPECT_FALSE(AcceptEntryKey(panel, Control::Memo1, U','));
}

}  // namespace
}  // namespace panel::values
