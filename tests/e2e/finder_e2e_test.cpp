// The controller finder end to end: the real window searches the
// simulator's line, finds its controllers at their baud rate and station,
// and puts the chosen one's settings into the port panel. The simulator
// answers only at its own baud rate (a pseudo-terminal carries the speed
// the panel sets, not the parity; framings are tested without a device).

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "panel_on_sim.h"
#include "tools/finder/finder_window.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;
// A quick search tries 192 settings; nothing answering, it takes about 21 s.
constexpr int kQuickSearchMs = 60000;

class FinderEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PanelOnSim> panel;
  ui::MainWindow* window = nullptr;

  tools::FinderWindow* OpenFinderAndSearch() {
    window->findChild<QAction*>(QStringLiteral("FinderAction"))->trigger();
    auto* finder = window->findChild<tools::FinderWindow*>();
    if (finder == nullptr) {
      return nullptr;
    }
    QTest::mouseClick(finder->quickButton, Qt::LeftButton);
    return finder;
  }

  void Start(const QStringList& options) {
    panel = std::make_unique<testing::PanelOnSim>(options);
    QVERIFY(panel->Started());
    window = &panel->Window();
  }
  void OpenPortAndPoll() {
    window->OpenPortAndPoll();
    QTRY_VERIFY_WITH_TIMEOUT(window->Session().PortIsOpen() && window->CheckBox2->isChecked(),
                             kSettleMs);
  }

 private slots:
  void cleanup() { panel.reset(); }

  // A controller at 19200 bit/s, station 7; the panel polls at 9600,
  // station 1, and hears nothing. The finder finds it, polling stops for
  // the search and goes on after it, and one click sets the panel to it.
  void findsTheControllerAndUsesItsSettings() {
    Start({QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--station"),
           QStringLiteral("7")});
    OpenPortAndPoll();
    tools::FinderWindow* finder = OpenFinderAndSearch();
    QVERIFY(finder != nullptr);
    QVERIFY(finder->Searching());
    // The search has the port to itself.
    QCOMPARE(window->Session().Port(), session::PortState::kPaused);
    QTRY_VERIFY_WITH_TIMEOUT(!finder->Searching(), kQuickSearchMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->Session().PortIsOpen(), kSettleMs);  // and polling goes on
    QVERIFY(!finder->Found().empty());
    for (const tools::FoundController& found : finder->Found()) {
      QCOMPARE(found.settings.baudRate, 19200);
      QCOMPARE(found.settings.station, 7);
      QVERIFY(!found.refused);
    }
    QCOMPARE(finder->Found().front().settings.parity, comm::Parity::kNone);

    QTest::mouseClick(finder->useButton, Qt::LeftButton);
    QCOMPARE(window->ComboBox5->currentText(), QStringLiteral("19200"));
    QCOMPARE(window->ComboBox1->currentText(), QStringLiteral("7"));
    QTRY_VERIFY_WITH_TIMEOUT(window->Link().Image().Dp() == 1, kSettleMs);
    QCOMPARE(window->Link().HeaderWord(), 0x0703);  // answers from station 7
  }

  // A search closes the panel's port, so it does not start while a
  // parameter set is being read or written: the finder says why, and the
  // backup finishes on the open port. Afterwards the search starts.
  void searchWaitsForAParameterSetTask() {
    Start({});
    OpenPortAndPoll();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("set.txt"));
    auto* sets = qobject_cast<tools::ParameterSetsWindow*>(window->OpenTool("parameter_sets"));
    QVERIFY(sets != nullptr);
    QVERIFY(sets->BackUpTo(path));
    QVERIFY(sets->Task().Running());

    tools::FinderWindow* finder = OpenFinderAndSearch();
    QVERIFY(finder != nullptr);
    QVERIFY(!finder->Searching());
    QVERIFY(window->Session().PortIsOpen());
    QCOMPARE(finder->stateLabel->text(),
             QStringLiteral("参数备份、比较或恢复正在进行，结束后再查找"));
    QTRY_VERIFY_WITH_TIMEOUT(!sets->Task().Running(), kSettleMs);
    QVERIFY(QFile::exists(path));

    QTest::mouseClick(finder->quickButton, Qt::LeftButton);
    QVERIFY(finder->Searching());
    finder->CancelSearch();
    QTRY_VERIFY_WITH_TIMEOUT(!finder->Searching(), kSettleMs);
  }

  // The same from the command line, with no display at all: one line per
  // controller found.
  void findsFromTheCommandLineWithoutADisplay() {
    auto sim = std::make_unique<testing::SimProcess>(
        QStringList{QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--station"),
                    QStringLiteral("7")});
    QVERIFY(sim->Started());
    QTemporaryDir config;
    QProcess find;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    find.setProcessEnvironment(environment);
    find.start(QStringLiteral(RQ_MODBUS_PATH), {QStringLiteral("--find"), QStringLiteral("--quick"),
                                                QStringLiteral("--port"), sim->DevicePath()});
    QVERIFY(find.waitForFinished(kQuickSearchMs));
    QCOMPARE(find.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.front(), QStringLiteral("station 7, 19200 bit/s, 8_N_2"));
    for (const QString& line : lines) {
      QVERIFY2(line.startsWith(QStringLiteral("station 7, 19200 bit/s, ")), qPrintable(line));
    }

    // Nothing answers at another station: exit 4 and a reason.
    sim->Control(QStringLiteral("silent on"));
    find.start(QStringLiteral(RQ_MODBUS_PATH), {QStringLiteral("--find"), QStringLiteral("--quick"),
                                                QStringLiteral("--port"), sim->DevicePath()});
    QVERIFY(find.waitForFinished(kQuickSearchMs));
    QCOMPARE(find.exitCode(), 4);
    QVERIFY(find.readAllStandardOutput().isEmpty());
    QVERIFY(find.readAllStandardError().contains("No controller answered"));
  }

  // A bus with two controllers: both are listed.
  void findsBothControllersOfABus() {
    Start({QStringLiteral("--station"), QStringLiteral("3,5")});
    tools::FinderWindow* finder = OpenFinderAndSearch();
    QVERIFY(finder != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!finder->Searching(), kQuickSearchMs);
    QSet<int> stations;
    for (const tools::FoundController& found : finder->Found()) {
      QCOMPARE(found.settings.baudRate, 9600);
      stations.insert(found.settings.station);
    }
    QCOMPARE(stations, (QSet<int>{3, 5}));
    // It was closed before the search, and stays so.
    QCOMPARE(window->Session().Port(), session::PortState::kClosed);
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::FinderEndToEnd)
#include "finder_e2e_test.moc"
