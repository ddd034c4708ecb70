// The panel behind the network, end to end over the loopback interface:
// the real window and its TCP line against the simulator as a Modbus TCP
// server and as a serial device server passing RTU frames. Polling and a
// write with its echo, the line monitor's MBAP headers, a connection that
// drops and comes back without a click, connections that cannot be made,
// bad input from the far end, and the parameter set commands.
//
// Times are bounds with room for a loaded machine; what a case waits for
// it waits for by looking, not by sleeping.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <span>

#include "comm/open_result.h"
#include "link/wire_format.h"
#include "own_memory.h"
#include "panel_on_sim.h"
#include "session/line_texts.h"
#include "ui/main_window.h"

namespace panel {
namespace {

using testing::Transport;

constexpr int kSettleMs = 15000;
// A dropped connection is tried again every 2 s; then the first poll and
// its answer's way to the screen.
constexpr int kReconnectBoundMs = 3000;
// A fault that spoils answers is over: the next request gets a good answer
// (two ticks and the answer's way to the screen).
constexpr int kRecoveryBoundMs = 2000;
// After a read that got no answer the line is held 3 s from the request,
// so a late answer is never filed under the next block.
constexpr int kSilentRecoveryBoundMs = 3000 + 500 + 300;
// Allowance for a loaded machine on top of a bound.
constexpr int kLoadMarginMs = 1000;
// Memory the panel may take on for a fault, as its RSS grows.
constexpr qint64 kRssGrowthLimitKb = 4 * 1024;
// Bytes of the random burst.
constexpr int kBurstBytes = 10 * 1024 * 1024;
constexpr int kCommandMs = 60000;
// Records kept whole, bytes and all.
constexpr std::size_t kRecordsKept = 300;

const char* TransportName(Transport transport) {
  return transport == Transport::kModbusTcp ? "Modbus TCP" : "RTU over TCP";
}

class NetworkEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::PanelOnSim> panel;
  ui::MainWindow* window = nullptr;
  QLabel* statusLine = nullptr;
  // What the link did, without the bytes (a burst of them would weigh on
  // the memory measured), and the first records whole.
  std::vector<link::LinkEvent> events;
  std::vector<session::LineRecord> records;
  QElapsedTimer clock;
  qint64 lastDecodeMs = -1;
  // The last received chunk that was not an answer (a burst's bytes), and
  // the answers decoded in a row since it.
  qint64 lastNoiseMs = -1;
  qint64 firstDecodeAfterNoiseMs = -1;
  int decodesAfterNoise = 0;

