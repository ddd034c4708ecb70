// Faults on the line, end to end: the real window and serial component
// against the simulator over a pseudo-terminal. Every case checks that the
// panel neither crashes nor hangs, that it polls again soon after the fault
// clears, and that no register in its image ever held a value the simulator
// did not send.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "comm/comm.h"
#include "link/modbus_crc.h"
#include "sim_process.h"
#include "ui/main_window.h"

namespace panel {
namespace {

using namespace std::chrono_literals;

// Polling is back when an answer has been decoded within this long of the
// fault clearing (two ticks and the answer's way to the screen fit in it).
constexpr int kRecoveryBoundMs = 2000;
// Allowance for a loaded machine on top of a bound.
constexpr int kLoadMarginMs = 500;
constexpr int kSettleMs = 15000;

using Registers = std::array<std::uint16_t, link::kImageRegisterCount>;

class FaultEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::SimProcess> sim;
  std::unique_ptr<comm::Comm> comm;
  std::unique_ptr<ui::MainWindow> window;
  std::vector<Registers> snapshots;  // the image after every chunk
  QElapsedTimer clock;
  qint64 lastDecodeMs = -1;
  std::vector<ui::Notice> notices;

  bool Control(const char* line) { return sim->Control(QString::fromLatin1(line)); }

  void OpenAndPoll() {
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));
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

  // Each register can only hold a word that some good answer carried at the
  // same place in its block (an answer that came late lands in the next
  // block, but at the same place), or the zero it started with.
  void VerifyImageHeldOnlySentValues() {
    std::array<std::set<std::uint16_t>, 20> sent;
    for (const QString& frame : sim->SentFrames()) {
      QByteArray bytes = QByteArray::fromHex(frame.toLatin1());
      if (bytes.size() != static_cast<qsizetype>(link::kReadResponseLength) || bytes[1] != 0x03) {
        continue;
      }
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
      const std::uint16_t crc = link::ModbusCrc16(data, link::kReadResponseLength - 2);
      if (data[43] != (crc & 0xFF) || data[44] != (crc >> 8)) {
        continue;  // a spoilt answer must never be decoded
      }
      for (std::size_t j = 0; j < sent.size(); ++j) {
        sent[j].insert(static_cast<std::uint16_t>(data[3 + 2 * j] << 8 | data[4 + 2 * j]));
      }
    }
    QVERIFY(!snapshots.empty());
    for (const Registers& image : snapshots) {
      for (std::size_t reg = 0; reg < image.size(); ++reg) {
        const std::uint16_t value = image[reg];
        if (value == 0) {
          continue;
        }
        const bool lowByte = link::kRegisterMap[reg].width == link::Width::kLowByte;
        const auto& candidates = sent[reg % 20];
        const bool found = std::any_of(
            candidates.begin(), candidates.end(),
            [&](std::uint16_t word) { return lowByte ? (word & 0xFF) == value : word == value; });
        QVERIFY2(found, qPrintable(QStringLiteral("register %1 held %2").arg(reg).arg(value)));
      }
    }
  }

