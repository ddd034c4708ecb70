// Faults on the line, end to end: the real window and serial component
// against the simulator over a pseudo-terminal. Every case checks that the
// panel neither crashes nor hangs, that it polls again soon after the fault
// clears, and that no register in its image ever held a value the simulator
// did not send. The cases wait for what they look for (a lamp, a count of
// requests or chunks), not for fixed times.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "link/modbus_crc.h"
#include "panel_on_sim.h"
#include "sent_values.h"
#include "ui/main_window.h"

namespace panel {
namespace {

using namespace std::chrono_literals;

// Polling is back when an answer has been decoded within this long of the
// fault clearing (two ticks and the answer's way to the screen fit in it).
constexpr int kRecoveryBoundMs = 2000;
// After a read that got no answer the line is held 3 s from the request, so
// a late answer is never filed under the next block; a controller that
// comes back from silence is asked again at the first tick after that.
constexpr int kSilentRecoveryBoundMs = 3000 + 500 + 300;
// A device that stands again is opened and polled within this long.
constexpr int kReconnectBoundMs = 3000;
// Allowance for a loaded machine on top of a bound.
constexpr int kLoadMarginMs = 500;
constexpr int kSettleMs = 15000;
// A write without echo is given up this long after it went out, at the
// next tick, which comes at most this much later.
constexpr int kEchoBoundMs = 1500;
constexpr int kTickMs = 500;
// A tick may fire this much early and still count at a bound.
constexpr int kTickEarlyMs = 20;
// A read answer: station, function, byte count, 20 registers, CRC.
constexpr qsizetype kAnswerLength = 45;
// Three answers decoded: a full poll cycle.
constexpr std::size_t kCycleDecodes = 3;

using testing::Registers;

// What the window had made of each chunk right after handling it.
struct ChunkSeen {
  qsizetype size;
  bool decoded;  // an answer decoded, the link lamp lit
  QString pvCell;
};

class FaultEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PanelOnSim> panel;
  testing::SimProcess* sim = nullptr;
  ui::MainWindow* window = nullptr;
  std::vector<Registers> snapshots;  // the image after every chunk
  std::vector<ChunkSeen> chunks;     // and what else the window showed
  QElapsedTimer clock;
  qint64 lastDecodeMs = -1;
  bool Control(const char* line) { return sim->Control(QString::fromLatin1(line)); }