  void Start(Transport transport, const QStringList& options = {}) {
    panel = std::make_unique<testing::PanelOnSim>(
        QStringList{QStringLiteral("--tau-s"), QStringLiteral("3600")} + options, transport);
    QVERIFY(panel->Started());
    window = &panel->Window();
    statusLine = window->findChild<QLabel*>(QStringLiteral("StatusLine"));
    events.clear();
    records.clear();
    lastDecodeMs = -1;
    lastNoiseMs = -1;
    firstDecodeAfterNoiseMs = -1;
    decodesAfterNoise = 0;
    clock.start();
    connect(&window->Session(), &session::PanelSession::LineActivity, this,
            [this](const session::LineRecord& record) {
              events.push_back(record.event);
              if (records.size() < kRecordsKept) {
                records.push_back(record);
              }
              if (record.event.kind == link::LinkEventKind::kAnswer) {
                lastDecodeMs = clock.elapsed();
                if (decodesAfterNoise++ == 0) {
                  firstDecodeAfterNoiseMs = lastDecodeMs;
                }
              } else if (session::IsReceivedChunk(record) ||
                         record.event.kind == link::LinkEventKind::kHandOffDropped) {
                lastNoiseMs = clock.elapsed();
                decodesAfterNoise = 0;
              }
            });
  }
  std::size_t Count(link::LinkEventKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(),
                      [kind](const link::LinkEvent& event) { return event.kind == kind; }));
  }
  std::size_t CheckFailures(link::AnswerFault fault) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [fault](const link::LinkEvent& event) {
          return event.kind == link::LinkEventKind::kCheckFailed && event.check.fault == fault;
        }));
  }
  // Waits for the next decoded answer after now; how long it took, or -1.
  qint64 MsToNextDecode() {
    const qint64 from = clock.elapsed();
    if (!QTest::qWaitFor([&] { return lastDecodeMs > from; }, kSettleMs)) {
      return -1;
    }
    return lastDecodeMs - from;
  }
  void VerifyPollingBackWithin(qint64 boundMs) {
    const qint64 took = MsToNextDecode();
    qInfo("polling back %lld ms after the fault ended", static_cast<long long>(took));
    QVERIFY(took >= 0);
    QVERIFY2(took <= boundMs + kLoadMarginMs, qPrintable(QString::number(took)));
  }

  void AddTransportRows() {
    QTest::addColumn<int>("transport");
    QTest::newRow("Modbus TCP") << static_cast<int>(Transport::kModbusTcp);
    QTest::newRow("RTU over TCP") << static_cast<int>(Transport::kRtuOverTcp);
  }

  // Runs the panel's program without a window; its exit code and output.
  struct Run {
    int exitCode = -1;
    QString out;
    QString err;
  };
  static Run RunCommand(const QStringList& arguments, const QString& configHome) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(RQ_MODBUS_PATH), arguments);
    Run run;
    if (program.waitForFinished(kCommandMs)) {
      run.exitCode = program.exitCode();
    }
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
  }

  void BadInput(Transport transport);

  void AddPieceRows() {
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<int>("pieceMs");
    QTest::newRow("Modbus TCP, 1 byte every 20 ms")
        << static_cast<int>(Transport::kModbusTcp) << 1 << 20;
    QTest::newRow("RTU over TCP, 5 bytes every 30 ms")
        << static_cast<int>(Transport::kRtuOverTcp) << 5 << 30;
  }

  // In the simulator's log of what it received and sent, every request's
  // answer went out whole before the next request came in: the bytes sent
  // between two requests are a whole frame of Modbus (its length as its
  // first bytes tell), or none.
  static void VerifyOneTransactionAtATime(const QStringList& frames) {
    QByteArray sent;
    int requests = 0;
    const auto answerWhole = [&sent] {
      if (sent.isEmpty()) {
        return true;
      }
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(sent.constData()),
                                   static_cast<std::size_t>(sent.size()));
      for (const link::WireKind kind : {link::WireKind::kRtu, link::WireKind::kMbap}) {
        const auto length = link::WireFormatOf(kind).frameLength(bytes);
        if (length && *length == bytes.size()) {
          return true;
        }
      }
      return false;
    };
    for (const QString& line : frames) {
      const QByteArray bytes = QByteArray::fromHex(line.mid(3).toLatin1());
      if (line.startsWith(QStringLiteral("rx"))) {
        QVERIFY2(answerWhole(), qPrintable(QStringLiteral("before request %1: %2")
                                               .arg(requests)
                                               .arg(QString::fromLatin1(sent.toHex(' ')))));
        sent.clear();
        ++requests;
      } else {
        sent += bytes;
      }
    }
    QVERIFY(requests > 0);
  }

 private slots:
  void cleanup() {
    if (panel) {
      QVERIFY(panel->notices.empty());
    }
    panel.reset();
  }

  // Polling, an SP write with its echo, the boxes the far end owns greyed
  // out, and the monitor's words for what went over the line.
  void pollsAndWritesOverTheNetwork_data() { AddTransportRows(); }
  void pollsAndWritesOverTheNetwork() {
    QFETCH(int, transport);
    Start(static_cast<Transport>(transport));
    QVERIFY(!window->ComboBox5->isEnabled());
    QVERIFY(!window->ComboBox6->isEnabled());
    QVERIFY(panel->OpenAndPoll(kSettleMs));
    QTRY_VERIFY_WITH_TIMEOUT(window->Link().Image().Dp() == 1, kSettleMs);
    QVERIFY(window->Memo3->text().contains(QLatin1Char('.')));
    QVERIFY(window->Image20->isVisible());

    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    window->Memo1->setText(QStringLiteral("66.6"));
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(statusLine->text().contains(QStringLiteral("已写入：SP = 66.6")),
                             kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo7->text(), QStringLiteral("66.6"), kSettleMs);
    // The write as it went over the line.
    const bool mbap = static_cast<Transport>(transport) == Transport::kModbusTcp;
    const QStringList received = panel->Sim().ReceivedFrames();
    QVERIFY(std::any_of(received.begin(), received.end(), [mbap](const QString& frame) {
      return mbap ? frame.endsWith(QStringLiteral(" 00 00 00 06 01 06 00 01 02 9A"))
                  : frame.startsWith(QStringLiteral("01 06 00 01 02 9A"));
    }));
    // The monitor explains every MBAP header, and none on RTU frames.
    std::size_t explained = 0;
    for (const session::LineRecord& record : records) {
      if (!record.bytes.isEmpty()) {
        explained +=
            session::LineTexts::Describe(record).startsWith(QStringLiteral("MBAP 事务号")) ? 1 : 0;
      }
    }
    const std::size_t framed = static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(),
                      [](const session::LineRecord& record) { return !record.bytes.isEmpty(); }));
    QCOMPARE(explained, mbap ? framed : std::size_t{0});
    // Each request numbered one above the one before, protocol 0.
    QCOMPARE(panel->Sim().MasterFaults(), QStringList{});
    qInfo("%s: %zu frames, %zu answers decoded", TransportName(static_cast<Transport>(transport)),
          framed, Count(link::LinkEventKind::kAnswer));
  }

  // A write the controller refuses with an exception is told as refused,
  // at once, over both framings: on RTU over TCP the five-byte exception
  // reply is cut from the stream by its CRC.
  void aRefusedWriteIsToldAtOnce_data() { AddTransportRows(); }
  void aRefusedWriteIsToldAtOnce() {
    QFETCH(int, transport);
    Start(static_cast<Transport>(transport));
    QVERIFY(panel->OpenAndPoll(kSettleMs));
    QVERIFY(panel->Sim().Control(QStringLiteral("exception-write 2")));
    const std::size_t refusedBefore = Count(link::LinkEventKind::kWriteRefused);
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    window->Memo1->setText(QStringLiteral("66.6"));
    QTest::mouseClick(window->BitBtn5, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(statusLine->text().contains(QStringLiteral("被拒绝")), kSettleMs);
    QCOMPARE(Count(link::LinkEventKind::kWriteRefused), refusedBefore + 1);
    QCOMPARE(Count(link::LinkEventKind::kEchoGivenUp), std::size_t{0});
    QVERIFY2(statusLine->text().contains(QStringLiteral("异常 02")), qPrintable(statusLine->text()));
  }

  // The far end drops the connection (it keeps listening), or goes away
  // for a while and comes back: the lamp and the status line say so, and
  // the panel connects again and polls on without a click.
  void aDroppedConnectionIsBackWithoutAClick_data() {
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("restart");
    QTest::newRow("Modbus TCP, dropped") << static_cast<int>(Transport::kModbusTcp) << false;
    QTest::newRow("Modbus TCP, server restarted")
        << static_cast<int>(Transport::kModbusTcp) << true;
    QTest::newRow("RTU over TCP, dropped") << static_cast<int>(Transport::kRtuOverTcp) << false;
    QTest::newRow("RTU over TCP, server restarted")
        << static_cast<int>(Transport::kRtuOverTcp) << true;
  }
  void aDroppedConnectionIsBackWithoutAClick() {
    QFETCH(int, transport);
    QFETCH(bool, restart);
    Start(static_cast<Transport>(transport));
    QVERIFY(panel->OpenAndPoll(kSettleMs));
    if (restart) {
      panel->Sim().Stop();
    } else {
      QVERIFY(panel->Sim().Control(QStringLiteral("drop")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->Image20->isVisible(), kSettleMs);  // the port lamp
    QVERIFY2(statusLine->text().contains(QStringLiteral("连接已断开：%1").arg(panel->PortText())),
             qPrintable(statusLine->text()));
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));  // still wanted open
    if (restart) {
      QTest::qWait(2500);  // a try or two finds nothing listening
      QVERIFY(panel->Sim().Restart());
    }
    VerifyPollingBackWithin(kReconnectBoundMs);
    QVERIFY(window->Image20->isVisible());
    QVERIFY(statusLine->text().contains(QStringLiteral("已重新连接：%1").arg(panel->PortText())));
  }

  // A connection that cannot be made ends in the box that tells why, soon,
  // and the port lamp stays dark.
  void aConnectionThatCannotBeMadeIsToldAtOnce_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    QTest::newRow("nothing listens") << QString() << QStringLiteral("连接被拒绝");
    QTest::newRow("the name does not resolve")
        << QStringLiteral("tcp://controller.invalid:502") << QStringLiteral("主机名无法解析");
    QTest::newRow("no host") << QStringLiteral("tcp://:502") << QStringLiteral("没有主机名");
    QTest::newRow("port out of range")
        << QStringLiteral("tcp://127.0.0.1:99999") << QStringLiteral("端口号不在 1–65535 之内");
    QTest::newRow("RTU over TCP without its port")
        << QStringLiteral("rtu+tcp://127.0.0.1") << QStringLiteral("没有端口号");
  }
  void aConnectionThatCannotBeMadeIsToldAtOnce() {
    QFETCH(QString, address);
    QFETCH(QString, why);
    Start(Transport::kModbusTcp);
    if (address.isEmpty()) {
      QTcpServer closed;
      QVERIFY(closed.listen(QHostAddress::LocalHost));
      address = QStringLiteral("tcp://127.0.0.1:%1").arg(closed.serverPort());
    }
    comm::PortSettings settings;
    settings.portName = address;
    window->ShowPortSettings(settings);
    QElapsedTimer opening;
    opening.start();
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->notices.empty(), kSettleMs);
    qInfo("%s: told after %lld ms", qPrintable(address), opening.elapsed());
    QVERIFY(opening.elapsed() < comm::kConnectTimeout.count() + kLoadMarginMs);
    QCOMPARE(panel->notices.front().text, QStringLiteral("打开串口错误"));
    QVERIFY2(panel->notices.front().informativeText.contains(why),
             qPrintable(panel->notices.front().informativeText));
    QVERIFY(!window->Image20->isVisible());
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("打开串口"));
    panel->notices.clear();
  }

  // Bad input from the far end: each gives a clear status, nothing is
  // decoded that was not a checked answer, the memory stays bounded, and
  // polling is back soon after it ends.
  void badInputOverModbusTcp_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("off");
    QTest::newRow("never answers") << QStringLiteral("silent on") << QStringLiteral("silent off");
    QTest::newRow("garbage") << QStringLiteral("garbage on") << QStringLiteral("garbage off");
    QTest::newRow("MBAP length 0")
        << QStringLiteral("mbap-length 0") << QStringLiteral("mbap-length off");
    QTest::newRow("MBAP length 65535")
        << QStringLiteral("mbap-length 65535") << QStringLiteral("mbap-length off");
    QTest::newRow("wrong transaction id")
        << QStringLiteral("wrong-tid on") << QStringLiteral("wrong-tid off");
    QTest::newRow("protocol identifier 1")
        << QStringLiteral("wrong-protocol on") << QStringLiteral("wrong-protocol off");
    QTest::newRow("closed in the middle of a frame")
        << QStringLiteral("close-mid-frame on") << QStringLiteral("close-mid-frame off");
    QTest::newRow("10 MB of random bytes")
        << QStringLiteral("burst %1").arg(kBurstBytes) << QString();
  }
  void badInputOverModbusTcp() { BadInput(Transport::kModbusTcp); }
  void badInputOverRtuTcp_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("off");
    QTest::newRow("never answers") << QStringLiteral("silent on") << QStringLiteral("silent off");
    QTest::newRow("garbage") << QStringLiteral("garbage on") << QStringLiteral("garbage off");
    QTest::newRow("bad CRC") << QStringLiteral("bad-crc on") << QStringLiteral("bad-crc off");
    QTest::newRow("closed in the middle of a frame")
        << QStringLiteral("close-mid-frame on") << QStringLiteral("close-mid-frame off");
    QTest::newRow("10 MB of random bytes")
        << QStringLiteral("burst %1").arg(kBurstBytes) << QString();
  }
  void badInputOverRtuTcp() { BadInput(Transport::kRtuOverTcp); }

  // Backup, compare and restore from the command line over the network.
  void parameterSetsFromTheCommandLine_data() { AddTransportRows(); }
  void parameterSetsFromTheCommandLine() {
    QFETCH(int, transport);
    const bool mbap = static_cast<Transport>(transport) == Transport::kModbusTcp;
    testing::SimProcess sim(
        {mbap ? QStringLiteral("--tcp") : QStringLiteral("--rtu-tcp"), QStringLiteral("0")});
    QVERIFY(sim.Started());
    const QString address = mbap ? sim.ModbusTcpAddress() : sim.RtuTcpAddress();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("set.txt"));
    const QStringList port{QStringLiteral("--port"), address, QStringLiteral("--station"),
                           QStringLiteral("1")};
    const Run backup = RunCommand(port + QStringList{QStringLiteral("--backup"), file}, dir.path());
    QCOMPARE(backup.exitCode, 0);
    QVERIFY2(backup.out.startsWith(QStringLiteral("Port %1, station 1.").arg(address)),
             qPrintable(backup.out));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains(QStringLiteral("port: %1").arg(address).toUtf8()));

    QVERIFY(sim.Control(QStringLiteral("set 1 1234")));
    QVERIFY(sim.Control(QStringLiteral("set 8 45")));
    const Run compare =
        RunCommand(port + QStringList{QStringLiteral("--compare"), file}, dir.path());
    QCOMPARE(compare.exitCode, 7);
    const Run restore = RunCommand(
        port + QStringList{QStringLiteral("--restore"), file, QStringLiteral("--yes")}, dir.path());
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.out + restore.err));
    QVERIFY(
        restore.out.contains(QStringLiteral("SP (register 1) = 100.0 (0x03E8): written, echoed")));
    QVERIFY(restore.out.contains(QStringLiteral("P1 (register 8) = 30 (0x001E): written, echoed")));
    QCOMPARE(RunCommand(port + QStringList{QStringLiteral("--compare"), file}, dir.path()).exitCode,
             0);
  }

  // A far end that passes each answer on in pieces, as a serial device
  // server does at a low rate or with its packing interval: every answer
  // is waited for until it is whole, nothing else goes out meanwhile, and
  // no piece of one answer is taken for the next request's. The
  // parameters read stay what they are.
  void answersInPiecesAreReadWhole_data() { AddPieceRows(); }
  void answersInPiecesAreReadWhole() {
    QFETCH(int, transport);
    QFETCH(int, pieceBytes);
    QFETCH(int, pieceMs);
    Start(static_cast<Transport>(transport));
    QVERIFY(panel->OpenAndPoll(kSettleMs));
    QVERIFY(panel->AnswersGoOn(3, kSettleMs));  // each block read whole once
    const link::RegisterImage before = window->Link().Image();
    int misfiled = 0;
    connect(&window->Session(), &session::PanelSession::LineActivity, this,
            [&](const session::LineRecord& record) {
              if (record.event.kind != link::LinkEventKind::kAnswer) {
                return;
              }
              // Registers 20 to 47 are parameters: they do not move.
              const link::RegisterImage& now = window->Link().Image();
              misfiled += std::equal(before.registers.begin() + 20, before.registers.end(),
                                     now.registers.begin() + 20)
                              ? 0
                              : 1;
            });
    QVERIFY(panel->Sim().Control(QStringLiteral("segment-ms %1").arg(pieceMs)));
    QVERIFY(panel->Sim().Control(QStringLiteral("segment-bytes %1").arg(pieceBytes)));
    const std::size_t failedBefore = Count(link::LinkEventKind::kCheckFailed);
    QVERIFY(panel->AnswersGoOn(6, 4 * kSettleMs));
    QCOMPARE(misfiled, 0);
    // A busy machine that holds a piece back beyond the line's 100 ms of
    // silence cuts that answer short, as it should (two seen in the
    // sanitizer build on a loaded machine); fewer than the six read whole.
    QVERIFY2(Count(link::LinkEventKind::kCheckFailed) <= failedBefore + 3,
             qPrintable(QStringLiteral("%1 answers failed their check")
                            .arg(Count(link::LinkEventKind::kCheckFailed) - failedBefore)));
    QCOMPARE(Count(link::LinkEventKind::kLostInNoise), std::size_t{0});
    QVERIFY(window->Memo3->text().contains(QLatin1Char('.')));
    VerifyOneTransactionAtATime(panel->Sim().AllFrames());
  }

  // A backup through such a far end saves the controller's words, each
  // under its own register: compared with what the controller holds when
  // its answers come whole, nothing differs.
  void aBackupOfAnswersInPiecesHoldsTheControllersWords_data() { AddPieceRows(); }
  void aBackupOfAnswersInPiecesHoldsTheControllersWords() {
    QFETCH(int, transport);
    QFETCH(int, pieceBytes);
    QFETCH(int, pieceMs);
    const bool mbap = static_cast<Transport>(transport) == Transport::kModbusTcp;
    testing::SimProcess sim({mbap ? QStringLiteral("--tcp") : QStringLiteral("--rtu-tcp"),
                             QStringLiteral("0"), QStringLiteral("--segment-bytes"),
                             QString::number(pieceBytes), QStringLiteral("--segment-ms"),
                             QString::number(pieceMs)});
    QVERIFY(sim.Started());
    const QString address = mbap ? sim.ModbusTcpAddress() : sim.RtuTcpAddress();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("set.txt"));
    const QStringList port{QStringLiteral("--port"), address};
    const Run backup = RunCommand(port + QStringList{QStringLiteral("--backup"), file}, dir.path());
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.out + backup.err));
    QTRY_VERIFY_WITH_TIMEOUT(sim.ReceivedFrames().size() >= 3, kSettleMs);  // its log read
    VerifyOneTransactionAtATime(sim.AllFrames());
    QVERIFY(sim.Control(QStringLiteral("segment-bytes 0")));
    const Run compare =
        RunCommand(port + QStringList{QStringLiteral("--compare"), file}, dir.path());
    QVERIFY2(compare.exitCode == 0, qPrintable(compare.out + compare.err));
  }

  // A backup that gets no good answer says what came instead: the
  // controller's exception, another unit's answers, or the connection lost;
  // nothing is saved and the exit status is 4.
  void aBackupWithoutGoodAnswersSaysWhatCame_data() {
    QTest::addColumn<int>("transport");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("said");
    QTest::newRow("exception to the read")
        << static_cast<int>(Transport::kModbusTcp)
        << QStringList{QStringLiteral("--station"), QStringLiteral("9"),
                       QStringLiteral("--absent-exception"), QStringLiteral("2")}
        << QStringLiteral("answers came that failed the check: exception reply: function 83, "
                          "exception 02 (illegal data address)");
    QTest::newRow("another unit answers")
        << static_cast<int>(Transport::kModbusTcp)
        << QStringList{QStringLiteral("--foreign-station"), QStringLiteral("7")}
        << QStringLiteral("answers came that failed the check: answer of station 7, not the "
                          "station asked");
    QTest::newRow("the connection lost")
        << static_cast<int>(Transport::kRtuOverTcp) << QStringList{QStringLiteral("--close-mid-frame")}
        << QStringLiteral("the connection was lost (rtu+tcp://127.0.0.1:");
  }
  void aBackupWithoutGoodAnswersSaysWhatCame() {
    QFETCH(int, transport);
    QFETCH(QStringList, faults);
    QFETCH(QString, said);
    const bool mbap = static_cast<Transport>(transport) == Transport::kModbusTcp;
    testing::SimProcess sim(
        QStringList{mbap ? QStringLiteral("--tcp") : QStringLiteral("--rtu-tcp"), QStringLiteral("0")} +
        faults);
    QVERIFY(sim.Started());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("set.txt"));
    const Run backup = RunCommand({QStringLiteral("--port"),
                                   mbap ? sim.ModbusTcpAddress() : sim.RtuTcpAddress(),
                                   QStringLiteral("--backup"), file},
                                  dir.path());
    QCOMPARE(backup.exitCode, 4);
    QVERIFY2(backup.err.contains(said), qPrintable(backup.err));
    QVERIFY(!QFileInfo::exists(file));
  }

  // A name server that never answers: the command is told within the
  // connect time that the name did not resolve in time, and ends at once,
  // not when the system's resolver gives up.
  void aNameServerThatNeverAnswersEndsTheCommandInTime() {
    QTemporaryDir dir;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(DEAF_NAME_SERVER_PATH),
                  {QStringLiteral(RQ_MODBUS_PATH), QStringLiteral("--port"),
                   QStringLiteral("tcp://plc.example:502"), QStringLiteral("--backup"),
                   dir.filePath(QStringLiteral("set.txt"))});
    QVERIFY(program.waitForFinished(kCommandMs));
    const qint64 took = clock.elapsed();
    if (program.exitCode() == 125) {
      QSKIP("no user, mount and network namespaces here for a name server of the test's own");
    }
    const QString said = QString::fromUtf8(program.readAllStandardError());
    qInfo("ended after %lld ms: %s", took, qPrintable(said.trimmed()));
    QCOMPARE(program.exitCode(), 3);
    QVERIFY2(said.contains(QStringLiteral("the host name did not resolve within 2.5 s")),
             qPrintable(said));
    // The connect time, the namespace's and the program's start (slow in
    // the sanitizer build on a loaded machine: 5.9 s seen), and room for
    // that; still short of the 10 s and more the system's resolver alone
    // takes.
    QVERIFY2(took < comm::kConnectTimeout.count() + 6 * kLoadMarginMs,
             qPrintable(QString::number(took)));
  }

  // Refused port texts on the command line name the form.
  void aRefusedPortTextOnTheCommandLineNamesTheForm() {
    QTemporaryDir dir;
    const Run run = RunCommand(
        {QStringLiteral("--find"), QStringLiteral("--port"), QStringLiteral("tcp://")}, dir.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral(
                 "--port: \"tcp://\" names no host: a Modbus TCP address has the form "
                 "tcp://HOST[:PORT]")),
             qPrintable(run.err));
  }
};

