// The window with a recording serial component: start state, layout, menu
// panels, SET/ENTER, program commands, key filters and the port panel.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <stdexcept>

#include "comm/device_watch.h"
#include "support/fake_line.h"
#include "support/fakes.h"
#include "support/panel_cases.h"
#include "support/register_blocks.h"
#include "ui/main_window.h"
#include "values/parameter_tables.h"
#include "text_forms/text_forms.h"

namespace panel::ui {
namespace {

using testing::RegisterValue;

// Drives a MainWindow through its widgets and checks what the controls show, which frames reach
// the fake line, and what the session and link hold. Before each test init builds a new window on
// new FakeLines with both timers stopped, so a test steps the polling itself: Timer1Timer sends a
// request, Deliver brings the answer. Tests that need values on the screen first open the port and
// switch communication on, then load a set of registers. Many checks are driven by shared case
// tables, with a row index as the test data.
QByteArray AsChunk(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Takes the bytes as hex text: "01 06 00 01 01 31 18 4E" becomes eight bytes, station 1, function
// 6, register 1, value 0x0131 = 305, then the CRC.
QByteArray Frame(const char* hex) {
  return AsChunk(testing::Bytes(hex));
}

const char* NameOf(view::Control control) {
  return view::ControlName(control).data();  // the names are literals: NUL-terminated
}

// A German locale writes decimals with a comma; ctest's test_locales makes it.
constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The constructor of std::locale throws when the system has no locale of that name. The probe is a
// local object, so the program's global locale stays as it was.
bool LocaleInstalled(const char* name) {
  try {
    const std::locale probe(name);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::FakeLines> lines;
  // Made in init and deleted in cleanup, not owned by a smart pointer, so a test must not delete
  // it.
  MainWindow* window = nullptr;
  // Filled by the hook that init sets, in the order the window raised them; a test that sets its
  // own hook has to push them itself.
  std::vector<Notice> notices;

  // Searches the whole tree of children by object name. A widget of another type than T counts as
  // missing, and a miss ends the test program, so callers use the result without a null check.
  template <typename T = QWidget>
  T* Find(const char* name) const {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) {
      qFatal("no control named %s", name);
    }
    return widget;
  }
  // Asks whether the control would show if the window did: one inside a hidden panel counts as
  // unseen, even if it was not hidden itself.
  bool Seen(const char* name) const { return Find(name)->isVisibleTo(window); }
  // Tries the widget types in turn, so one helper reads cells, selectors, buttons and labels. A
  // check box is read as a button.
  QString TextOf(const char* name) const {
    QWidget* widget = Find(name);
    if (auto* cell = qobject_cast<QLineEdit*>(widget))
      return cell->text();
    if (auto* box = qobject_cast<QComboBox*>(widget))
      return box->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
      return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
      return label->text();
    // A widget of any other type gives an empty text, not a failure, so a check against an empty
    // text would pass for it.
    return {};
  }
  // Sends a press and a release through the event system, as the mouse would. It takes push
  // buttons alone, which is why the tests flip CheckBox2 with setChecked.
  void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
  // Replaces the edit text, as typing would. The current index does not follow, and a box that is
  // not editable would ignore the call.
  void Select(const char* selector, const char* item) {
    Find<QComboBox>(selector)->setEditText(QString::fromUtf8(item));
  }
  // One poll: a tick, then the controller's answer to the block it asked
  // for, with these registers (register numbers; the rest 0).
  void Poll(std::span<const RegisterValue> registers) {
    // The tick has to come before blockIndex is read, because it is the tick that asks for the
    // block the answer must match.
    window->Timer1Timer();
    // Built anew for each poll, so a register missing from this call's list arrives as 0, even if
    // an earlier poll had set it.
    const testing::Blocks blocks = testing::BlocksWith(registers);
    lines->Deliver(AsChunk(testing::ReadResponse(blocks[window->Link().Flags().blockIndex])));
  }
  // A braced list does not convert to a span by itself, so this overload makes calls such as
  // Poll({{8, 30}}) possible. The list lives until the call ends, which is as long as the span is
  // used.
  void Poll(std::initializer_list<RegisterValue> registers) {
    Poll(std::span<const RegisterValue>(registers.begin(), registers.size()));
  }
  // Two full poll cycles: every value, DP-scaled ones of block 2 included.
  void Load(std::span<const RegisterValue> registers) {
    // In the first cycle a value can arrive before the DP that scales it; the second cycle brings
    // it again with the DP known.
    for (std::size_t poll = 0; poll < 2 * testing::kBlockCount; ++poll) {
      Poll(registers);
    }
  }
  // Both steps are needed before a commit or command is sent: with the port open and the switch
  // off, a click writes nothing. Several tests count on written still being empty after this call.
  void SwitchOnWithPortOpen() {
    window->Session().OpenPort();
    Find<QCheckBox>("CheckBox2")->setChecked(true);
  }
  // The colour seen at the middle of a control, as drawn with its children.
  QColor ColourAtCentre(const char* name) {
    QWidget* widget = Find(name);
    const QImage image = widget->grab().toImage();
    // The middle is worked out from the image, not from the widget, since a grab on a scaled
    // screen has more pixels than the widget's own size.
    return image.pixelColor(image.width() / 2, image.height() / 2);
  }

  // The user's locale as the environment and Qt name it, before a test
  // changed it; null while no test has.
  struct SavedLocale {
    // Empty when LC_ALL was not set at all, which is not the same as set to an empty text:
    // RestoreLocale then removes the variable again.
    std::optional<std::string> lcAll;
    QLocale qtDefault;
  };
  std::optional<SavedLocale> savedLocale;
  // Makes `locale` the user's locale, as a change in the desktop would.
  void ChangeLocale(const char* locale, const QLocale& qtLocale) {
    // Saved at the first change only. A test that changes the locale twice would otherwise save
    // its own first choice as the user's.
    if (!savedLocale.has_value()) {
      const char* value = std::getenv("LC_ALL");
      // The value is copied into a string, because the pointer from getenv may no longer hold once
      // setenv has run.
      savedLocale = SavedLocale{value != nullptr ? std::optional<std::string>(value) : std::nullopt,
                                QLocale()};
    }
    // LC_ALL outranks LANG and the single LC_ variables, so the name given here wins whatever the
    // user has set. The window hears nothing of it until SendLocaleChange.
    setenv("LC_ALL", locale, 1);
    QLocale::setDefault(qtLocale);
  }
  // Reads savedLocale without a check, so it may be called only while a locale is saved, as
  // cleanup does.
  void RestoreLocale() {
    if (savedLocale->lcAll) {
      setenv("LC_ALL", savedLocale->lcAll->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    QLocale::setDefault(savedLocale->qtDefault);
    // The separator is held outside the window and would outlive it; the tests that follow expect
    // texts such as "25.0".
    text_forms::SetDecimalSeparator('.');
    // Marks the locale as restored, so that the next test to change it saves it afresh.
    savedLocale.reset();
  }
  // sendEvent returns after the window has handled the event, so a test can check the texts on its
  // next line.
  void SendLocaleChange() {
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(window, &change);
  }

 private slots:
  void init() {
    lines = std::make_unique<testing::FakeLines>();
    // The link on this thread, so each click and chunk takes effect at once,
    // and no real pauses: the link's holds are passed over; the line's
    // clock stands still, so the poll ticks only when the test ticks it.
    window = new MainWindow(testing::OnThisThread(*lines));
    window->Session().StopPollTick();
    window->Timer2->stop();
    notices.clear();
    // Notices are collected here instead of being shown, so no box waits for a click in the middle
    // of a test.
    window->showNotice = [this](const Notice& notice) { notices.push_back(notice); };
    window->show();
    // Clicks, typed keys and focus need a window that is really on the screen, so the test starts
    // once the window system has shown it.
    QVERIFY(QTest::qWaitForWindowExposed(window));
  }
  void cleanup() {
    // The window goes before the lines, because it was built on a reference to them.
    delete window;
    lines.reset();
    // Done here and not at the end of the test, because a failed QVERIFY or QCOMPARE leaves the
    // test function at once, while QtTest still calls cleanup.
    if (savedLocale.has_value()) {
      RestoreLocale();
    }
  }

  void startState() {
    QCOMPARE(window->windowTitle(), QStringLiteral("RQ_Modbus RTU"));
    // The panel keeps its size; the menu bar above it adds its own height.
    QCOMPARE(window->ClientArea()->size(), QSize(801, 545));
    // Maps the panel's corner into the window: it begins at the left edge, right below the menu
    // bar.
    QCOMPARE(window->ClientArea()->mapTo(window, QPoint(0, 0)),
             QPoint(0, window->menuBar()->height()));
    QCOMPARE(window->size(),
             QSize(801, 545 + window->menuBar()->height() + window->statusBar()->height()));
    QCOMPARE(window->Session().PortSettings().portName, QStringLiteral("COM4"));
    QVERIFY(!Find<QCheckBox>("CheckBox2")->isChecked());
    QCOMPARE(TextOf("BitBtn7"), QStringLiteral("打开串口"));
    QCOMPARE(TextOf("ComboBox1"), QStringLiteral("1"));
    QCOMPARE(TextOf("ComboBox5"), QStringLiteral("9600"));
    QCOMPARE(TextOf("ComboBox6"), QStringLiteral("8_N_2"));
    for (const char* cell : {"Memo3", "Memo7", "Memo12", "Memo13"}) {
      QCOMPARE(TextOf(cell), QStringLiteral("0"));
    }
    QVERIFY(Find<QLineEdit>("Memo3")->isReadOnly());
    QVERIFY(Find<QLineEdit>("Memo7")->isReadOnly());
    QVERIFY(!Find<QLineEdit>("Memo2")->isReadOnly());
    // Lamps: link and port dark, status lamps dark.
    QVERIFY(!Seen("Image14"));
    // Image7 and Image14 share one place, as do Image9 and Image20. Image7 or Image9 in view, with
    // its partner hidden, is the dark state.
    QVERIFY(Seen("Image7"));
    QVERIFY(!Seen("Image20"));
    QVERIFY(Seen("Image9"));
    // SP and the menus.
    QCOMPARE(TextOf("BitBtn5"), QStringLiteral("SET"));
    QVERIFY(!Seen("Memo1"));
    QCOMPARE(TextOf("ComboBox2"), QStringLiteral("AT"));
    // AT takes its value from a list, so ComboBox9 is shown while the cell Memo2 and its button
    // BitBtn1 are hidden.
    QVERIFY(Seen("ComboBox9"));
    QCOMPARE(TextOf("ComboBox9"), QStringLiteral("NO"));
    for (const char* hidden : {"Memo2", "BitBtn1", "Memo4", "Memo9", "BitBtn3", "Memo8",
                               "ComboBox11", "ComboBox12", "ComboBox16", "Memo5", "Memo10"}) {
      QVERIFY2(!Seen(hidden), hidden);
    }
    for (const char* shown : {"Memo6", "BitBtn2", "Memo11", "BitBtn4", "ComboBox10"}) {
      QVERIFY2(Seen(shown), shown);
    }
    QCOMPARE(TextOf("ComboBox3"), QStringLiteral("P1"));
    QCOMPARE(TextOf("ComboBox7"), QStringLiteral("INP1"));
    QCOMPARE(TextOf("ComboBox10"), QStringLiteral("K1"));
    QCOMPARE(TextOf("ComboBox8"), QStringLiteral("SOFT"));
    QCOMPARE(TextOf("Memo6"), QStringLiteral("0"));
    QCOMPARE(window->Session().PollPeriod(), std::chrono::milliseconds(500));
    // init has stopped this timer, but a stopped QTimer keeps its interval, so it can still be
    // read.
    QCOMPARE(window->Timer2->interval(), 200);
  }

  void everySmallLampLooksDarkAtStart_data() {
    QTest::addColumn<QString>("holder");
    for (const char* holder :
         {"Panel12", "Panel13", "Panel15", "Panel16", "Panel14", "Panel17", "Panel18", "Panel19",
          "Panel26", "Panel28", "Panel30", "Panel32", "Panel34", "Panel36", "Panel38", "Panel40",
          "Panel42", "Panel44", "Panel20", "Panel21", "Panel22", "Panel23", "Panel24"}) {
      QTest::newRow(holder) << QString::fromLatin1(holder);
    }
  }
  void everySmallLampLooksDarkAtStart() {
    QFETCH(QString, holder);
    // White in the middle is the dark lamp. Sampling the drawn holder also catches a wrong picture
    // lying on top, which a check of visibility alone would miss.
    QCOMPARE(ColourAtCentre(holder.toLatin1().constData()), QColor(Qt::white));
  }

  void layoutPlacesControlsWhereTheyBelong_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // Positions are relative to each control's parent, so Memo3 at 73, 7 is a place inside its
    // panel and not in the window. Negative ones, as for Panel6, start outside the parent and are
    // clipped there.
    const struct {
      const char* name;
      QRect geometry;
    } rows[] = {
        {"Label1", {0, 0, 801, 24}},      {"Panel2", {40, 24, 801, 521}},
        {"Panel6", {-16, -3, 513, 49}},   {"Panel5", {-8, 55, 505, 41}},
        {"CheckBox2", {24, 8, 49, 25}},   {"Image14", {88, 8, 33, 33}},
        {"Image7", {88, 8, 33, 33}},      {"ComboBox1", {208, 8, 49, 21}},
        {"Panel4", {0, 106, 497, 49}},    {"Memo3", {73, 7, 73, 26}},
        {"Memo7", {241, 7, 73, 26}},      {"BitBtn5", {352, 8, 57, 25}},
        {"Memo1", {417, 7, 73, 27}},      {"Panel3", {512, -3, 297, 156}},
        {"ComboBox4", {106, 2, 97, 21}},  {"ComboBox5", {106, 34, 97, 21}},
        {"ComboBox6", {106, 66, 97, 21}}, {"BitBtn7", {58, 96, 65, 35}},
        {"Image20", {136, 96, 33, 33}},   {"Panel8", {40, 176, 329, 73}},
        {"Panel1", {400, 176, 97, 89}},   {"Panel27", {616, 168, 113, 169}},
        {"Button1", {48, 8, 49, 25}},     {"Button5", {48, 136, 49, 25}},
        {"Panel7", {40, 312, 113, 153}},  {"Panel11", {448, 312, 113, 153}},
        {"Label29", {312, 296, 113, 13}}, {"ComboBox7", {8, 2, 97, 21}},
        {"Memo9", {16, 31, 73, 27}},      {"ComboBox11", {24, 56, 65, 21}},
        {"BitBtn3", {16, 72, 75, 25}},    {"Memo8", {16, 111, 73, 27}},
        {"Memo12", {656, 383, 73, 27}},   {"Memo13", {656, 431, 73, 27}},
        {"Panel19", {264, 23, 20, 10}},   {"Panel44", {280, 47, 11, 18}},
        {"Panel24", {61, 71, 20, 10}},
    };
    for (const auto& row : rows) {
      QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.geometry;
    }
  }
  void layoutPlacesControlsWhereTheyBelong() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QCOMPARE(Find(name.toLatin1().constData())->geometry(), geometry);
  }

  void captionsAndCellLooks() {
    // The blanks at the end belong to the captions, and the comparison counts them.
    QCOMPARE(TextOf("Label1"), QStringLiteral("溫控表控制界面  "));
    QCOMPARE(TextOf("CheckBox2"), QStringLiteral("通讯"));
    QCOMPARE(TextOf("Label9"), QStringLiteral("地址:   "));
    QCOMPARE(TextOf("Label23"), QStringLiteral("端口: "));
    QCOMPARE(TextOf("Label25"), QStringLiteral("波特率:   "));
    QCOMPARE(TextOf("Label26"), QStringLiteral("位元: "));
    QCOMPARE(TextOf("Label27"), QStringLiteral("第一層菜單:"));
    QCOMPARE(TextOf("Label30"), QStringLiteral("第四層菜單:"));
    QCOMPARE(TextOf("Button3"), QStringLiteral("DOWN"));
    for (const char* cell : {"Memo1", "Memo4", "Memo5", "Memo8", "Memo10"}) {
      QCOMPARE(Find<QLineEdit>(cell)->palette().color(QPalette::Base), QColor(0x80, 0x00, 0x80));
    }
    for (const char* cell : {"Memo3", "Memo9", "Memo12"}) {
      auto* edit = Find<QLineEdit>(cell);
      // Tests one bit, since the alignment may carry a vertical flag as well.
      QVERIFY(edit->alignment() & Qt::AlignRight);
      QVERIFY(edit->font().bold());
      // Qt reports -1 here for a font sized in points, so this also holds the cells to a size in
      // pixels.
      QCOMPARE(edit->font().pixelSize(), 19);
    }
    QCOMPARE(Find<QLineEdit>("Memo3")->palette().color(QPalette::Text), QColor(Qt::red));
    QCOMPARE(Find<QCheckBox>("CheckBox2")->palette().color(QPalette::WindowText),
             QColor(0x80, 0x00, 0x00));
    QCOMPARE(Find<QComboBox>("ComboBox11")->count(), 9);
    // Items count from 0, so this is the sixth of the nine.
    QCOMPARE(Find<QComboBox>("ComboBox11")->itemText(5), QStringLiteral("5-120"));
    QCOMPARE(Find<QComboBox>("ComboBox1")->count(), 120);
    QVERIFY(Find<QComboBox>("ComboBox1")->isEditable());
  }

  void resizingMovesNoControl() {
    const QRect before = Find("Memo13")->geometry();
    window->resize(1000, 700);
    QCOMPARE(Find("Memo13")->geometry(), before);
    // Label1 does follow the window, from 801 at the start to 1000 here, while Memo13 stands for
    // the controls that keep their place.
    QCOMPARE(Find("Label1")->width(), 1000);
  }

  void menuSelectionRules_data() {
    QTest::addColumn<int>("row");
    // A row carries just the index, and the test looks the case up in the shared table. The row is
    // named after the case, so a failure names it too.
    for (std::size_t i = 0; i < testing::kSelectionCases.size(); ++i) {
      QTest::newRow(testing::kSelectionCases[i].name) << static_cast<int>(i);
    }
  }
  void menuSelectionRules() {
    QFETCH(int, row);
    const testing::SelectionCase& c = testing::kSelectionCases[static_cast<std::size_t>(row)];
    Select(NameOf(c.selector), c.item);
    // A control in neither of the case's lists is not checked.
    for (const view::Control control : c.shown) {
      QVERIFY2(Seen(NameOf(control)), NameOf(control));
    }
    for (const view::Control control : c.hidden) {
      QVERIFY2(!Seen(NameOf(control)), NameOf(control));
    }
  }

  void menu1DropsAnOpenEntryOnASelectionChange() {
    SwitchOnWithPortOpen();
    Select("ComboBox2", "AL1");
    Click("BitBtn1");
    QCOMPARE(TextOf("BitBtn1"), QStringLiteral("ENTER"));
    QVERIFY(Seen("Memo4"));
    // Changing the item while the entry is open closes it: the cell hides and the button goes back
    // to SET without a write. Menu 2 differs, as menu2CommitGoesToTheItemSelectedAtTheCommit
    // shows: there the entry stays open.
    Select("ComboBox2", "AT");
    QVERIFY(!Seen("Memo4"));
    QCOMPARE(TextOf("BitBtn1"), QStringLiteral("SET"));
    QVERIFY(lines->written.empty());
  }

  void refreshShowsEveryMenuFromTheRegisterImage_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < testing::kRefreshCases.size(); ++i) {
      QTest::newRow(testing::kRefreshCases[i].name) << static_cast<int>(i);
    }
  }
  void refreshShowsEveryMenuFromTheRegisterImage() {
    QFETCH(int, row);
    const testing::RefreshCase& c = testing::kRefreshCases[static_cast<std::size_t>(row)];
    // PV 250 and SP 1000 at DP 1, unless the row sets the DP itself.
    std::vector<RegisterValue> registers{{0, 250}, {1, 1000}, {26, 1}};
    // The case's registers come after the defaults, so that its own entry for register 26 can
    // replace the DP of 1.
    registers.insert(registers.end(), c.registers.begin(), c.registers.end());
    // Register 26 is word 6 of block 1, with 20 registers to a block: 20 + 6 = 26. It is read from
    // the finished blocks to see the DP that applies, and the mask compares the low byte alone.
    const bool dp1 = (testing::BlocksWith(registers)[1][6] & 0xFF) == 1;
    SwitchOnWithPortOpen();
    Load(registers);
    Select(NameOf(c.selector), c.item);
    // The refresh is called by hand, since init stopped its timer.
    window->Timer2Timer();
    QCOMPARE(TextOf(NameOf(c.target)), QString::fromUtf8(c.text));
    // The raw 250 reads 25.0 at DP 1 and 250 otherwise; the SP's 1000 goes the same way.
    QCOMPARE(TextOf("Memo3"), dp1 ? QStringLiteral("25.0") : QStringLiteral("250"));
    QCOMPARE(TextOf("Memo7"), dp1 ? QStringLiteral("100.0") : QStringLiteral("1000"));
    QVERIFY(Seen("Image14"));
  }

