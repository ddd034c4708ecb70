// The controller finder end to end: the real window searches the
// simulator's line, finds its controllers at their baud rate and station,
// and puts the chosen one's settings into the port panel; the bus overview
// lists what it found. The simulator answers only at its own baud rate (a
// pseudo-terminal carries the speed the panel sets, not the parity;
// framings are tested without a device).

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "panel_on_sim.h"
#include "tools/bus_overview/bus_overview_window.h"
#include "tools/finder/finder_window.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;
// A quick search tries 192 settings; nothing answering, it takes about 21 s.
constexpr int kQuickSearchMs = 60000;
// With nothing answering a quick search goes on with the slow pass: on a
// pseudo-terminal, which cannot tell framings apart, 64 settings of up to
// a second each.
constexpr int kNothingAnsweringMs = 180000;

// Runs `RQ_Modbus --find --quick --port PORT` with no display.
struct FindRun {
  explicit FindRun(const QString& port) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    find.setProcessEnvironment(environment);
    find.start(QStringLiteral(RQ_MODBUS_PATH), {QStringLiteral("--find"), QStringLiteral("--quick"),
                                                QStringLiteral("--port"), port});
  }
  ~FindRun() {
    if (find.state() != QProcess::NotRunning) {
      find.kill();
      find.waitForFinished();
    }
  }
  QStringList Lines() {
    return QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  }
  QTemporaryDir config;
  QProcess find;
};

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

    // Nothing answers at another station: the slow pass, then exit 4 and a
    // reason.
    sim->Control(QStringLiteral("silent on"));
    find.start(QStringLiteral(RQ_MODBUS_PATH), {QStringLiteral("--find"), QStringLiteral("--quick"),
                                                QStringLiteral("--port"), sim->DevicePath()});
    QVERIFY(find.waitForFinished(kNothingAnsweringMs));
    QCOMPARE(find.exitCode(), 4);
    QVERIFY(find.readAllStandardOutput().isEmpty());
    const QByteArray said = find.readAllStandardError();
    QVERIFY(said.contains("Nothing answered; a slow pass"));
    QVERIFY(said.contains("No controller answered"));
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
    // The bus overview lists what the search found, as it opens.
    window->findChild<QAction*>(QStringLiteral("BusOverviewAction"))->trigger();
    auto* overview = window->findChild<tools::BusOverviewWindow*>();
    QVERIFY(overview != nullptr);
    QCOMPARE(overview->stationsEdit->text(), QStringLiteral("3,5"));
    QCOMPARE(window->Session().OverviewStations(), (std::vector<std::uint8_t>{3, 5}));
  }

  // A controller that answers after the probe's wait (about 110 ms at 9600
  // bit/s) is found at its own settings, once, never at the settings of the
  // probe during which its answer came.
  void findsASlowController_data() {
    QTest::addColumn<QString>("delay");
    QTest::newRow("120 ms") << QStringLiteral("120");
    QTest::newRow("400 ms") << QStringLiteral("400");
  }
  void findsASlowController() {
    QFETCH(QString, delay);
    testing::SimProcess sim(
        {QStringLiteral("--station"), QStringLiteral("5"), QStringLiteral("--delay-ms"), delay});
    QVERIFY(sim.Started());
    FindRun run(sim.DevicePath());
    QVERIFY(run.find.waitForFinished(kNothingAnsweringMs));
    QCOMPARE(run.find.exitCode(), 0);
    QCOMPARE(run.Lines(), QStringList{QStringLiteral("station 5, 9600 bit/s, 8_N_2")});
  }

  // The device vanishing during a search ends it at once: "port
  // unavailable", exit 3; in the window, the finder says so too.
  void aVanishedDeviceEndsTheSearch() {
    auto sim = std::make_unique<testing::SimProcess>(QStringList{QStringLiteral("--silent")});
    QVERIFY(sim->Started());
    FindRun run(sim->DevicePath());
    QVERIFY(run.find.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += run.find.readAllStandardError()).contains("10 %"), kSettleMs);
    QElapsedTimer sinceGone;
    sinceGone.start();
    sim->Stop();
    QVERIFY(run.find.waitForFinished(kSettleMs));
    qInfo("--find ended %lld ms after the device vanished", sinceGone.elapsed());
    QCOMPARE(run.find.exitCode(), 3);
    QVERIFY((said + run.find.readAllStandardError()).contains("port unavailable"));
    QVERIFY(run.Lines().isEmpty());

    QVERIFY(sim->Restart());
    Start({QStringLiteral("--silent")});
    tools::FinderWindow* finder = OpenFinderAndSearch();
    QVERIFY(finder != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(finder->progress->value() > 10, kSettleMs);
    panel->Sim().Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!finder->Searching(), kSettleMs);
    QVERIFY2(finder->stateLabel->text().startsWith(QStringLiteral("串口不可用")),
             qPrintable(finder->stateLabel->text()));
  }

  // Behind a socket the finder asks the stations alone and lists every
  // unit that answers, in the window and from the command line.
  void findsBothUnitsBehindASocket_data() {
    QTest::addColumn<int>("transport");
    QTest::newRow("Modbus TCP") << static_cast<int>(testing::Transport::kModbusTcp);
    QTest::newRow("RTU over TCP") << static_cast<int>(testing::Transport::kRtuOverTcp);
  }
  void findsBothUnitsBehindASocket() {
    QFETCH(int, transport);
    panel = std::make_unique<testing::PanelOnSim>(
        QStringList{QStringLiteral("--station"), QStringLiteral("3,5")},
        static_cast<testing::Transport>(transport));
    QVERIFY(panel->Started());
    window = &panel->Window();
    tools::FinderWindow* finder = OpenFinderAndSearch();
    QVERIFY(finder != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!finder->Searching(), kQuickSearchMs);
    QSet<int> stations;
    for (const tools::FoundController& found : finder->Found()) {
      stations.insert(found.settings.station);
    }
    QCOMPARE(stations, (QSet<int>{3, 5}));
    QCOMPARE(finder->table->rowCount(), 2);
    QCOMPARE(finder->table->item(0, 1)->text(), QStringLiteral("—"));  // no rate behind a socket

    FindRun run(panel->PortText());
    QVERIFY(run.find.waitForFinished(kQuickSearchMs));
    QCOMPARE(run.find.exitCode(), 0);
    QCOMPARE(run.Lines(), (QStringList{QStringLiteral("station 3"), QStringLiteral("station 5")}));
  }

  // A Modbus TCP gateway answers for the devices it cannot reach with
  // exception 0A or 0B: those stations are no controllers. With nothing
  // behind it the search finds none, says what the gateway answered and
  // exits 4; a controller behind it is listed alone.
  void aGatewaysNoDeviceAnswersAreNoControllers_data() {
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("0B, nothing behind it")
        << QStringLiteral("200") << QStringLiteral("11") << QStringList{};
    QTest::newRow("0A, station 5 behind it")
        << QStringLiteral("5") << QStringLiteral("10") << QStringList{QStringLiteral("station 5")};
  }
  void aGatewaysNoDeviceAnswersAreNoControllers() {
    QFETCH(QString, stations);
    QFETCH(QString, code);
    QFETCH(QStringList, listed);
    testing::SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("0"),
                             QStringLiteral("--station"), stations,
                             QStringLiteral("--absent-exception"), code});
    QVERIFY(sim.Started());
    FindRun run(sim.ModbusTcpAddress());
    QVERIFY(run.find.waitForFinished(kQuickSearchMs));
    QCOMPARE(run.Lines(), listed);
    QCOMPARE(run.find.exitCode(), listed.isEmpty() ? 4 : 0);
    const QString said = QString::fromUtf8(run.find.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("exception %1 (gateway")
                               .arg(code.toInt(), 2, 16, QLatin1Char('0'))),
             qPrintable(said));
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::FinderEndToEnd)
#include "finder_e2e_test.moc"
