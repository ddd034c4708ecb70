// The parameter set task on a session with a scripted controller behind a
// fake port and a fake clock: one write on the line at a time, each after
// the echo of the one before, in the restore order; a refused write stops
// the restore; cancel takes effect between writes; a bad file, a declined
// restore or a panel that does not poll write nothing.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "link/modbus_crc.h"
#include "link/request_frames.h"
#include "session/panel_session.h"
#include "support/fake_line.h"
#include "support/fakes.h"
#include "tools/parameter_sets/parameter_set_task.h"

namespace panel::tools {
namespace {

using namespace std::chrono_literals;

// Runs a backup or restore from start to end against a controller simulated in the fixture. init()
// gives the controller the same words as the file a test will use, so the registers a test then
// changes are the whole difference a restore meets. The test starts the task, and RunTask() pumps
// events and moves the fake clock while Serve() answers each frame from the registers and logs the
// writes. The checks then compare that log, the outcomes collected from Finished and the state of
// the task's items.
constexpr std::uint8_t kSp = 1;
constexpr std::uint8_t kInp1 = 25;
constexpr std::uint8_t kDp = 26;
constexpr std::uint8_t kHPvr = 46;
// Bounds RunTask(), so a task that never ends fails its test instead of hanging it.
constexpr int kStepLimit = 400;

// The CRC goes on low byte first, as Modbus RTU sends it. The bytes come by value so they can be
// extended here.
QByteArray Frame(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = link::ModbusCrc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// Station 1 has to match SetStation("1") in init(), since the tests compare whole frames, address
// and CRC included.
QByteArray WriteFrame(std::uint8_t reg, std::uint16_t value) {
  const link::RequestFrame frame = link::BuildWriteRequest(1, reg, value);
  return QByteArray(reinterpret_cast<const char*>(frame.data()),
                    static_cast<qsizetype>(frame.size()));
}

class ParameterSetTaskTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::FakeLines> port;
  std::unique_ptr<session::PanelSession> session;
  std::unique_ptr<ParameterSetTask> task;
  std::unique_ptr<QTemporaryDir> dir;

  // The controller behind the port.
  RegisterWords registers{};
  std::map<std::uint8_t, std::uint8_t> refusals;  // register -> exception code
  // Index of the first frame in port->written not yet answered; it has to return to 0 with each
  // new port.
  std::size_t served = 0;
  std::vector<QByteArray> writes;
  std::vector<std::size_t> queuedAtWrite;  // writes waiting in the link as each went out
  // Keeps each outcome rather than the last one, so comparing with a one-element list also catches
  // a task that finishes twice.
  std::vector<TaskOutcome> outcomes;
  bool answerConfirmation = true;

  // Answers every frame the port took since the last call.
  bool Serve() {
    bool any = false;
    while (served < port->written.size()) {
      // The index moves on before the reply is delivered, so a frame is answered once even if its
      // reply makes the session send another.
      const QByteArray request = port->written[served++];
      any = true;
      const auto byte = [&](int i) { return static_cast<std::uint8_t>(request[i]); };
      if (byte(1) == 0x03) {
        std::array<std::uint16_t, 20> block{};
        for (std::size_t i = 0; i < block.size(); ++i) {
          // A read gets 20 words from the start register in byte 3, whatever count it asked for,
          // with 0 past the last register: a start of 40 gives registers 40 to 47 and twelve
          // zeros.
          const std::size_t reg = byte(3) + i;
          block[i] = reg < registers.size() ? registers[reg] : 0;
        }
        const std::vector<std::uint8_t> answer = testing::ReadResponse(block);
        port->Deliver(QByteArray(reinterpret_cast<const char*>(answer.data()),
                                 static_cast<qsizetype>(answer.size())));
      } else if (byte(1) == 0x06) {
        writes.push_back(request);
        // Counted before the echo goes out, so a task that queued its next write early would show
        // here as more than 0.
        queuedAtWrite.push_back(session->Link().QueuedWrites());
        const std::uint8_t reg = byte(3);
        if (const auto refusal = refusals.find(reg); refusal != refusals.end()) {
          // A refusal carries the function code with its top bit set, 0x06 becoming 0x86, then the
          // exception code. The register keeps its old word for the read-back to find.
          port->Deliver(Frame({1, 0x86, refusal->second}));
        } else {
          // The register changes before the echo is delivered, so a read that follows the echo
          // sees the new word. The high byte comes first: 0x00 and 0x23 give 35.
          registers[reg] = static_cast<std::uint16_t>(byte(4) << 8 | byte(5));
          port->Deliver(request);
        }
      }
      QCoreApplication::processEvents();
    }
    return any;
  }

  // Polls, answering every request, until the task ends.
  bool RunTask() {
    for (int step = 0; step < kStepLimit && task->Running(); ++step) {
      QCoreApplication::processEvents();
      // Time moves on only when no frame was waiting, so a poll period does not pass over a
      // request still to be answered.
      if (!Serve()) {
        port->clock.Advance(link::kPollPeriod);
        session->PollTick();
      }
    }
    // One more pass lets signals still queued when the task stopped reach outcomes.
    QCoreApplication::processEvents();
    return !task->Running() && !outcomes.empty();
  }

  // An empty spoil gives a well-formed file of these words; any other is written byte for byte.
  // The file is closed on return, so the task reads it complete.
  QString FileWith(const RegisterWords& words, const QByteArray& spoil = {}) {
    ParameterSet set;
    set.words = words;
    const QString path = dir->filePath(QStringLiteral("set.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
      return {};
    }
    file.write(spoil.isEmpty() ? FormatParameterFile(set) : spoil);
    return path;
  }

  RegisterWords Starting() const {
    RegisterWords words{};
    for (std::size_t reg = 0; reg < words.size(); ++reg) {
      // Each register gets a word of its own, so a word sent to the wrong register shows: SP is
      // 11, INP1 35, H.PVR 56.
      words[reg] = static_cast<std::uint16_t>(10 + reg);
    }
    words[kDp] = 1;
    return words;
  }

 private slots:
  // Qt Test calls this before each test function and each data row, so changed registers, refusals
  // and logs do not carry over.
  void init() {
    port = std::make_unique<testing::FakeLines>();
    session =
        std::make_unique<session::PanelSession>(testing::OnThisThread(*port));
    session->SetStation("1");
    session->SetCommunicationOn(true);
    session->OpenPort();
    task = std::make_unique<ParameterSetTask>(*session);
    dir = std::make_unique<QTemporaryDir>();
    registers = Starting();
    refusals.clear();
    served = 0;
    writes.clear();
    queuedAtWrite.clear();
    outcomes.clear();
    answerConfirmation = true;
    connect(task.get(), &ParameterSetTask::Finished, this,
            [this](TaskOutcome outcome) { outcomes.push_back(outcome); });
    // Reads answerConfirmation when the task asks, so a test can still change the answer after
    // init().
    connect(task.get(), &ParameterSetTask::ConfirmationNeeded, this,
            [this] { task->Confirm(answerConfirmation); });
  }
  void cleanup() {
    // The task refers to the session and the session to the port, so they go in this order; init()
    // can then replace the port with no user left.
    task.reset();
    session.reset();
  }

  void restoreWritesOneAtATimeInOrderAndVerifies() {
    const RegisterWords file = Starting();
    registers[kSp] = 999;
    registers[kDp] = 0;
    registers[kInp1] = 3;
    registers[kHPvr] = 1;
    registers[0] = 4321;  // PV: a reading, never written
    QVERIFY(task->Restore(FileWith(file)));
    QVERIFY(RunTask());
    QCOMPARE(outcomes, std::vector<TaskOutcome>{TaskOutcome::kVerified});
    const std::vector<QByteArray> expected{
        WriteFrame(kInp1, file[kInp1]), WriteFrame(kDp, file[kDp]), WriteFrame(kHPvr, file[kHPvr]),
        WriteFrame(kSp, file[kSp])};
    QCOMPARE(writes, expected);
    // The task hands the link one write at a time, after the echo before.
    QCOMPARE(queuedAtWrite, std::vector<std::size_t>(expected.size(), 0));
    QCOMPARE(task->WritesDone(), expected.size());
    QCOMPARE(ItemsIn(task->Items(), ItemState::kDifferent), QStringList());
    QCOMPARE(ItemsIn(task->Items(), ItemState::kNotRestored),
             (QStringList{"PV", "OUTL", "AT", "status"}));
    // Of the 48 registers 4 are not restored; the other 44 are the 4 just written and 40 that
    // matched from the start.
    QCOMPARE(ItemsIn(task->Items(), ItemState::kVerified).size(), 44);
  }

  void aRefusedWriteStopsTheRestore() {
    const RegisterWords file = Starting();
    registers[kSp] = 999;
    registers[kDp] = 0;
    registers[kInp1] = 3;
    registers[kHPvr] = 1;
    // DP is second in the order, so one write comes before the stop and two items remain after it.
    refusals[kDp] = 0x03;
    QVERIFY(task->Restore(FileWith(file)));
    QVERIFY(RunTask());
    QCOMPARE(outcomes, std::vector<TaskOutcome>{TaskOutcome::kStopped});
    QCOMPARE(writes,
             (std::vector<QByteArray>{WriteFrame(kInp1, file[kInp1]), WriteFrame(kDp, file[kDp])}));
    QCOMPARE(task->StoppedAt(), std::optional<std::uint8_t>(kDp));
    QCOMPARE(task->Cause().kind, link::LinkEventKind::kWriteRefused);
    QCOMPARE(task->Cause().exceptionCode, 0x03);
    const Comparison& items = task->Items();
    QCOMPARE(items.rows[kInp1].state, ItemState::kVerified);
    QCOMPARE(items.rows[kDp].state, ItemState::kStoppedAt);
    QCOMPARE(items.rows[kSp].state, ItemState::kNotWritten);
    QCOMPARE(items.rows[kSp].controllerWord, 999);  // read back after the stop
    QCOMPARE(task->WrittenItems(), QStringList{"INP1"});
    // In the order the restore would have written them, not register order.
    QCOMPARE(task->NotWrittenItems(), (QStringList{"H.PVR", "SP"}));
  }

  void cancelTakesEffectBetweenWrites() {
    const RegisterWords file = Starting();
    registers[kSp] = 999;
    registers[kDp] = 0;
    registers[kInp1] = 3;
    // The signal for INP1 arrives before the next write is handed over, so DP and SP stay
    // unwritten, while INP1 is still read back and verified.
    connect(task.get(), &ParameterSetTask::ItemDone, this, [this] { task->Cancel(); });
    QVERIFY(task->Restore(FileWith(file)));
    QVERIFY(RunTask());
    QCOMPARE(outcomes, std::vector<TaskOutcome>{TaskOutcome::kCancelled});
    QCOMPARE(writes, std::vector<QByteArray>{WriteFrame(kInp1, file[kInp1])});
    // ItemsIn() goes by register number, so SP (1) stands before DP (26), though DP would have
    // been written first.
    QCOMPARE(ItemsIn(task->Items(), ItemState::kNotWritten), (QStringList{"SP", "DP"}));
    QCOMPARE(task->Items().rows[kInp1].state, ItemState::kVerified);
  }

  void nothingIsWritten_data() {
    QTest::addColumn<QByteArray>("spoil");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<TaskOutcome>("outcome");
    QTest::newRow("unknown format")
        << QByteArray("format: 9\n") << true << true << TaskOutcome::kFileFault;
    QTest::newRow("binary") << QByteArray("\x01\x02\x03\xFF", 4) << true << true
                            << TaskOutcome::kFileFault;
    QTest::newRow("not confirmed") << QByteArray() << false << true << TaskOutcome::kNotConfirmed;
    QTest::newRow("communication off") << QByteArray() << true << false << TaskOutcome::kNotPolling;
  }
  void nothingIsWritten() {
    QFETCH(QByteArray, spoil);
    QFETCH(bool, confirm);
    QFETCH(bool, polling);
    QFETCH(TaskOutcome, outcome);
    answerConfirmation = confirm;
    session->SetCommunicationOn(polling);
    // Leaves one item to write; with equal words an unconfirmed restore would write nothing anyway
    // and the row would prove little.
    registers[kSp] = 999;
    // Restore() returns true in each of these rows, a bad file included; the reason arrives later
    // as the outcome.
    QVERIFY(task->Restore(FileWith(Starting(), spoil)));
    QVERIFY(RunTask());
    QCOMPARE(outcomes, std::vector<TaskOutcome>{outcome});
    QVERIFY(writes.empty());
    QCOMPARE(registers[kSp], 999);
  }

  void backupSavesWhatOneFreshCycleRead() {
    registers[kSp] = 0xFC18;  // -1000
    const QString path = dir->filePath(QStringLiteral("backup.txt"));
    QVERIFY(task->Backup(path));
    QVERIFY(RunTask());
    QCOMPARE(outcomes, std::vector<TaskOutcome>{TaskOutcome::kVerified});
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const ParseResult parsed = ParseParameterFile(saved.readAll());
    QVERIFY(std::holds_alternative<ParameterSet>(parsed));
    const ParameterSet& set = std::get<ParameterSet>(parsed);
    // The backup holds the readings too, such as PV and status, although a restore leaves them
    // alone.
    QCOMPARE(set.words, registers);
    QCOMPARE(set.header.station, QStringLiteral("1"));
    QVERIFY(writes.empty());
  }
};

}  // namespace
}  // namespace panel::tools

QTEST_GUILESS_MAIN(panel::tools::ParameterSetTaskTest)
#include "parameter_set_task_test.moc"