  void refreshFollowsEveryChangeAndPutsTypedTextBack() {
    QVERIFY(!window->Timer2->isActive());
    QCOMPARE(window->focusWidget(), Find("BitBtn7"));  // no caret blinks at start
    SwitchOnWithPortOpen();
    Select("ComboBox3", "P1");
    // One poll is enough: register 8 lies in the first block of 20, which the first tick asks for.
    Poll({{8, 30}});
    QCOMPARE(TextOf("Memo6"), QStringLiteral("30"));  // right after the chunk
    Select("ComboBox3", "I1");
    // I1's register was not in the poll's list, so it arrived as 0.
    QCOMPARE(TextOf("Memo6"), QStringLiteral("0"));  // right after the selection
    // Typed into a display cell: put back by the refresh 200 ms on.
    auto* memo6 = Find<QLineEdit>("Memo6");
    memo6->setFocus();
    // Puts the caret at the end without selecting, so the typed 5 is added to the 0 and gives
    // "05".
    memo6->end(false);
    QTest::keyClicks(memo6, "5");
    QCOMPARE(memo6->text(), QStringLiteral("05"));
    QVERIFY(window->Timer2->isActive());
    // Waits on the real timer here: the macro runs the event loop until the text matches or its
    // time is up.
    QTRY_COMPARE(memo6->text(), QStringLiteral("0"));
    QVERIFY(!window->Timer2->isActive());  // and then nothing wakes it
  }