  std::size_t ReadRequests() {
    const QStringList frames = sim->ReceivedFrames();
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(),
                      [](const QString& f) { return f.startsWith(QStringLiteral("01 03")); }));
  }

 private slots:
  void init() {
    sim = std::make_unique<testing::SimProcess>(
        QStringList{QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(sim->Started());
    comm = std::make_unique<comm::Comm>();
    window = std::make_unique<ui::MainWindow>(*comm, sim->DevicePath());
    notices.clear();
    window->showNotice = [this](const ui::Notice& notice) { notices.push_back(notice); };
    snapshots.clear();
    lastDecodeMs = -1;
    clock.start();
    // After the window's own handler: the chunk has been handled.
    connect(comm.get(), &comm::CommPort::ReceiveData, this, [this] {
      snapshots.push_back(window->Link().Image().registers);
      if (window->Link().Flags().blockDecoded && window->Image14->isVisible()) {
        lastDecodeMs = clock.elapsed();
      }
    });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    OpenAndPoll();
  }

  void cleanup() {
    VerifyImageHeldOnlySentValues();
    QVERIFY(notices.empty());
    window.reset();
    comm.reset();
    sim.reset();
  }

  void silentController() {
    QVERIFY(Control("silent on"));
    QTest::qWait(2000);
    QVERIFY(!window->Image14->isVisible());  // the lamp reports the missing answers
    const auto asked = ReadRequests();
    QTest::qWait(1200);
    QVERIFY(ReadRequests() >= asked + 2);  // still asking, every tick
    QVERIFY(Control("silent off"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void badCrc() {
    QVERIFY(Control("bad-crc on"));
    QTest::qWait(600);
    const auto index = window->Link().Flags().blockIndex;
    QTest::qWait(1500);
    QVERIFY(!window->Image14->isVisible());
    QCOMPARE(window->Link().Flags().blockIndex, index);  // the same block again and again
    QVERIFY(Control("bad-crc off"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void noiseBursts() {
    QVERIFY(Control("noise-ms 130"));
    QTest::qWait(5000);
    QVERIFY(Control("noise-ms 0"));
    QTest::qWait(300);  // the last burst dies away
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void answersOneToTwoTicksLateThenOnTimeAgain() {
    QVERIFY(Control("set 20 4321"));  // a mark in block 1 (register 20)
    QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[20], 4321, kSettleMs);
    QVERIFY(Control("delay-ms 700"));
    // Late answers are decoded as the next block: block 0's first word (PV)
    // shows up in register 20 or block 1's mark in register 40.
    QTRY_VERIFY_WITH_TIMEOUT(window->Link().Image().registers[20] != 4321 ||
                                 window->Link().Image().registers[40] == 4321,
                             kSettleMs);
    QVERIFY(Control("delay-ms 0"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
    // On time again, every block lands in its own place.
    QTRY_COMPARE_WITH_TIMEOUT(window->Link().Image().registers[20], 4321, kSettleMs);
    QTest::qWait(3000);
    QCOMPARE(window->Link().Image().registers[20], 4321);
    QCOMPARE(window->Link().Image().Dp(), 1);
  }

  void writeWhoseEchoNeverComes() {
    QVERIFY(Control("no-echo on"));
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    window->Memo1->setText(QStringLiteral("66.6"));
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    QVERIFY(window->Link().Flags().writePending);
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    const auto asked = ReadRequests();
    QTest::qWait(1500);
    QCOMPARE(ReadRequests(), asked);  // paused for the echo
    QTRY_VERIFY_WITH_TIMEOUT(!window->Link().Flags().writePending, kSettleMs);
    const qint64 resumedAfter = sinceWrite.elapsed();
    qInfo("polling resumed %lld ms after the write", static_cast<long long>(resumedAfter));
    QVERIFY(resumedAfter >= 2000);
    QVERIFY(resumedAfter <= 2000 + 500 + kLoadMarginMs);  // the next tick after the bound
    QVERIFY(Control("no-echo off"));
    VerifyPollingBackWithin(kRecoveryBoundMs);
    // The controller took the write all the same.
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo7->text(), QStringLiteral("66.6"), kSettleMs);
  }

  void controllerVanishesAndComesBack() {
    sim->Stop();
    QTest::qWait(1500);
    QVERIFY(!window->Image14->isVisible());
    QVERIFY(sim->Restart());
    // The operator closes and opens the port again.
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));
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
    QTest::qWait(2000);
    QVERIFY(Control("chunk-bytes 0"));
    QTest::qWait(300);
    VerifyPollingBackWithin(kRecoveryBoundMs);
  }

  void errorBitsSetAndCleared() {
    QVERIFY(Control("error-bits 0x21"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo3->text(), QStringLiteral("RAMF"), kSettleMs);
    QVERIFY(Control("error-bits 0x08"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo3->text(), QStringLiteral("nnnl"), kSettleMs);
    QVERIFY(Control("error-bits 0"));
    QTRY_VERIFY_WITH_TIMEOUT(window->Memo3->text().contains(QLatin1Char('.')), kSettleMs);
    QTest::qWait(2000);
    QVERIFY(window->Memo3->text().contains(QLatin1Char('.')));  // the PV stays
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::FaultEndToEnd)
#include "fault_e2e_test.moc"