  void OpenAndPoll() {
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));
    QTRY_VERIFY_WITH_TIMEOUT(window->Session().PortIsOpen(), kSettleMs);
    window->CheckBox2->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(window->Link().Image().Dp() == 1, kSettleMs);
  }

  // Waits for the next decoded answer after now; returns how long it took.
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
    QTRY_VERIFY_WITH_TIMEOUT(window->Image14->isVisible(), kSettleMs);
  }

  // Each register can only hold a word that a good answer to its own block
  // carried at its place, or the zero it started with.
  void VerifyImageHeldOnlySentValues() {
    QVERIFY(!snapshots.empty());
    const QString wrong = testing::FirstWordFromAnotherBlock(*sim, snapshots);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // Answers decoded, chunks longer than an answer, and chunks that put the
  // link lamp out, since chunk number `mark`.
  std::size_t DecodesSince(std::size_t mark) const {
    return static_cast<std::size_t>(std::count_if(chunks.begin() + static_cast<long>(mark),
                                                  chunks.end(),
                                                  [](const ChunkSeen& c) { return c.decoded; }));
  }
  std::size_t LongChunksSince(std::size_t mark) const {
    return static_cast<std::size_t>(
        std::count_if(chunks.begin() + static_cast<long>(mark), chunks.end(),
                      [](const ChunkSeen& c) { return c.size > kAnswerLength; }));
  }
  // Chunks longer than an answer that were not decoded: answers with noise
  // in them.
  std::size_t SpoiltAnswersSince(std::size_t mark) const {
    return static_cast<std::size_t>(
        std::count_if(chunks.begin() + static_cast<long>(mark), chunks.end(),
                      [](const ChunkSeen& c) { return c.size > kAnswerLength && !c.decoded; }));
  }

  std::size_t ReadRequests() {
    const QStringList frames = sim->ReceivedFrames();
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(),
                      [](const QString& f) { return f.startsWith(QStringLiteral("01 03")); }));
  }

 private slots:
  void init() {
    panel = std::make_unique<testing::PanelOnSim>(
        QStringList{QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(panel->Started());
    sim = &panel->Sim();
    window = &panel->Window();
    snapshots.clear();
    chunks.clear();
    lastDecodeMs = -1;
    clock.start();
    // The chunk has been handled: the panel shows what the link made of it.
    panel->onChunk = [this](const QByteArray& chunk) {
      snapshots.push_back(window->Link().Image().registers);
      const bool decoded = window->Link().Flags().blockDecoded && window->Image14->isVisible();
      if (decoded) {
        lastDecodeMs = clock.elapsed();
      }
      chunks.push_back({chunk.size(), decoded, window->Memo3->text()});
    };
    OpenAndPoll();
  }

  void cleanup() {
    VerifyImageHeldOnlySentValues();
    QVERIFY(panel->notices.empty());
    panel.reset();
  }

  void silentController() {
    QVERIFY(Control("silent on"));
    // The lamp reports the missing answers.
    QTRY_VERIFY_WITH_TIMEOUT(!window->Image14->isVisible(), kSettleMs);
    const auto asked = ReadRequests();
    QTRY_VERIFY_WITH_TIMEOUT(ReadRequests() >= asked + 2, kSettleMs);  // still asking
    QVERIFY(!window->Image14->isVisible());
    QVERIFY(Control("silent off"));
    VerifyPollingBackWithin(kSilentRecoveryBoundMs);
  }

  void badCrc() {
    QVERIFY(Control("bad-crc on"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->Image14->isVisible(), kSettleMs);
    const auto index = window->Link().Flags().blockIndex;
    const auto asked = ReadRequests();
    QTRY_VERIFY_WITH_TIMEOUT(ReadRequests() >= asked + 3, kSettleMs);
    QVERIFY(!window->Image14->isVisible());
    QCOMPARE(window->Link().Flags().blockIndex, index);  // the same block again and again
    QVERIFY(Control("bad-crc off"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  // Bursts come faster than the link takes chunks (it holds 200 ms before
  // each), so chunks queue up while the noise lasts and the
  // recovery includes working off that queue: the noise is switched off as
  // soon as it has spoilt an answer.
  void noiseBursts() {
    const std::size_t mark = chunks.size();
    QVERIFY(Control("noise-ms 130"));
    QTRY_VERIFY_WITH_TIMEOUT(SpoiltAnswersSince(mark) >= 1, kSettleMs);
    QVERIFY(Control("noise-ms 0"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void writeWhoseEchoNeverComes() {
    QVERIFY(Control("no-echo on"));
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    window->Memo1->setText(QStringLiteral("66.6"));
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->Link().Flags().writePending, kSettleMs);
    const auto asked = ReadRequests();
    QTRY_VERIFY_WITH_TIMEOUT(!window->Link().Flags().writePending, kSettleMs);
    const qint64 resumedAfter = sinceWrite.elapsed();
    // Paused for the echo: no read went out before the tick that gave it up.
    QVERIFY(ReadRequests() <= asked + 1);
    qInfo("polling resumed %lld ms after the write", static_cast<long long>(resumedAfter));
    QVERIFY(resumedAfter >= kEchoBoundMs - kTickEarlyMs);
    QVERIFY(resumedAfter <= kEchoBoundMs + kTickMs + kLoadMarginMs);  // the next tick after it
    QVERIFY(Control("no-echo off"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
    // The controller took the write all the same.
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo7->text(), QStringLiteral("66.6"), kSettleMs);
  }

  // The controller's line vanishes (its pty is gone, as when an adapter is
  // unplugged) and comes back at the same path: the panel shows it at once,
  // waits, and opens it again and polls without a click.
  void controllerVanishesAndComesBack() {
    auto* statusLine = window->findChild<QLabel*>(QStringLiteral("StatusLine"));
    sim->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->Image20->isVisible(), kSettleMs);  // the port lamp
    QVERIFY(statusLine->text().contains(QStringLiteral("串口已断开")));
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));       // still wanted open
    QTRY_VERIFY_WITH_TIMEOUT(!window->Image14->isVisible(), kSettleMs);  // at the next tick
    QVERIFY(sim->Restart());
    VerifyPollingBackWithin(kReconnectBoundMs);
    QVERIFY(window->Image20->isVisible());
    QVERIFY(statusLine->text().contains(QStringLiteral("串口已重新连接")));
  }

  // Closing the port by hand while the device is away ends the wait.
  void closingByHandEndsTheWait() {
    sim->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->Image20->isVisible(), kSettleMs);
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("打开串口"));
    QVERIFY(sim->Restart());
    const std::size_t mark = chunks.size();
    QTest::qWait(kReconnectBoundMs);
    QCOMPARE(chunks.size(), mark);
    QVERIFY(!window->Image20->isVisible());
    QVERIFY(!window->Session().PortIsOpen());
    // The operator opens it again.
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void longChunks_data() {
    QTest::addColumn<int>("filler");
    QTest::newRow("300 bytes") << 255;    // 45 + 255 = a 300-byte chunk
    QTest::newRow("5000 bytes") << 4955;  // 45 + 4955: a 4096-byte chunk and a 904-byte one
  }
  void longChunks() {
    QFETCH(int, filler);
    QVERIFY(Control(qPrintable(QStringLiteral("chunk-bytes %1").arg(filler))));
    QVERIFY(Control("set 8 77"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[8], 77, kSettleMs);
    // Several long chunks go through the panel before the line is plain again.
    const std::size_t mark = chunks.size();
    QTRY_VERIFY_WITH_TIMEOUT(LongChunksSince(mark) >= 4, kSettleMs);
    QVERIFY(Control("chunk-bytes 0"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void errorBitsSetAndCleared() {
    QVERIFY(Control("error-bits 0x21"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo3->text(), QStringLiteral("RAMF"), kSettleMs);
    QVERIFY(Control("error-bits 0x08"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo3->text(), QStringLiteral("nnnl"), kSettleMs);
    QVERIFY(Control("error-bits 0"));
    QTRY_VERIFY_WITH_TIMEOUT(window->Memo3->text().contains(QLatin1Char('.')), kSettleMs);
    // The PV stays through a whole poll cycle, the status block included.
    const std::size_t mark = chunks.size();
    QTRY_VERIFY_WITH_TIMEOUT(DecodesSince(mark) >= kCycleDecodes, kSettleMs);
    for (std::size_t i = mark; i < chunks.size(); ++i) {
      QVERIFY2(chunks[i].pvCell.contains(QLatin1Char('.')), qPrintable(chunks[i].pvCell));
    }
    QVERIFY(window->Memo3->text().contains(QLatin1Char('.')));  // the PV stays
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::FaultEndToEnd)
#include "fault_e2e_test.moc"