  void entriesWriteAndWaitForTheEcho_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < testing::kCommitCases.size(); ++i) {
      QTest::newRow(testing::kCommitCases[i].name) << static_cast<int>(i);
    }
  }
  void entriesWriteAndWaitForTheEcho() {
    QFETCH(int, row);
    const testing::CommitCase& c = testing::kCommitCases[static_cast<std::size_t>(row)];
    const char* button = NameOf(c.button);
    // The values table says which cell belongs to the button, so a case has to name the button
    // alone. The button must have an entry there, as the result is used unchecked.
    const char* edit = NameOf(values::EntryForButton(c.button)->edit);
    SwitchOnWithPortOpen();
    // The DP has to be loaded before the commit, because it decides how the typed text becomes a
    // register value.
    Load(std::vector<RegisterValue>{{26, c.dp}});
    Select("ComboBox3", c.menu2Item);
    Click(button);
    QCOMPARE(TextOf(button), QStringLiteral("ENTER"));
    QVERIFY(Seen(edit));
    // Typed through the key filter.
    auto* cell = Find<QLineEdit>(edit);
    // The old text is removed by key events too. The filter stops at six characters, so leftovers
    // would use up room for the new value.
    cell->selectAll();
    QTest::keyClick(cell, Qt::Key_Backspace);
    QTest::keyClicks(cell, c.typed);
    QCOMPARE(cell->text(), QString::fromLatin1(c.typed));
    Click(button);
    QCOMPARE(TextOf(button), QStringLiteral("SET"));
    QVERIFY(!Seen(edit));
    QCOMPARE(lines->written.back(), Frame(c.frame));
    const auto writes = lines->written.size();
    window->Timer1Timer();
    QCOMPARE(lines->written.size(), writes);  // paused for the echo
    // A controller answers a single-register write by repeating the request, so the same frame
    // serves as the echo. The next tick then sends exactly one frame, as polling has resumed.
    lines->Deliver(Frame(c.frame));
    window->Timer1Timer();
    QCOMPARE(lines->written.size(), writes + 1);
  }

  // The window reads the decimal separator again when the locale changes,
  // and shows and takes values with it at once.
  void decimalSeparatorFollowsALocaleChange() {
    // Without that locale the test fails with a hint and is not skipped.
    QVERIFY2(LocaleInstalled(kCommaLocale),
             "no de_DE.UTF-8 here: ctest's test_locales makes it under LOCPATH");
    SwitchOnWithPortOpen();
    // Register 4 is shown for AL1: 255 at DP 1 reads 25.5.
    Load(std::vector<RegisterValue>{{4, 255}, {26, 1}});
    Select("ComboBox2", "AL1");
    window->Timer2Timer();
    QCOMPARE(TextOf("Memo2"), QStringLiteral("25.5"));

    ChangeLocale(kCommaLocale, QLocale(QLocale::German, QLocale::Germany));
    SendLocaleChange();
    // No Timer2Timer call comes before this: the event alone must have redrawn the cell.
    QCOMPARE(TextOf("Memo2"), QStringLiteral("25,5"));
    Click("BitBtn5");
    auto* memo1 = Find<QLineEdit>("Memo1");
    memo1->selectAll();
    QTest::keyClick(memo1, Qt::Key_Backspace);
    QTest::keyClicks(memo1, "30,5");
    QCOMPARE(memo1->text(), QStringLiteral("30,5"));
    Click("BitBtn5");
    QVERIFY(notices.empty());
    // "30,5" at DP 1 becomes 305 = 0x0131, the bytes 01 31 in the frame, so the comma was read as
    // the decimal separator.
    QCOMPARE(lines->written.back(), Frame("01 06 00 01 01 31 18 4E"));  // 305
    lines->Deliver(Frame("01 06 00 01 01 31 18 4E"));

    ChangeLocale("C", QLocale::c());
    SendLocaleChange();
    QCOMPARE(TextOf("Memo2"), QStringLiteral("25.5"));
  }

  void aRefusedValueShowsTheErrorBoxAndSendsNothing() {
    SwitchOnWithPortOpen();
    Click("BitBtn5");
    // setText passes by the key filter, so the text reaches the commit exactly as given.
    Find<QLineEdit>("Memo1")->setText(QStringLiteral("1-2"));
    Click("BitBtn5");
    QCOMPARE(notices.size(), 1U);
    QCOMPARE(notices[0].text, QStringLiteral("'1-2' is not a valid floating point value."));
    QCOMPARE(notices[0].icon, QMessageBox::Critical);
    QVERIFY(lines->written.empty());
    // The button returns to SET as after a good commit, but the cell stays in view, whereas a good
    // commit hides it.
    QCOMPARE(TextOf("BitBtn5"), QStringLiteral("SET"));
    QVERIFY(Seen("Memo1"));
  }

  void menu2CommitGoesToTheItemSelectedAtTheCommit() {
    SwitchOnWithPortOpen();
    Select("ComboBox3", "HYS2");
    Click("BitBtn2");
    Select("ComboBox3", "I1");
    QCOMPARE(TextOf("BitBtn2"), QStringLiteral("ENTER"));
    Find<QLineEdit>("Memo5")->setText(QStringLiteral("240"));
    Click("BitBtn2");
    // Register 9 is I1's and 240 is 0x00F0. The item is read at the second click, not kept as HYS2
    // from the first.
    QCOMPARE(lines->written.back(), Frame("01 06 00 09 00 F0 59 8C"));
  }

  void programCommandsWithTheSwitchOnAndOff() {
    const char* const buttons[] = {"Button1", "Button2", "Button3", "Button4", "Button5"};
    window->Session().OpenPort();
    for (const char* button : {"Button1", "Button5"}) {
      Click(button);
    }
    QVERIFY(lines->written.empty());
    // Nothing was sent, yet the value is set: 16 comes from Button5, the last one clicked.
    QCOMPARE(window->Link().PendingValue(), 16);
    Find<QCheckBox>("CheckBox2")->setChecked(true);
    // Pairs button and case by position, so kProgramCommandCases must stay in the order of the
    // buttons.
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
      const testing::ProgramCommandCase& c = testing::kProgramCommandCases[i];
      QCOMPARE(TextOf(buttons[i]), QString::fromLatin1(c.caption));
      Click(buttons[i]);
      QCOMPARE(lines->written.back(), Frame(c.frame));
      lines->Deliver(Frame(c.frame));
    }
    // One frame for each button: the two clicks made with the switch off were not sent later.
    QCOMPARE(lines->written.size(), std::size(buttons));
  }

  // Every commit and command ends in one outcome the operator reads in the
  // status line under the panel.
  void statusLineSaysHowEachWriteEnded() {
    auto* statusLine = Find<QLabel>("StatusLine");
    SwitchOnWithPortOpen();
    Load(std::vector<RegisterValue>{{26, 1}});
    Click("Button1");  // RUN
    lines->Deliver(Frame("01 06 00 30 00 01 48 05"));
    // Compares the end of the line alone, so text in front of the message does not matter.
    QVERIFY2(statusLine->text().endsWith(QStringLiteral("已写入：RUN")),
             qPrintable(statusLine->text()));

    Click("BitBtn5");
    Find<QLineEdit>("Memo1")->setText(QStringLiteral("99999"));
    Click("BitBtn5");
    // 99999 goes out as 0x270F = 9999, the most the entry sends, which at DP 1 is the 999.9 named
    // in the status line.
    QCOMPARE(lines->written.back(), Frame("01 06 00 01 27 0F 83 FE"));
    // The function byte 86 is 06 with its top bit set, Modbus's mark of an exception; the 03 after
    // it is the code the status line shows.
    lines->Deliver(Frame("01 86 03 02 61"));
    QVERIFY2(
        statusLine->text().endsWith(QStringLiteral("被拒绝：SP = 999.9，异常 03（非法数据值）")),
        qPrintable(statusLine->text()));

    Click("Button4");  // STOP, then silence past the response time
    // Four ticks of 500 ms move the fake clock on by 2 s with no answer delivered; no real time
    // passes.
    for (int tick = 0; tick < 4; ++tick) {
      window->Timer1Timer();
      lines->clock.Advance(window->Session().PollPeriod());
    }
    QVERIFY2(statusLine->text().endsWith(QStringLiteral("无应答：STOP 没有回显")),
             qPrintable(statusLine->text()));

    Find<QCheckBox>("CheckBox2")->setChecked(false);
    Click("Button5");
    QVERIFY2(statusLine->text().endsWith(QStringLiteral("未发送：END（通讯未开启）")),
             qPrintable(statusLine->text()));
  }

  void stationBoxMarksTextsThatNameNoStation_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("valid");
    // Blanks around the number and a 0x prefix are accepted, so "0x10" is station 16. The rows 1
    // and 247 are the ends of the valid range.
    for (const char* text : {"1", "247", "  12  ", "0x10"}) {
      QTest::newRow(text) << QString::fromLatin1(text) << true;
    }
    for (const char* text : {"0", "248", "255", "256", "-1", "abc", ""}) {
      // The empty text gets a row name of its own, so a failure can be told apart in the report.
      QTest::newRow(*text != 0 ? text : "empty") << QString::fromLatin1(text) << false;
    }
  }
  void stationBoxMarksTextsThatNameNoStation() {
    QFETCH(QString, station);
    QFETCH(bool, valid);
    SwitchOnWithPortOpen();
    Find<QComboBox>("ComboBox1")->setEditText(station);
    QCOMPARE(Seen("StationMark"), !valid);
    QCOMPARE(Find("ComboBox1")->toolTip().isEmpty(), valid);
    window->Timer1Timer();
    // A tick polls a valid station; with any of the invalid texts it sends nothing, though the
    // port is open and the switch on.
    QCOMPARE(lines->written.empty(), !valid);
  }

  void keyFiltersTakeNumbersUpToSixCharacters() {
    Click("BitBtn5");
    auto* memo1 = Find<QLineEdit>("Memo1");
    memo1->clear();
    // The letter and the blank are dropped, which leaves 123456 at six characters, so the 7 is
    // refused for length.
    QTest::keyClicks(memo1, "12a3456 7");
    QCOMPARE(memo1->text(), QStringLiteral("123456"));
    QTest::keyClick(memo1, Qt::Key_Return);
    QCOMPARE(memo1->text(), QStringLiteral("123456"));
    QTest::keyClick(memo1, Qt::Key_Backspace);
    QCOMPARE(memo1->text(), QStringLiteral("12345"));
    // Brings Memo1 back to six characters, which the check on Memo6 below depends on.
    QTest::keyClicks(memo1, "6");
    // Display cells are bound by the SP edit cell's length.
    auto* memo6 = Find<QLineEdit>("Memo6");
    memo6->setText(QStringLiteral("1"));
    // Memo6 holds one character, but the 2 is refused because Memo1 is full. Backspace still works
    // there.
    QTest::keyClicks(memo6, "2");
    QCOMPARE(memo6->text(), QStringLiteral("1"));
    memo6->end(false);
    QTest::keyClick(memo6, Qt::Key_Backspace);
    QCOMPARE(memo6->text(), QString());
    // PV is read-only.
    auto* memo3 = Find<QLineEdit>("Memo3");
    QTest::keyClicks(memo3, "5");
    QCOMPARE(memo3->text(), QStringLiteral("0"));
  }

  void openFailureShowsTheMessageWithItsCauseAndLeavesThePortClosed() {
    lines->nextOpenFails = {comm::OpenFailure::kNoSuchPort, QStringLiteral("/dev/ttyS3"), {}};
    // While the box is up, the panel already shows the port closed.
    QString captionUnderTheBox;
    // Starts as true, so the check below fails if the hook did not run.
    bool lampUnderTheBox = true;
    // Replaces the hook from init and looks at the panel at the moment the box would open. It
    // refers to locals of this test, so it must not be called after the test returns.
    window->showNotice = [&](const Notice& notice) {
      captionUnderTheBox = TextOf("BitBtn7");
      lampUnderTheBox = Seen("Image20");
      notices.push_back(notice);
    };
    Click("BitBtn7");
    QCOMPARE(captionUnderTheBox, QStringLiteral("打开串口"));
    QVERIFY(!lampUnderTheBox);
    QCOMPARE(notices.size(), 1U);
    QCOMPARE(notices[0].text, QStringLiteral("打开串口错误"));
    QCOMPARE(notices[0].informativeText, OpenFailureText(lines->nextOpenFails));
    QVERIFY(notices[0].informativeText.contains(QStringLiteral("/dev/ttyS3")));
    QCOMPARE(TextOf("BitBtn7"), QStringLiteral("打开串口"));
    QVERIFY(!Seen("Image20"));
    QVERIFY(Seen("Image9"));
    // One click makes one attempt; a failed open is not repeated.
    QCOMPARE(lines->opens, 1);
  }

  void noticeBoxHasTheProgramsTitleAnErrorIconAndOneOkButton() {
    const auto box = MakeNoticeBox({QMessageBox::Critical, QStringLiteral("打开串口错误"),
                                    QStringLiteral("/dev/ttyS3: no such port.")},
                                   window);
    QCOMPARE(box->windowTitle(), QApplication::applicationName());
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->buttons().size(), 1);
    QVERIFY(box->button(QMessageBox::Ok) != nullptr);
    QCOMPARE(box->informativeText(), QStringLiteral("/dev/ttyS3: no such port."));
    QCOMPARE(box->textFormat(), Qt::PlainText);  // a quoted "<b>" stays as typed
    const auto markup = MakeNoticeBox({QMessageBox::Critical, QStringLiteral("'<b>1' is not"),
                                       QStringLiteral("/dev/<i>x</i>: no such port.")},
                                      window);
    // The informative text has a label of its own, so the format of the box's main text does not
    // prove that this one is plain too.
    for (const QLabel* label : markup->findChildren<QLabel*>()) {
      if (label->text().contains(QLatin1Char('<'))) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
      }
    }
  }

  void openAndCloseTheLampAndCaption() {
    Click("BitBtn7");
    QCOMPARE(TextOf("BitBtn7"), QStringLiteral("关闭串口"));
    QVERIFY(Seen("Image20"));
    QVERIFY(lines->Open());
    Click("BitBtn7");
    QCOMPARE(TextOf("BitBtn7"), QStringLiteral("打开串口"));
    QVERIFY(!Seen("Image20"));
    QVERIFY(Seen("Image9"));
    QCOMPARE(lines->closes, 1);
  }

  void portSettingsReachTheSessionAsTyped() {
    const auto settings = [this] { return window->Session().PortSettings(); };
    auto* port = Find<QComboBox>("ComboBox4");
    port->setEditText(QStringLiteral("COM7"));
    QCOMPARE(settings().portName, QStringLiteral("COM7"));

    // What the session holds after each change of a box's text.
    auto* baud = Find<QComboBox>("ComboBox5");
    // Emptied before the slot is connected, so the clearing is not recorded as a change.
    baud->clearEditText();
    std::vector<std::int32_t> baudRates;
    // Qt runs the slots of a signal in the order they were connected, so this one reads the
    // session after those the window connected earlier.
    connect(baud, &QComboBox::currentTextChanged, this,
            [&] { baudRates.push_back(settings().line.baudRate); });
    QTest::keyClicks(baud, "19200");
    QCOMPARE(baudRates, (std::vector<std::int32_t>{1, 19, 192, 1920, 19200}));

    auto* framing = Find<QComboBox>("ComboBox6");
    std::vector<comm::Parity> parities;
    connect(framing, &QComboBox::currentTextChanged, this,
            [&] { parities.push_back(settings().line.parity); });
    framing->setCurrentText(QStringLiteral("8_E_1"));
    // The text changes, so the slot still runs and records the parity as it stands: this is the
    // second kEven in the list below.
    framing->setEditText(QStringLiteral("8_X_1"));  // no framing: changes nothing
    framing->setEditText(QStringLiteral("8_O_1"));
    framing->setEditText(QStringLiteral("8_N_2"));
    QCOMPARE(parities, (std::vector<comm::Parity>{comm::Parity::kEven, comm::Parity::kEven,
                                                  comm::Parity::kOdd, comm::Parity::kNone}));
    // The slots refer to vectors of this test, while the window and its boxes live on until
    // cleanup.
    disconnect(baud, nullptr, this, nullptr);
    disconnect(framing, nullptr, this, nullptr);

    // An open line takes a new speed at once, with the framing beside it;
    // the line made at the open had the settings as they stood.
    window->Session().OpenPort();
    QCOMPARE(lines->made.back(), (comm::PortSettings{QStringLiteral("COM7"), {19200, comm::Parity::kNone}}));
    framing->setEditText(QStringLiteral("8_E_1"));
    // Framing alone is not applied to an open line. It goes out with the next change of speed,
    // which is why the entry below holds both 4800 and even parity.
    QVERIFY(lines->applied.empty());
    baud->setEditText(QStringLiteral("4800"));
    QCOMPARE(lines->applied, (std::vector<comm::LineSettings>{{4800, comm::Parity::kEven}}));
  }

  // A network port: the far end owns the speed and framing, so their boxes
  // are greyed out; the port box's hint names the forms after the whole
  // text, or the problem of a text that is none of them.
  void aNetworkPortGreysOutSpeedAndFraming_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("hint");  // how the hint begins
    QTest::newRow("serial") << QStringLiteral("ttyUSB0") << false << QStringLiteral("ttyUSB0");
    QTest::newRow("Modbus TCP") << QStringLiteral("tcp://10.0.0.5") << true
                                << QStringLiteral("tcp://10.0.0.5\n");
    QTest::newRow("RTU over TCP") << QStringLiteral("rtu+tcp://10.0.0.5:4001") << true
                                  << QStringLiteral("rtu+tcp://10.0.0.5:4001\n");
    // An address with no host yet already counts as a network port, so the boxes grey out while it
    // is still being typed.
    QTest::newRow("being typed") << QStringLiteral("tcp://") << true
                                 << QStringLiteral("“tcp://”没有主机名");
  }
  void aNetworkPortGreysOutSpeedAndFraming() {
    QFETCH(QString, port);
    QFETCH(bool, network);
    QFETCH(QString, hint);
    auto* box = Find<QComboBox>("ComboBox4");
    box->setEditText(port);
    QCOMPARE(Find<QComboBox>("ComboBox5")->isEnabled(), !network);
    QCOMPARE(Find<QComboBox>("ComboBox6")->isEnabled(), !network);
    QVERIFY(box->toolTip().contains(QStringLiteral("tcp://主机[:端口]")));
    QVERIFY(box->toolTip().contains(QStringLiteral("rtu+tcp://主机:端口")));
    QVERIFY2(box->toolTip().startsWith(hint), qPrintable(box->toolTip()));
    // Going back to a serial name must enable the boxes again.
    box->setEditText(QStringLiteral("COM4"));
    QVERIFY(Find<QComboBox>("ComboBox5")->isEnabled());
  }

  // Polling over Modbus TCP: the requests carry MBAP headers with rising
  // transaction ids, and the answers show as over a serial line.
  void pollsOverModbusTcp() {
    // Set before the port is opened, because the line is made with the settings as they stand at
    // the open.
    Find<QComboBox>("ComboBox4")->setEditText(QStringLiteral("tcp://127.0.0.1:5020"));
    SwitchOnWithPortOpen();
    lines->written.clear();
    window->Timer1Timer();
    QCOMPARE(lines->written.size(), std::size_t{1});
    // Transaction 1, protocol 0, length 6, then station 1, function 3, start 0 and 0x14 = 20
    // registers. The length counts the six bytes after it.
    QCOMPARE(lines->written[0].toHex(' '), QByteArray("00 01 00 00 00 06 01 03 00 00 00 14"));
    std::vector<std::uint8_t> answer = testing::ReadResponse(testing::BlockValues(253));
    answer.resize(answer.size() - 2);  // no CRC: an MBAP header instead
    // The length 0x2B is 43: station, function and byte count, then 20 registers of 2 bytes each.
    // The transaction id repeats the request's 1.
    answer.insert(answer.begin(), {0x00, 0x01, 0x00, 0x00, 0x00, 0x2B});
    lines->Deliver(AsChunk(answer));
    QCOMPARE(window->Link().Image().registers[0], 253);
    QVERIFY(Seen("Image14"));
    // The connection drops: the status line says so, and it is tried again.
    lines->Current()->Vanish();
    QTRY_VERIFY(
        Find<QLabel>("StatusLine")
            ->text()
            .contains(QStringLiteral("连接已断开：tcp://127.0.0.1:5020，每 2 秒重新连接一次")));
    QVERIFY(!Seen("Image20"));
    const int opensBefore = lines->opens;
    // Moves the fake clock by the interval between looks, so the reconnect is tried without
    // waiting for it.
    lines->clock.Advance(comm::kDeviceLookInterval);
    QVERIFY(lines->opens > opensBefore);
    QTRY_VERIFY(Find<QLabel>("StatusLine")
                    ->text()
                    .contains(QStringLiteral("已重新连接：tcp://127.0.0.1:5020")));
  }

  void portListOffersTheFixedNamesAndTheFoundPorts() {
    QStringList found{QStringLiteral("/dev/ttyUSB0")};
    // The lambda holds a reference to found, so assigning a new list below changes what the next
    // refresh sees.
    PortComboBox port(
        nullptr, [&found] { return found; },
        [](const QString& path) {
          return path.endsWith(QStringLiteral("ACM0")) ? QStringLiteral("Arduino, Uno") : QString();
        });
    QSignalSpy changes(&port, &QComboBox::currentTextChanged);
    port.setEditText(QStringLiteral("ttyS1"));
    // Drops the signal from the test's own setEditText, so that the count at the end covers the
    // refreshes alone.
    changes.clear();
    port.RefreshFoundPorts();
    found = {QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyACM1")};
    port.RefreshFoundPorts();
    // Ten fixed names and the two ports found last. A refresh replaces the earlier finds; had
    // ttyUSB0 been kept, there would be 13.
    QCOMPARE(port.count(), 12);
    QCOMPARE(port.itemText(0), QStringLiteral("COM1"));
    QCOMPARE(port.itemText(9), QStringLiteral("COM10"));
    QCOMPARE(port.itemText(10), QStringLiteral("/dev/ttyACM0"));
    // The open list names the adapter; the name the box takes stays bare.
    QCOMPARE(port.itemData(10, PortComboBox::kDescriptionRole).toString(),
             QStringLiteral("Arduino, Uno"));
    QVERIFY(port.itemData(11, PortComboBox::kDescriptionRole).toString().isEmpty());
    // The typed name is in neither group, yet it survives the rebuilding of the list.
    QCOMPARE(port.currentText(), QStringLiteral("ttyS1"));
    QCOMPARE(changes.count(), 0);  // refreshing the list is no change of the port
    // The window's own port box is another object and keeps its name.
    QCOMPARE(TextOf("ComboBox4"), QStringLiteral("COM4"));
  }
};

}  // namespace
}  // namespace panel::ui

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc include has to follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(panel::ui::MainWindowTest)
#include "main_window_test.moc"
