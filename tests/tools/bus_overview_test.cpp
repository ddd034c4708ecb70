// The bus overview on the panel's session, with controllers on a fake line
// and the session's hand-turned clock: rows filled for the stations that
// answer, a silent one shown as silent, a station that falls silent greyed
// with the age of its last answer and asked less often, old values never
// shown as current while the line is not asked, the cadence on the line
// with the window open and closed (and as the window states it), a
// double-click, refused lists, and the finder's last result. And the
// table's rules on plain rows.

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "link/status_word.h"
#include "session/panel_session.h"
#include "support/fake_line.h"
#include "support/fakes.h"
#include "support/register_blocks.h"
#include "tools/bus_overview/bus_overview_window.h"

Q_DECLARE_METATYPE(panel::tools::StationState)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace panel::tools {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::uint16_t kUuulAndAl1 = (1U << 2) | (1U << 11);  // error UUUL, lamp AL1

QByteArray AsChunk(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// What station s holds: PV 200 + s and SP 300 + s, one decimal, and a
// status word of its own.
testing::Blocks BlocksOf(std::uint8_t station, std::uint16_t status) {
  return testing::BlocksWith({{link::kPvRegister, static_cast<std::uint16_t>(200 + station)},
                              {link::kSpRegister, static_cast<std::uint16_t>(300 + station)},
                              {link::kDpRegister, 1},
                              {link::kStatusRegister, status}});
}

// The colour in the middle of a lamp's picture.
QColor LampColour(const QVariant& decoration) {
  const QImage image = decoration.value<QPixmap>().toImage();
  return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// A row as the table gets it from the session.
session::OverviewRow Row(std::uint8_t blocksSeen, TimePoint answer, TimePoint failure,
                         bool backingOff = false) {
  session::OverviewRow row;
  row.station = 4;
  row.blocksSeen = blocksSeen;
  row.lastAnswerAt = answer;
  row.lastFailureAt = failure;
  row.backingOff = backingOff;
  for (const auto& [reg, value] : std::map<std::uint8_t, std::uint16_t>{
           {link::kPvRegister, 1234}, {link::kSpRegister, 500}, {link::kDpRegister, 1}}) {
    row.image.registers[reg] = value;
  }
  return row;
}

}  // namespace

class BusOverviewTest : public QObject {
  Q_OBJECT

 private:
  struct Request {
    Ms at;
    std::uint8_t station;
  };

  std::unique_ptr<testing::FakeLines> lines;
  std::unique_ptr<session::PanelSession> session;
  QPointer<BusOverviewWindow> window;
  // The controllers on the line: each answers every read at once.
  std::set<std::uint8_t> answering;
  std::map<std::uint8_t, std::uint16_t> statusOf;
  std::vector<Request> requests;
  std::size_t served = 0;
  std::vector<std::uint8_t> usedStations;  // what double-clicks asked for

  testing::ManualTimebase& Clock() { return lines->clock; }
  Ms Now() const { return lines->clock.Elapsed(); }

  void Serve() {
    while (served < lines->written.size()) {
      const QByteArray frame = lines->written[served++];
      const auto station = static_cast<std::uint8_t>(frame[0]);
      if (frame[1] != 0x03) {
        continue;
      }
      requests.push_back({Now(), station});
      if (!answering.contains(station)) {
        continue;
      }
      const std::size_t block = static_cast<std::uint8_t>(frame[3]) / testing::kBlockRegisters;
      const testing::Blocks blocks = BlocksOf(station, statusOf[station]);
      lines->Deliver(AsChunk(testing::ReadResponse(blocks.at(block), station)));
    }
  }
  // Turns the clock for `span`, the controllers answering as asked.
  void Run(Ms span) {
    const Ms until = Now() + span;
    while (Now() < until) {
      Clock().Advance(std::min(Ms(10), until - Now()));
      Serve();
    }
  }
  std::vector<Request> RequestsTo(std::uint8_t station, Ms from = 0ms) const {
    std::vector<Request> to;
    for (const Request& r : requests) {
      if (r.station == station && r.at >= from) {
        to.push_back(r);
      }
    }
    return to;
  }
  std::vector<Ms> Gaps(const std::vector<Request>& of) const {
    std::vector<Ms> gaps;
    for (std::size_t i = 1; i < of.size(); ++i) {
      gaps.push_back(of[i].at - of[i - 1].at);
    }
    return gaps;
  }
  BusOverviewWindow* Open() {
    OverviewHooks hooks;
    hooks.useStation = [this](std::uint8_t station) {
      usedStations.push_back(station);
      session->SetStation(std::to_string(station));
    };
    window = new BusOverviewWindow(*session, std::move(hooks));
    return window;
  }
  void Poll(const char* stations) {
    window->stationsEdit->setText(QString::fromLatin1(stations));
    QVERIFY(window->ApplyStations());
  }
  int RowOf(std::uint8_t station) const {
    for (int row = 0; row < window->Model().rowCount(); ++row) {
      if (window->Model().StationAt(row) == station) {
        return row;
      }
    }
    return -1;
  }
  QString Cell(std::uint8_t station, int column) const {
    return window->Model().Text(RowOf(station), column);
  }
  StationState StateOf(std::uint8_t station) const {
    return window->Model().StateAt(RowOf(station));
  }

 private slots:
  void init() {
    lines = std::make_unique<testing::FakeLines>();
    session = std::make_unique<session::PanelSession>(testing::OnThisThread(*lines));
    answering = {1, 2, 3};
    statusOf = {{3, kUuulAndAl1}};
    requests.clear();
    served = 0;
    usedStations.clear();
    session->Start();
    session->SetCommunicationOn(true);
    comm::PortSettings settings;
    settings.portName = QStringLiteral("/dev/ttyUSB0");
    session->SetPortSettings(settings);
    session->OpenPort();
    Serve();
    QVERIFY(session->PortIsOpen());
  }
  void cleanup() {
    delete window.data();
    session.reset();
    lines.reset();
  }

  // Three listed: two answer, one never does. Each answering row shows
  // PV and SP with the DP, the error code and lamps of its own status
  // word; the silent one says so and shows no value.
  void rowsFillForAnsweringStationsAndASilentOneShowsAsSuch() {
    Open();
    Poll("9,3,2");
    Run(30s);
    window->Refresh();
    const OverviewModel& model = window->Model();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.StationAt(0), std::optional<std::uint8_t>(2));  // ascending
    QCOMPARE(StateOf(2), StationState::kAnswering);
    QCOMPARE(Cell(2, OverviewModel::kPv), QStringLiteral("20.2"));
    QCOMPARE(Cell(2, OverviewModel::kSp), QStringLiteral("30.2"));
    QCOMPARE(Cell(2, OverviewModel::kError), QString());
    QCOMPARE(Cell(3, OverviewModel::kPv), QStringLiteral("20.3"));
    QCOMPARE(Cell(3, OverviewModel::kError), QStringLiteral("UUUL"));
    QVERIFY(!model.Stale(RowOf(2)));
    // The lamps: AL1 lit at station 3 alone, AT dark at both.
    const int al1 = OverviewModel::kFirstLamp + 1;
    QCOMPARE(link::kStatusLamps[1].caption, std::string_view("AL1"));
    const auto lamp = [&](std::uint8_t station, int column) {
      return LampColour(model.data(model.index(RowOf(station), column), Qt::DecorationRole));
    };
    QCOMPARE(lamp(3, al1), QColor(255, 0, 0));
    QCOMPARE(lamp(2, al1), QColor(Qt::white));
    QCOMPARE(lamp(3, OverviewModel::kFirstLamp), QColor(Qt::white));

    QVERIFY(StateOf(9) == StationState::kSilent || StateOf(9) == StationState::kBackingOff);
    QVERIFY(model.Stale(RowOf(9)));
    QCOMPARE(Cell(9, OverviewModel::kPv), QString());
    QCOMPARE(Cell(9, OverviewModel::kLastAnswer), QStringLiteral("从未"));
    QVERIFY(!lamp(9, al1).isValid());  // no status word read: no lamp drawn
    QVERIFY2(window->stateLabel->text().contains(QStringLiteral("3 个站，2 个应答")),
             qPrintable(window->stateLabel->text()));
  }

  // A station that stops answering: its last values stay, greyed, beside
  // the age of its last answer; after two unanswered reads it is asked
  // less and less often, so the panel's own station has the line nearly
  // to itself; once it answers again it is seen within the longest
  // back-off.
  void aStationThatFallsSilentIsGreyedAndAskedLessOften() {
    answering = {1, 2};
    Open();
    Poll("2");
    Run(8s);
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kAnswering);
    const QString pv = Cell(2, OverviewModel::kPv);
    QCOMPARE(pv, QStringLiteral("20.2"));

    answering.erase(2);
    const Ms silentFrom = Now();
    Run(4s);
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kSilent);
    QVERIFY(window->Model().Stale(RowOf(2)));
    QCOMPARE(Cell(2, OverviewModel::kPv), pv);  // its last value, greyed
    const QModelIndex pvCell = window->Model().index(RowOf(2), OverviewModel::kPv);
    QVERIFY(window->Model().data(pvCell, Qt::ForegroundRole).isValid());
    const QString age = Cell(2, OverviewModel::kLastAnswer);
    QVERIFY2(age.endsWith(QStringLiteral(" s 前")) && age.split(u' ')[0].toInt() >= 3,
             qPrintable(age));

    Run(8s);
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kBackingOff);
    // Backing off: over the next 20 s it is asked at most three times
    // (5 s, then 10 s apart), and the panel's station gets the other ticks.
    const Ms from = Now();
    Run(20s);
    QVERIFY(RequestsTo(2, from).size() <= 3);
    // (Without the back-off, each ask would hold the line for its 3 s late
    // window, every other second.)
    QVERIFY2(RequestsTo(1, from).size() >= 24,
             qPrintable(QString::number(RequestsTo(1, from).size())));
    QVERIFY(RequestsTo(2, silentFrom).size() >= 3);  // but it is still asked

    answering.insert(2);
    Run(35s);
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kAnswering);
    QVERIFY(!window->Model().Stale(RowOf(2)));
  }

  // While the line is not asked (the port closed, communication off), every
  // row keeps its last values greyed and the window says why.
  void oldValuesAreNeverShownAsCurrent() {
    Open();
    Poll("2");
    Run(8s);
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kAnswering);

    session->ClosePort();
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kNotAsked);
    QVERIFY(window->Model().Stale(RowOf(2)));
    QCOMPARE(Cell(2, OverviewModel::kPv), QStringLiteral("20.2"));
    QVERIFY2(window->stateLabel->text().startsWith(QStringLiteral("串口未打开：")),
             qPrintable(window->stateLabel->text()));

    session->OpenPort();
    Serve();
    session->SetCommunicationOn(false);
    window->Refresh();
    QCOMPARE(StateOf(2), StationState::kNotAsked);
    QVERIFY2(window->stateLabel->text().startsWith(QStringLiteral("通讯未开启：")),
             qPrintable(window->stateLabel->text()));
  }

  // The cadence on the line: the panel's station every tick while the
  // overview is closed or lists nothing; with two stations listed, the
  // panel's station every other tick and each listed one every second
  // other tick, as the window's hint says; closed again, the panel's
  // station every tick and no other station asked.
  void theCadenceOnTheLineIsAsTheWindowStatesIt() {
    const Ms tick = 500ms;
    Run(3s);
    for (const Ms gap : Gaps(RequestsTo(1))) {
      QCOMPARE(gap, tick);
    }

    Open();
    QVERIFY2(
        window->cadenceLabel->text().contains(QStringLiteral("每 0.5 s 读一块（三块一轮 1.5 s）")),
        qPrintable(window->cadenceLabel->text()));
    Run(3s);  // nothing listed: nothing changes
    for (const Ms gap : Gaps(RequestsTo(1))) {
      QCOMPARE(gap, tick);
    }

    Poll("2,3");
    Run(1s);
    const Ms from = Now();
    Run(12s);
    const std::vector<Ms> panel = Gaps(RequestsTo(1, from));
    const std::vector<Ms> two = Gaps(RequestsTo(2, from));
    QVERIFY(panel.size() >= 10 && two.size() >= 4);
    for (const Ms gap : panel) {
      QCOMPARE(gap, 2 * tick);
    }
    for (const Ms gap : two) {
      QCOMPARE(gap, 4 * tick);
    }
    const QString hint = window->cadenceLabel->text();
    QVERIFY2(hint.contains(QStringLiteral("面板的站号每 1 s 读一块（三块一轮 3 s）")) &&
                 hint.contains(QStringLiteral("每个站每 2 s 读一块（一轮 6 s）")) &&
                 hint.contains(QStringLiteral("恢复每 0.5 s 一块")),
             qPrintable(hint));

    delete window.data();
    QVERIFY(session->OverviewStations().empty());
    Run(1s);
    const Ms closed = Now() + 1ms;  // the ticks after this moment
    Run(5s);
    QCOMPARE(RequestsTo(2, closed).size() + RequestsTo(3, closed).size(), 0U);
    QCOMPARE(RequestsTo(1, closed).size(), 10U);
    for (const Ms gap : Gaps(RequestsTo(1, closed))) {
      QCOMPARE(gap, tick);
    }
  }

  // A double-click on a row puts its station into the panel's station
  // box; the row is then marked as the panel's.
  void aDoubleClickMakesTheStationThePanels() {
    Open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    Poll("2,3");
    Run(1s);
    window->Refresh();
    QCOMPARE(window->Model().rowCount(), 2);
    QCOMPARE(Cell(3, OverviewModel::kStation), QStringLiteral("3"));
    const QRect cell =
        window->table->visualRect(window->Model().index(RowOf(3), OverviewModel::kPv));
    QTest::mouseClick(window->table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(window->table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(usedStations, std::vector<std::uint8_t>{3});
    QCOMPARE(session->Station(), std::optional<std::uint8_t>(3));
    QCOMPARE(Cell(3, OverviewModel::kStation), QStringLiteral("3（面板）"));
    QCOMPARE(Cell(2, OverviewModel::kStation), QStringLiteral("2"));
  }

  // A list that is refused says why and leaves what is polled as it was.
  void aRefusedListLeavesThePolledStations() {
    Open();
    Poll("2-4");
    window->stationsEdit->setText(QStringLiteral("2-4,300"));
    QVERIFY(!window->ApplyStations());
    QVERIFY(!window->messageLabel->isHidden());
    QVERIFY2(window->messageLabel->text().contains(QStringLiteral("300")),
             qPrintable(window->messageLabel->text()));
    QCOMPARE(session->OverviewStations(), (std::vector<std::uint8_t>{2, 3, 4}));
    Poll("5");
    QVERIFY(window->messageLabel->isHidden());
    QCOMPARE(session->OverviewStations(), (std::vector<std::uint8_t>{5}));
  }

  // The finder's last search, as far as it applies to the line now: found
  // on this port and at its speed and framing (on a socket, at any), polled
  // as the window opens.
  void theFindersLastResultOnThisLine_data() {
    QTest::addColumn<QString>("linePort");
    QTest::addColumn<QString>("searchedPort");
    QTest::addColumn<std::vector<std::uint8_t>>("polled");
    QTest::addColumn<QString>("listText");
    QTest::addColumn<bool>("buttonEnabled");
    const QString serial = QStringLiteral("/dev/ttyUSB0");
    const QString socket = QStringLiteral("tcp://127.0.0.1:1502");
    QTest::newRow("this serial line")
        << serial << serial << std::vector<std::uint8_t>{5, 6, 7} << QStringLiteral("5-7") << true;
    QTest::newRow("another port") << serial << QStringLiteral("/dev/ttyUSB1")
                                  << std::vector<std::uint8_t>{} << QString() << false;
    QTest::newRow("behind a socket") << socket << socket << std::vector<std::uint8_t>{5, 6, 7, 9}
                                     << QStringLiteral("5-7,9") << true;
  }
  void theFindersLastResultOnThisLine() {
    QFETCH(QString, linePort);
    QFETCH(QString, searchedPort);
    QFETCH(std::vector<std::uint8_t>, polled);
    QFETCH(QString, listText);
    QFETCH(bool, buttonEnabled);
    comm::PortSettings settings = session->PortSettings();
    settings.portName = linePort;
    session->SetPortSettings(settings);
    const comm::LineSettings here = settings.line;
    const comm::LineSettings faster{19200, comm::Parity::kEven};
    session->SetLastFound(
        {searchedPort, {{7, here}, {5, here}, {9, faster}, {6, here}, {5, here}}});
    Open();
    QCOMPARE(session->OverviewStations(), polled);
    QCOMPARE(window->stationsEdit->text(), listText);
    QCOMPARE(window->foundButton->isEnabled(), buttonEnabled);
    if (polled.size() == 3) {
      // The one found at another speed is left out, and that is said.
      QVERIFY2(window->messageLabel->text().contains(QStringLiteral("另有 1 个站")),
               qPrintable(window->messageLabel->text()));
    }
  }

  // The table's rules on a plain row: what state it is in, whether its
  // values are old, and which values are known from the blocks read.
  void aRowsStateAndValues_data() {
    QTest::addColumn<bool>("asking");
    QTest::addColumn<int>("answerAt");   // s; 0: never
    QTest::addColumn<int>("failureAt");  // s; 0: never
    QTest::addColumn<bool>("backingOff");
    QTest::addColumn<int>("blocksSeen");
    QTest::addColumn<StationState>("state");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("pv");
    QTest::addColumn<QString>("age");
    QTest::newRow("listed, not asked yet") << true << 0 << 0 << false << 0 << StationState::kWaiting
                                           << true << QString() << QStringLiteral("从未");
    QTest::newRow("answering, DP read")
        << true << 9 << 0 << false << 0b011 << StationState::kAnswering << false
        << QStringLiteral("123.4") << QStringLiteral("1 s 前");
    QTest::newRow("answering, no DP yet")
        << true << 9 << 0 << false << 0b001 << StationState::kAnswering << false << QString()
        << QStringLiteral("1 s 前");
    QTest::newRow("answering again after a failure")
        << true << 9 << 5 << false << 0b111 << StationState::kAnswering << false
        << QStringLiteral("123.4") << QStringLiteral("1 s 前");
    QTest::newRow("silent after answering")
        << true << 2 << 8 << false << 0b111 << StationState::kSilent << true
        << QStringLiteral("123.4") << QStringLiteral("8 s 前");
    QTest::newRow("backing off") << true << 2 << 8 << true << 0b111 << StationState::kBackingOff
                                 << true << QStringLiteral("123.4") << QStringLiteral("8 s 前");
    QTest::newRow("never answered") << true << 0 << 8 << false << 0 << StationState::kSilent << true
                                    << QString() << QStringLiteral("从未");
    QTest::newRow("line not asked") << false << 9 << 0 << false << 0b111 << StationState::kNotAsked
                                    << true << QStringLiteral("123.4") << QStringLiteral("1 s 前");
  }
  void aRowsStateAndValues() {
    QFETCH(bool, asking);
    QFETCH(int, answerAt);
    QFETCH(int, failureAt);
    QFETCH(bool, backingOff);
    QFETCH(int, blocksSeen);
    QFETCH(StationState, state);
    QFETCH(bool, stale);
    QFETCH(QString, pv);
    QFETCH(QString, age);
    const auto at = [](int s) {
      return s == 0 ? TimePoint{} : TimePoint{} + std::chrono::seconds(s);
    };
    OverviewModel model;
    model.Show(
        {Row(static_cast<std::uint8_t>(blocksSeen), at(answerAt), at(failureAt), backingOff)},
        std::nullopt, at(10) + 400ms, asking);
    QCOMPARE(model.StateAt(0), state);
    QCOMPARE(model.Stale(0), stale);
    QCOMPARE(model.Text(0, OverviewModel::kPv), pv);
    QCOMPARE(model.Text(0, OverviewModel::kLastAnswer), age);
    // Old values are drawn grey; current ones in the table's own colour.
    QCOMPARE(model.data(model.index(0, OverviewModel::kPv), Qt::ForegroundRole).isValid(), stale);
  }
};

}  // namespace panel::tools

QTEST_MAIN(panel::tools::BusOverviewTest)
#include "bus_overview_test.moc"
