// The bus overview end to end: the real window and serial component on
// the simulator answering stations 1, 2 and 3 of one pseudo-terminal. The
// rows of the answering stations fill with what the panel itself reads
// (one controller answers at all three), a configured station that is not
// on the line shows as not answering and is asked on the wire all the
// same, a double-click makes a station the panel's, and closing the
// overview gives the panel's station the line to itself at its 500 ms
// tick.

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <algorithm>

#include "panel_on_sim.h"
#include "tools/bus_overview/bus_overview_window.h"
#include "ui/main_window.h"

namespace panel {
namespace {

using tools::BusOverviewWindow;
using tools::OverviewModel;
using tools::StationState;

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green
// Four stations listed: each one's three blocks take 12 s at one turn a
// second, and the absent one holds the line for its late window twice.
constexpr int kRowsMs = 60000;

class BusOverviewEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PanelOnSim> panel;
  ui::MainWindow* window = nullptr;
  QPointer<BusOverviewWindow> overview;

  int RowOf(std::uint8_t station) const {
    for (int row = 0; row < overview->Model().rowCount(); ++row) {
      if (overview->Model().StationAt(row) == station) {
        return row;
      }
    }
    return -1;
  }
  QString Cell(std::uint8_t station, int column) const {
    const int row = RowOf(station);
    return row < 0 ? QString() : overview->Model().Text(row, column);
  }
  bool Answering(std::uint8_t station) const {
    const int row = RowOf(station);
    return row >= 0 && overview->Model().StateAt(row) == StationState::kAnswering &&
           !Cell(station, OverviewModel::kPv).isEmpty() &&
           !Cell(station, OverviewModel::kSp).isEmpty();
  }
  void Poll(const char* stations) {
    overview->stationsEdit->setText(QString::fromLatin1(stations));
    QVERIFY(overview->ApplyStations());
  }

 private slots:
  void init() {
    panel = std::make_unique<testing::PanelOnSim>(
        QStringList{QStringLiteral("--station"), QStringLiteral("1,2,3")});
    QVERIFY(panel->Started());
    window = &panel->Window();
    QVERIFY(panel->OpenAndPoll(kSettleMs));
    window->findChild<QAction*>(QStringLiteral("BusOverviewAction"))->trigger();
    overview = window->findChild<BusOverviewWindow*>();
    QVERIFY(overview != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(overview.data()));
  }
  void cleanup() { panel.reset(); }

  // Stations 2 and 3 answer: their rows fill with the SP the panel shows
  // (one controller behind all three stations). Station 7 is asked on the
  // wire, never answers, and its row says so with no value.
  void answeringRowsFillAndAnAbsentStationShowsAsNotAnswering() {
    Poll("2,3,7");
    QTRY_VERIFY_WITH_TIMEOUT(Answering(2) && Answering(3), kRowsMs);
    QTRY_VERIFY_WITH_TIMEOUT(overview->Model().StateAt(RowOf(7)) == StationState::kSilent ||
                                 overview->Model().StateAt(RowOf(7)) == StationState::kBackingOff,
                             kRowsMs);
    QCOMPARE(Cell(2, OverviewModel::kSp), window->Memo7->text());
    QCOMPARE(Cell(3, OverviewModel::kSp), window->Memo7->text());
    QCOMPARE(Cell(7, OverviewModel::kPv), QString());
    QCOMPARE(Cell(7, OverviewModel::kLastAnswer), QStringLiteral("从未"));
    QVERIFY(overview->Model().Stale(RowOf(7)));

    const QStringList asked = panel->Sim().ReceivedFrames();
    const QStringList answered = panel->Sim().SentFrames();
    for (const char* station : {"02 03 ", "03 03 ", "07 03 "}) {
      QVERIFY2(std::any_of(asked.begin(), asked.end(),
                           [station](const QString& f) { return f.startsWith(station); }),
               station);
    }
    QVERIFY(std::none_of(answered.begin(), answered.end(),
                         [](const QString& f) { return f.startsWith(QStringLiteral("07 ")); }));
  }

  // A double-click on station 3's row puts 3 into the panel's station
  // box, and the panel's own link decodes station 3's answers from then on.
  void aDoubleClickMakesTheStationThePanels() {
    Poll("2,3");
    QTRY_VERIFY_WITH_TIMEOUT(Answering(3), kRowsMs);
    int panelAnswersFrom3 = 0;
    connect(&window->Session(), &session::PanelSession::LineActivity, this,
            [&panelAnswersFrom3](const session::LineRecord& record) {
              if (record.event.kind == link::LinkEventKind::kAnswer && record.event.station == 3) {
                ++panelAnswersFrom3;
              }
            });
    const QRect cell =
        overview->table->visualRect(overview->Model().index(RowOf(3), OverviewModel::kPv));
    QTest::mouseClick(overview->table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(overview->table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(window->ComboBox1->currentText(), QStringLiteral("3"));
    QCOMPARE(window->Session().Station(), std::optional<std::uint8_t>(3));
    QTRY_VERIFY_WITH_TIMEOUT(panelAnswersFrom3 >= 3, kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(Cell(3, OverviewModel::kStation), QStringLiteral("3（面板）"),
                              kSettleMs);
  }

  // Closed, the overview takes its stations off the line: from then on the
  // simulator is asked for station 1 alone, a block each 500 ms tick.
  void closingTheOverviewGivesThePanelItsCadenceBack() {
    Poll("2,3");
    QTRY_VERIFY_WITH_TIMEOUT(Answering(2) && Answering(3), kRowsMs);
    overview->close();
    QTRY_VERIFY(overview.isNull());
    QVERIFY(window->Session().OverviewStations().empty());
    // A request already on the line is let through.
    QTest::qWait(1500);
    const qsizetype before = panel->Sim().ReceivedFrames().size();
    QTest::qWait(6000);
    const auto timed = panel->Sim().TimedReceivedFrames();
    QVERIFY(static_cast<qsizetype>(timed.size()) > before);
    std::vector<double> gaps;
    for (auto i = static_cast<std::size_t>(before); i < timed.size(); ++i) {
      QVERIFY2(timed[i].second.startsWith(QStringLiteral("01 03 ")), qPrintable(timed[i].second));
      if (i > static_cast<std::size_t>(before)) {
        gaps.push_back(timed[i].first - timed[i - 1].first);
      }
    }
    // Twelve ticks in 6 s; a busy machine may lose some, never add any.
    QVERIFY2(gaps.size() >= 6, qPrintable(QString::number(gaps.size())));
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    QVERIFY2(median > 0.4 && median < 0.65, qPrintable(QString::number(median)));
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::BusOverviewEndToEnd)
#include "bus_overview_e2e_test.moc"
