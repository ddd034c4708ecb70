// The line monitor end to end: the real window and serial component against
// the simulator, half a minute of polling with faults switched on and off, and
// the monitor's lines and counters checked against the simulator's own
// frame log.

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include "link/modbus_crc.h"
#include "panel_on_sim.h"
#include "tools/line_monitor/line_monitor_window.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green
constexpr int kRunMs = 30000;     // half a minute of polling

QByteArray Bytes(const QString& hex) {
  return QByteArray::fromHex(hex.toLatin1());
}

bool CrcGood(const QByteArray& frame) {
  if (frame.size() < 3) {
    return false;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(frame.constData());
  const std::size_t covered = static_cast<std::size_t>(frame.size()) - 2;
  const std::uint16_t crc = link::ModbusCrc16(data, covered);
  return data[covered] == (crc & 0xFFU) && data[covered + 1] == (crc >> 8);
}

class MonitorEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PanelOnSim> panel;
  testing::SimProcess* sim = nullptr;
  ui::MainWindow* window = nullptr;
  tools::LineMonitorWindow* monitor = nullptr;

  bool Control(const char* line) { return sim->Control(QString::fromLatin1(line)); }

  // Waits for the next decoded answer, so what comes next starts on a
  // quiet line (the next request is a tick away).
  bool AfterNextAnswer() {
    return panel->AnswersGoOn(1, kSettleMs);
  }

  QStringList Meanings() {
    monitor->FlushNow();
    QStringList meanings;
    const auto& model = monitor->Model();
    for (int row = 0; row < model.rowCount(); ++row) {
      meanings << model.data(model.index(row, tools::MonitorLineModel::kMeaning), Qt::DisplayRole)
                      .toString();
    }
    return meanings;
  }

 private slots:
  void init() {
    panel = std::make_unique<testing::PanelOnSim>();
    QVERIFY(panel->Started());
    sim = &panel->Sim();
    window = &panel->Window();
    window->findChild<QAction*>(QStringLiteral("LineMonitorAction"))->trigger();
    monitor = window->findChild<tools::LineMonitorWindow*>();
    QVERIFY(monitor != nullptr);
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));
    QTRY_VERIFY_WITH_TIMEOUT(window->Session().PortIsOpen(), kSettleMs);
  }
  void cleanup() { panel.reset(); }

  void showsEveryFrameAndCountsAsTheControllerSaw() {
    QElapsedTimer clock;
    clock.start();
    window->CheckBox2->setChecked(true);

    // The three blocks, each asked and answered.
    QVERIFY(QTest::qWaitFor([&] { return panel->answers >= 3; }, kSettleMs));
    QStringList meanings = Meanings();
    for (const char* expected :
         {"读请求：站 1，块 0（寄存器 0–19）", "块 0 的应答，校验正确，已解码",
          "读请求：站 1，块 1（寄存器 20–39）", "块 1 的应答，校验正确，已解码",
          "读请求：站 1，块 2（寄存器 40–59）", "块 2 的应答，校验正确，已解码"}) {
      QVERIFY2(meanings.contains(QString::fromUtf8(expected)), expected);
    }
    const auto& model = monitor->Model();
    QCOMPARE(model.data(model.index(0, tools::MonitorLineModel::kBytes), Qt::DisplayRole),
             QVariant(QStringLiteral("01 03 00 00 00 14 45 C5")));

    // A write and its echo.
    QVERIFY(AfterNextAnswer());
    QTest::mouseClick(window->Button1, Qt::LeftButton);  // RUN
    QTRY_VERIFY_WITH_TIMEOUT(
        Meanings().contains(QStringLiteral("写回显：RUN（寄存器 48）= 1，已写入")), kSettleMs);
    QVERIFY(Meanings().contains(QStringLiteral("写请求：站 1，RUN（寄存器 48）= 1")));

    // Spoilt answers, named with both CRCs.
    QVERIFY(AfterNextAnswer());
    QVERIFY(Control("bad-crc on"));
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Log().Counters().failedCrc >= 3, kSettleMs);
    QVERIFY(Control("bad-crc off"));
    QString spoilt;
    for (const QString& frame : sim->SentFrames()) {
      const QByteArray bytes = Bytes(frame);
      if (bytes.size() == 45 && !CrcGood(bytes)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        const std::uint16_t expected = link::ModbusCrc16(data, 43);
        const std::uint16_t received = static_cast<std::uint16_t>(data[43] | data[44] << 8);
        spoilt = QStringLiteral("校验失败：CRC 应为 %1，收到 %2")
                     .arg(expected, 4, 16, QLatin1Char('0'))
                     .arg(received, 4, 16, QLatin1Char('0'))
                     .toUpper();
        break;
      }
    }
    QVERIFY(!spoilt.isEmpty());
    QVERIFY2(Meanings().contains(spoilt), qPrintable(spoilt));

    // A silent controller: ticks without an answer, then the response time
    // runs out.
    QVERIFY(AfterNextAnswer());
    QVERIFY(Control("silent on"));
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Log().Counters().readTimeouts >= 2, kSettleMs);
    QVERIFY(Control("silent off"));
    QVERIFY(Meanings().filter(QStringLiteral("无应答：块")).size() >= 2);
    QVERIFY(Meanings().filter(QStringLiteral("应答超时：块")).size() >= 2);

    // A write that is never echoed, given up.
    QVERIFY(AfterNextAnswer());
    QVERIFY(Control("no-echo on"));
    QTest::mouseClick(window->Button4, Qt::LeftButton);  // STOP
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Log().Counters().echoTimeouts == 1, kSettleMs);
    QVERIFY(Control("no-echo off"));

    // Poll on to half a minute, then stop right after an answer and let the
    // line fall quiet.
    QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= kRunMs; }, kRunMs + kSettleMs));
    QVERIFY(AfterNextAnswer());
    window->CheckBox2->setChecked(false);
    QTest::qWait(1500);

    std::int64_t reads = 0;
    std::int64_t writes = 0;
    for (const QString& frame : sim->ReceivedFrames()) {
      const QByteArray bytes = Bytes(frame);
      reads += bytes.size() == 8 && bytes[1] == 0x03 ? 1 : 0;
      writes += bytes.size() == 8 && bytes[1] == 0x06 ? 1 : 0;
    }
    std::int64_t goodAnswers = 0;
    std::int64_t spoiltAnswers = 0;
    std::int64_t echoes = 0;
    for (const QString& frame : sim->SentFrames()) {
      const QByteArray bytes = Bytes(frame);
      if (bytes.size() == 45) {
        ++(CrcGood(bytes) ? goodAnswers : spoiltAnswers);
      } else if (bytes.size() == 8 && bytes[1] == 0x06) {
        ++echoes;
      }
    }
    const tools::LineCounters& counters = monitor->Log().Counters();
    qInfo().nospace() << "reads " << reads << ", writes " << writes << ", answers " << goodAnswers
                      << " good and " << spoiltAnswers << " spoilt, echoes " << echoes
                      << ", timeouts " << counters.readTimeouts;
    QVERIFY(reads > 40);
    QCOMPARE(counters.requests, reads);
    QCOMPARE(counters.writes, writes);
    QCOMPARE(counters.goodAnswers, goodAnswers);
    QCOMPARE(counters.failedCrc, spoiltAnswers);
    QCOMPARE(counters.failedTooShort, 0);
    QCOMPARE(counters.echoes, echoes);
    QCOMPARE(counters.echoTimeouts, writes - echoes);
    // Every read the controller let pass unanswered ran out of time, and a
    // tick or more passed without its answer.
    QCOMPARE(counters.readTimeouts, reads - goodAnswers - spoiltAnswers);
    QVERIFY(counters.ticksWithoutAnswer >= counters.readTimeouts);
    QCOMPARE(counters.lateAnswers + counters.unsolicited + counters.notTheEcho, 0);
    QCOMPARE(counters.notSent, 0);
    QVERIFY(monitor->Log().Responses().Count() == goodAnswers + echoes);
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::MonitorEndToEnd)
#include "monitor_e2e_test.moc"