void NetworkEndToEnd::BadInput(Transport transport) {
  QFETCH(QString, fault);
  QFETCH(QString, off);
  Start(transport);
  QVERIFY(panel->OpenAndPoll(kSettleMs));
  QVERIFY(panel->AnswersGoOn(3, kSettleMs));  // settled in
  const qint64 rssBefore = testing::OwnRssKiB();
  const bool burst = off.isEmpty();
  const bool closing = fault.startsWith(QStringLiteral("close-mid-frame"));
  QVERIFY(panel->Sim().Control(fault));
  const std::size_t answersBefore = Count(link::LinkEventKind::kAnswer);
  const std::size_t failedBefore = Count(link::LinkEventKind::kCheckFailed);
  const std::size_t timedOutBefore = Count(link::LinkEventKind::kReadTimedOut);
  const std::size_t lostBefore = Count(link::LinkEventKind::kLostInNoise);
  if (burst) {
    // The burst shows as chunks that fail the check or are lost in noise,
    // and the line comes through it.
    QTRY_VERIFY_WITH_TIMEOUT(Count(link::LinkEventKind::kCheckFailed) > failedBefore ||
                                 Count(link::LinkEventKind::kLostInNoise) > lostBefore ||
                                 Count(link::LinkEventKind::kUnsolicited) > 0,
                             kSettleMs);
    // The burst has ended for the panel once two answers in a row are
    // decoded with none of its chunks between them; polling is back from
    // its last chunk to the first of those answers. (Ten megabytes take a
    // while to come through a loaded machine: that time is the burst's, not
    // the recovery's.)
    QTRY_VERIFY_WITH_TIMEOUT(decodesAfterNoise >= 2, 4 * kSettleMs);
    const qint64 took = firstDecodeAfterNoiseMs - lastNoiseMs;
    qInfo("polling back %lld ms after the burst's last chunk", static_cast<long long>(took));
    QVERIFY2(took >= 0 && took <= kSilentRecoveryBoundMs + kLoadMarginMs,
             qPrintable(QString::number(took)));
  } else {
    // Each kind of fault is told as what it is, several times over, while
    // nothing is decoded.
    const QElapsedTimer since = [] {
      QElapsedTimer timer;
      timer.start();
      return timer;
    }();
    const auto seenEnough = [&] {
      if (closing) {
        return statusLine->text().contains(QStringLiteral("连接已断开")) &&
               since.elapsed() > kReconnectBoundMs * 2;
      }
      if (fault == QStringLiteral("silent on")) {
        return Count(link::LinkEventKind::kReadTimedOut) >= timedOutBefore + 2;
      }
      return Count(link::LinkEventKind::kCheckFailed) >= failedBefore + 3;
    };
    QTRY_VERIFY_WITH_TIMEOUT(seenEnough(), 2 * kSettleMs);
    QCOMPARE(Count(link::LinkEventKind::kAnswer), answersBefore);
    QVERIFY(!window->Image14->isVisible());  // the link lamp
    if (fault.startsWith(QStringLiteral("mbap-length"))) {
      QVERIFY(CheckFailures(link::AnswerFault::kBadLength) >= 3);
    } else if (fault == QStringLiteral("wrong-tid on")) {
      QVERIFY(CheckFailures(link::AnswerFault::kWrongTransaction) >= 3);
    } else if (fault == QStringLiteral("bad-crc on")) {
      QVERIFY(CheckFailures(link::AnswerFault::kBadCrc) >= 3);
    } else if (fault == QStringLiteral("wrong-protocol on")) {
      QVERIFY(CheckFailures(link::AnswerFault::kBadProtocol) >= 3);
    }
    QVERIFY(panel->Sim().Control(off));
    VerifyPollingBackWithin(fault == QStringLiteral("silent on") ? kSilentRecoveryBoundMs
                            : closing                            ? kReconnectBoundMs
                                                                 : kRecoveryBoundMs);
  }
  const qint64 rssAfter = testing::OwnRssKiB();
  qInfo("%s, %s: RSS %lld -> %lld KiB", TransportName(transport), qPrintable(fault), rssBefore,
        rssAfter);
  QVERIFY(rssBefore > 0);
  if (!testing::kRssTellsWhatIsKept) {
    qInfo("RSS not compared: the address sanitizer keeps freed memory in quarantine");
  } else {
    QVERIFY2(rssAfter - rssBefore <= kRssGrowthLimitKb,
             qPrintable(QString::number(rssAfter - rssBefore)));
  }
  QVERIFY(window->Image14->isVisible());
}

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::NetworkEndToEnd)
#include "network_e2e_test.moc"
