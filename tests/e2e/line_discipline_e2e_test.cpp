// One transaction at a time on the line, end to end: the real window and
// its line against the simulator with noise, a flood, late answers,
// quick clicks, exception replies, another station's replies and station
// texts that name no station. Each case asserts what went over the line
// (the simulator's frame log) and what the window showed.

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "link/request_frames.h"
#include "own_memory.h"
#include "panel_on_sim.h"
#include "sent_values.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green
constexpr int kLoadMarginMs = 500;
// Requests the tick sends in 10 s while the controller answers, or the line
// brings noise: one per tick, two ticks of slack.
constexpr int kCadenceWindowMs = 10000;
constexpr int kMinRequestsPerWindow = 18;
// A click is handled (and drawn) within this long, whatever the line does.
constexpr int kClickLatencyMs = 500;
// Good answers are decoded again this soon after noise stops.
constexpr int kNoiseRecoveryMs = 1500;
// After a flood: polling back, the window closed when asked, memory back.
constexpr int kFloodMs = 30000;
constexpr int kFloodRecoveryMs = 2000;
constexpr int kCloseMs = 1000;
constexpr qint64 kRssSlackKiB = 2 * 1000;  // 2 MB
// A silent controller is asked again after the late window (3 s).
constexpr int kSilentRecoveryBoundMs = 3000 + 500 + 300;

class LineDisciplineEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PanelOnSim> panel;
  testing::SimProcess* sim = nullptr;
  ui::MainWindow* window = nullptr;
  std::vector<testing::Registers> snapshots;
  std::vector<link::LinkEvent> events;
  QElapsedTimer clock;
  qint64 lastDecodeMs = -1;

  bool Control(const QString& line) { return sim->Control(line); }
  std::size_t Events(link::LinkEventKind kind, std::size_t from = 0) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin() + static_cast<long>(from), events.end(),
                      [kind](const link::LinkEvent& event) { return event.kind == kind; }));
  }
  int Requests(const char* prefix) {
    const QStringList frames = sim->ReceivedFrames();
    return static_cast<int>(std::count_if(frames.begin(), frames.end(), [prefix](const QString& f) {
      return f.startsWith(QLatin1String(prefix));
    }));
  }
  int ReadRequests() { return Requests("01 03"); }
  QString StatusLine() const {
    return window->findChild<QLabel*>(QStringLiteral("StatusLine"))->text();
  }

  qint64 MsToNextDecode() {
    const qint64 from = clock.elapsed();
    if (!QTest::qWaitFor([&] { return lastDecodeMs > from; }, kSettleMs)) {
      return -1;
    }
    return lastDecodeMs - from;
  }
  void VerifyPollingBackWithin(qint64 boundMs) {
    const qint64 took = MsToNextDecode();
    qInfo("polling back %lld ms after the fault cleared", static_cast<long long>(took));
    QVERIFY(took >= 0);
    QVERIFY2(took <= boundMs + kLoadMarginMs, qPrintable(QString::number(took)));
  }

  // Runs the event loop for `ms`, posting a zero-time timer every 50 ms and
  // returning the longest it waited: how long a click would have waited.
  qint64 LongestEventWait(int ms) {
    qint64 longest = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < ms) {
      QElapsedTimer posted;
      posted.start();
      bool fired = false;
      QTimer::singleShot(0, this, [&] {
        fired = true;
        longest = std::max(longest, posted.elapsed());
      });
      QTest::qWait(50);
      if (!QTest::qWaitFor([&] { return fired; }, kSettleMs)) {
        return -1;
      }
    }
    return longest;
  }

  void EnterSp(const QString& value) {
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    window->Memo1->setText(value);
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
  }

 private slots:
  void init() {
    panel = std::make_unique<testing::PanelOnSim>(
        QStringList{QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(panel->Started());
    sim = &panel->Sim();
    window = &panel->Window();
    window->showNotice = [](const ui::Notice& notice) {
      QFAIL(qPrintable(QStringLiteral("unexpected notice: ") + notice.text));
    };
    snapshots.clear();
    events.clear();
    lastDecodeMs = -1;
    clock.start();
    connect(&window->Session(), &session::PanelSession::LineActivity, this,
            [this](const session::LineRecord& record) {
              events.push_back(record.event);
              snapshots.push_back(window->Link().Image().registers);
              if (record.event.kind == link::LinkEventKind::kAnswer) {
                lastDecodeMs = clock.elapsed();
              }
            });
    QVERIFY(panel->OpenAndPoll(kSettleMs));
    QTRY_VERIFY_WITH_TIMEOUT(window->Link().Image().Dp() == 1, kSettleMs);
  }

  void cleanup() {
    if (sim != nullptr) {
      const QString wrong = testing::FirstWordFromAnotherBlock(*sim, snapshots);
      QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    panel.reset();
    sim = nullptr;
    window = nullptr;
  }

  // Noise on the line: the ticks keep their pace, clicks are handled at
  // once, and good answers come back soon after the noise stops.
  void noiseKeepsTheCadence_data() {
    QTest::addColumn<int>("periodMs");
    QTest::newRow("every 80 ms") << 80;
    QTest::newRow("every 120 ms") << 120;
    QTest::newRow("every 150 ms") << 150;
  }
  void noiseKeepsTheCadence() {
    QFETCH(int, periodMs);
    QVERIFY(Control(QStringLiteral("noise-ms %1").arg(periodMs)));
    QTest::qWait(1000);  // the noise has set in
    const int before = ReadRequests();
    const qint64 longest = LongestEventWait(kCadenceWindowMs);
    const int asked = ReadRequests() - before;
    qInfo("%d read requests in 10 s; a click waited at most %lld ms", asked,
          static_cast<long long>(longest));
    QVERIFY2(asked >= kMinRequestsPerWindow, qPrintable(QString::number(asked)));
    QVERIFY(longest >= 0);
    QVERIFY2(longest <= kClickLatencyMs, qPrintable(QString::number(longest)));
    QVERIFY(Control(QStringLiteral("noise-ms 0")));
    VerifyPollingBackWithin(kNoiseRecoveryMs);
  }

  // Random bytes at full speed for 30 s: the window stays responsive and
  // closes when asked, memory stays bounded, and polling comes back.
  void aFloodIsSurvived() {
    QTest::qWait(2000);
    const qint64 rssBefore = testing::OwnRssKiB();
    QVERIFY(Control(QStringLiteral("flood on")));
    QTest::qWait(kFloodMs / 2);
    QElapsedTimer closing;
    closing.start();
    QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kSettleMs);
    const qint64 closedAfter = closing.elapsed();
    const qint64 longest = LongestEventWait(kFloodMs / 2);
    QVERIFY(Control(QStringLiteral("flood off")));
    window->show();
    VerifyPollingBackWithin(kFloodRecoveryMs);
    QTest::qWait(2000);
    const qint64 rssAfter = testing::OwnRssKiB();
    qInfo(
        "window closed %lld ms after it was asked; events waited at most %lld ms; "
        "RSS %lld -> %lld KiB",
        static_cast<long long>(closedAfter), static_cast<long long>(longest),
        static_cast<long long>(rssBefore), static_cast<long long>(rssAfter));
    QVERIFY2(closedAfter <= kCloseMs, qPrintable(QString::number(closedAfter)));
    QVERIFY2(longest >= 0 && longest <= kCloseMs, qPrintable(QString::number(longest)));
    QVERIFY(Events(link::LinkEventKind::kHandOffDropped) > 0 ||
            Events(link::LinkEventKind::kCheckFailed) > 0);
    if (!testing::kRssTellsWhatIsKept) {
      qInfo("RSS not compared: the address sanitizer keeps freed memory in quarantine");
    } else {
      QVERIFY2(rssAfter - rssBefore <= kRssSlackKiB,
               qPrintable(QStringLiteral("%1 -> %2 KiB").arg(rssBefore).arg(rssAfter)));
    }
  }

  // Answers that come late are decoded as their own block while they come
  // within the response time, dropped as late after it, and never filed
  // under another block (cleanup() checks every image the window held).
  // SET then ENTER writes back what the controller holds.
  void lateAnswers_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("0.42 s") << 420 << true;
    QTest::newRow("0.6 s") << 600 << true;
    QTest::newRow("1.1 s") << 1100 << true;
    QTest::newRow("2.5 s") << 2500 << false;
  }
  void lateAnswers() {
    QFETCH(int, delayMs);
    QFETCH(bool, decoded);
    QVERIFY(Control(QStringLiteral("set 8 1234")));  // P1, shown in menu 2
    QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[8], 1234, kSettleMs);
    QVERIFY(Control(QStringLiteral("delay-ms %1").arg(delayMs)));
    QTest::qWait(2 * delayMs + 1000);  // what was on its way has come
    const std::size_t mark = events.size();
    QVERIFY(Control(QStringLiteral("set 8 4321")));
    if (decoded) {
      QTRY_VERIFY_WITH_TIMEOUT(Events(link::LinkEventKind::kAnswer, mark) >= 4, kSettleMs * 2);
      QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[8], 4321, kSettleMs);
      window->Timer2Timer();
      QCOMPARE(window->Memo6->text(), QStringLiteral("4321"));
      QTest::mouseClick(window->BitBtn2, Qt::LeftButton);
      QTest::mouseClick(window->BitBtn2, Qt::LeftButton);
      const link::RequestFrame write = link::BuildWriteRequest(1, 8, 4321);
      const QString hex =
          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(write.data()),
                                         static_cast<qsizetype>(write.size()))
                                  .toHex(' ')
                                  .toUpper());
      QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedFrames().contains(hex), kSettleMs);
      QTRY_VERIFY_WITH_TIMEOUT(StatusLine().endsWith(QStringLiteral("已写入：P1 = 4321")),
                               kSettleMs);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(Events(link::LinkEventKind::kLateAnswer, mark) >= 2, kSettleMs * 2);
      QCOMPARE(Events(link::LinkEventKind::kAnswer, mark), 0U);
      QCOMPARE(window->Link().Image().registers[8], 1234);
      QVERIFY(!window->Image14->isVisible());
    }
    QVERIFY(Control(QStringLiteral("delay-ms 0")));
    VerifyPollingBackWithin(kSilentRecoveryBoundMs);
  }

  // RUN and STOP clicked 30 times at random moments while polling: each
  // write waits its turn, nothing is joined on the line, and each one ends
  // written.
  void quickClicksWaitTheirTurn() {
    constexpr int kClicks = 30;
    const int writesBefore = Requests("01 06");
    const std::size_t mark = events.size();
    QRandomGenerator random(7);
    for (int i = 0; i < kClicks; ++i) {
      QTest::qWait(static_cast<int>(random.bounded(400)));
      QTest::mouseClick(i % 2 == 0 ? window->Button1 : window->Button4, Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(Events(link::LinkEventKind::kEcho, mark) == kClicks, kSettleMs * 2);
    QCOMPARE(Requests("01 06") - writesBefore, kClicks);
    // Every frame the controller got was one whole request, and each was
    // answered before the next came.
    QString previous;
    for (const QString& line : sim->AllFrames()) {
      if (line.startsWith(QStringLiteral("rx"))) {
        QCOMPARE(line.size(), 3 + 8 * 3 - 1);
        QVERIFY2(!previous.startsWith(QStringLiteral("rx")), qPrintable(line));
      }
      previous = line;
    }
    QVERIFY(StatusLine().contains(QStringLiteral("已写入：")));
  }

  void anExceptionReplyToAWriteIsShownAsRefused() {
    QVERIFY(Control(QStringLiteral("exception-write 2")));
    EnterSp(QStringLiteral("55.5"));
    QTRY_VERIFY_WITH_TIMEOUT(
        StatusLine().endsWith(QStringLiteral("被拒绝：SP = 55.5，异常 02（非法数据地址）")),
        kSettleMs);
    QVERIFY(Control(QStringLiteral("exception-write 0")));
    QVERIFY(window->Link().Image().registers[1] != 555);
  }

  void anotherStationsReplyIsNotDecoded() {
    QVERIFY(Control(QStringLiteral("set 8 999")));
    QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[8], 999, kSettleMs);
    QVERIFY(Control(QStringLiteral("foreign-station 7")));
    QVERIFY(Control(QStringLiteral("set 8 777")));
    const std::size_t mark = events.size();
    QTRY_VERIFY_WITH_TIMEOUT(Events(link::LinkEventKind::kCheckFailed, mark) >= 4, kSettleMs);
    QCOMPARE(Events(link::LinkEventKind::kAnswer, mark), 0U);
    QCOMPARE(window->Link().Image().registers[8], 999);
    QVERIFY(!window->Image14->isVisible());
    QVERIFY(Control(QStringLiteral("foreign-station 0")));
    VerifyPollingBackWithin(2000);
    QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[8], 777, kSettleMs);
  }

  // A station text that names no station from 1 to 247 sends nothing at
  // all, and the station box says why.
  void stationTextsThatNameNoStationSendNothing_data() {
    QTest::addColumn<QString>("station");
    for (const char* text : {"0", "248", "255", "256", "-1", "abc", ""}) {
      QTest::newRow(*text != 0 ? text : "empty") << QString::fromLatin1(text);
    }
  }
  void stationTextsThatNameNoStationSendNothing() {
    QFETCH(QString, station);
    window->ComboBox1->setEditText(station);
    QTest::qWait(1000);  // what was on the line has been answered
    const int before = sim->ReceivedFrames().size();
    QTest::mouseClick(window->Button1, Qt::LeftButton);  // RUN: not sent either
    QTest::qWait(1500);
    QCOMPARE(sim->ReceivedFrames().size(), before);
    QVERIFY(!window->Image14->isVisible());
    QVERIFY(!window->ComboBox1->toolTip().isEmpty());
    QVERIFY(window->findChild<QWidget*>(QStringLiteral("StationMark"))->isVisible());
    QVERIFY(StatusLine().endsWith(QStringLiteral("未发送：RUN（站号无效，应为 1–247）")));
    window->ComboBox1->setEditText(QStringLiteral("1"));
    VerifyPollingBackWithin(2000);
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::LineDisciplineEndToEnd)
#include "line_discipline_e2e_test.moc"
