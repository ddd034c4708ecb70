// Parameter sets end to end against the simulator: the built RQ_Modbus run
// from the command line with no display at all, and the window's tool.
// Back up, change five parameters in the simulator, compare (exactly those
// five), restore (exactly those five, in the restore order, byte for byte
// on the line), read back verified; a restore where the simulator stops
// echoing halfway names what was written and stops; and each way the
// command line fails has its own exit status.

#include <sys/stat.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "link/request_frames.h"
#include "sim_process.h"
#include "tools/parameter_sets/parameter_set_command.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green
constexpr int kRunMs = 60000;     // one command-line run, at most

// The five parameters the tests change, and what they change them to.
struct Change {
  std::uint8_t reg;
  std::uint16_t value;
};
constexpr Change kChanges[] = {
    {1, 1234},   // SP: 123.4
    {8, 77},     // P1
    {25, 5},     // INP1: K6
    {26, 0},     // DP: no decimal
    {46, 3000},  // H.PVR: 300.0
};
// The restore order of those five: input type, DP, range limit, the rest.
const QStringList kRestoreOrder{"INP1", "DP", "H.PVR", "SP", "P1"};
const QStringList kChanged{"SP", "P1", "INP1", "DP", "H.PVR"};

QString Hex(const link::RequestFrame& frame) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()))
          .toHex(' ')
          .toUpper());
}

std::uint8_t RegisterOf(const QString& item) {
  for (std::size_t reg = 0; reg < link::kRegisterMap.size(); ++reg) {
    if (QString::fromLatin1(link::kRegisterMap[reg].mnemonic.data(),
                            static_cast<qsizetype>(link::kRegisterMap[reg].mnemonic.size())) ==
        item) {
      return static_cast<std::uint8_t>(reg);
    }
  }
  return 0xFF;
}

struct PanelRun {
  int exitCode = -1;
  QString out;
  QString err;
  qint64 ms = 0;
};

class ParameterSetsEndToEnd : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::SimProcess> sim;
  std::unique_ptr<QTemporaryDir> dir;
  tools::ParameterSet savedSet;
  // NAME=VALUE set for the program besides its usual environment.
  QStringList extraEnvironment;

  QString FilePath(const char* name) const { return dir->filePath(QString::fromLatin1(name)); }

  // The write frames the simulator received, from the `from`th on.
  QStringList WritesReceived(qsizetype from = 0) {
    return sim->ReceivedFrames().filter(QRegularExpression(QStringLiteral("^01 06 "))).mid(from);
  }
  QStringList EchoesSent() {
    return sim->SentFrames().filter(QRegularExpression(QStringLiteral("^01 06 ")));
  }

  QStringList ExpectedWrites(const QStringList& items) const {
    QStringList frames;
    for (const QString& item : items) {
      const std::uint8_t reg = RegisterOf(item);
      frames << Hex(link::BuildWriteRequest(1, reg, savedSet.words[reg]));
    }
    return frames;
  }

  bool ChangeFive() {
    for (const Change& change : kChanges) {
      if (!sim->Control(QStringLiteral("set %1 %2").arg(change.reg).arg(change.value))) {
        return false;
      }
    }
    return true;
  }

  // The built program with no display: no QT_QPA_PLATFORM, no DISPLAY, no
  // WAYLAND_DISPLAY. Any Qt warning still ends it (QT_FATAL_WARNINGS).
  // `whileRunning` is called every few milliseconds until it ends.
  PanelRun RunPanel(const QStringList& arguments, const std::function<void()>& whileRunning = {},
                    const QByteArray& input = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    // The remembered settings of this test only.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FilePath("config"));
    for (const QString& setting : extraEnvironment) {
      environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    }
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(RQ_MODBUS_PATH),
                  QStringList{"--port", sim->DevicePath()} + arguments);
    PanelRun run;
    if (!process.waitForStarted(kSettleMs)) {
      return run;
    }
    process.write(input);
    process.closeWriteChannel();
    const bool ended = QTest::qWaitFor(
        [&] {
          if (whileRunning) {
            whileRunning();
          }
          return process.state() == QProcess::NotRunning;
        },
        kRunMs);
    if (!ended) {
      process.kill();
      process.waitForFinished(kSettleMs);
      return run;
    }
    run.ms = clock.elapsed();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    qInfo("RQ_Modbus %s: exit %d after %lld ms", qPrintable(arguments.join(u' ')), run.exitCode,
          static_cast<long long>(run.ms));
    return run;
  }

  // The items a compare printed as differing: "  SP        1  ...".
  static QStringList ItemsListed(const QString& out) {
    QStringList items;
    static const QRegularExpression kItemLine(QStringLiteral("^  (\\S+)\\s+(\\d+)  "));
    for (const QString& line : out.split(u'\n')) {
      const QRegularExpressionMatch match = kItemLine.match(line);
      if (match.hasMatch()) {
        items << match.captured(1);
      }
    }
    return items;
  }

  bool LoadSaved(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      return false;
    }
    const tools::ParseResult parsed = tools::ParseParameterFile(file.readAll());
    if (!std::holds_alternative<tools::ParameterSet>(parsed)) {
      return false;
    }
    savedSet = std::get<tools::ParameterSet>(parsed);
    return true;
  }

 private slots:
  void init() {
    sim = std::make_unique<testing::SimProcess>(
        QStringList{QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(sim->Started());
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    extraEnvironment.clear();
  }
  void cleanup() { sim.reset(); }

  void commandLineBacksUpComparesAndRestores() {
    const QString path = FilePath("set.txt");
    const PanelRun backup = RunPanel({"--backup", path});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.out + backup.err));
    QVERIFY2(backup.out.contains(QStringLiteral("Saved 48 registers to %1").arg(path)),
             qPrintable(backup.out));
    QVERIFY2(backup.err.isEmpty(), qPrintable(backup.err));
    QVERIFY(LoadSaved(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray savedBytes = file.readAll();
    file.close();
    QCOMPARE(savedSet.words[1], 1000);  // SP 100.0, as the simulator starts
    QCOMPARE(savedSet.Dp(), 1);
    QCOMPARE(savedSet.header.station, QStringLiteral("1"));

    QVERIFY(ChangeFive());
    const PanelRun compare = RunPanel({"--compare", path});
    QCOMPARE(compare.exitCode, 7);
    QCOMPARE(ItemsListed(compare.out), kChanged);
    QVERIFY2(compare.err.startsWith(QStringLiteral("RQ_Modbus: 5 items differ")),
             qPrintable(compare.err));
    QCOMPARE(compare.err.count(u'\n'), 1);
    QVERIFY(WritesReceived().isEmpty());  // a compare writes nothing

    const PanelRun restore = RunPanel({"--restore", path, "--yes"});
    QCOMPARE(restore.exitCode, 0);
    QVERIFY2(
        restore.out.contains(
            QStringLiteral("Writing 5 items in this order: %1.").arg(kRestoreOrder.join(", "))),
        qPrintable(restore.out));
    QVERIFY(restore.out.contains(QStringLiteral("every item written was verified")));
    QCOMPARE(WritesReceived(), ExpectedWrites(kRestoreOrder));
    QCOMPARE(EchoesSent(), ExpectedWrites(kRestoreOrder));

    const PanelRun again = RunPanel({"--compare", path});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.out.contains(QStringLiteral("0 of 44 restorable items differ")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), savedBytes);  // the file is never changed
  }

  // The simulator stops echoing once two writes have been echoed: the third
  // is the one the restore stops at, and nothing goes out after it.
  // Without --station or --baud a command works on the line the panel
  // remembers, as the window does.
  void commandLineStartsFromTheRememberedLine() {
    sim = std::make_unique<testing::SimProcess>(QStringList{
        QStringLiteral("--station"), QStringLiteral("5"), QStringLiteral("--baud"),
        QStringLiteral("19200"), QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(sim->Started());
    {
      QSettings remembered(FilePath("config/RQ_Modbus/settings.ini"), QSettings::IniFormat);
      remembered.setValue(QStringLiteral("port/station"), QStringLiteral("5"));
      remembered.setValue(QStringLiteral("port/baud"), 19200);
    }
    const QString path = FilePath("remembered.txt");
    const PanelRun backup = RunPanel({"--backup", path});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.out + backup.err));
    QVERIFY2(backup.err.isEmpty(), qPrintable(backup.err));
    QVERIFY(LoadSaved(path));
    QCOMPARE(savedSet.header.station, QStringLiteral("5"));
    QVERIFY2(savedSet.header.port.contains(QStringLiteral("19200 bit/s")),
             qPrintable(savedSet.header.port));
  }

  // The simulator stops echoing once some writes have been echoed: the next
  // is the one the restore stops at, and nothing goes out after it. The
  // report puts every planned item in one list: written, sent without an
  // echo (settled by the read-back when there is one), not written.
  void commandLineRestoreStopsWhereTheEchoesStop_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("echoesBefore");
    QTest::addColumn<QString>("stoppedItem");
    QTest::addColumn<QString>("readBack");
    // The write is applied, only its echo withheld: the read-back settles it.
    QTest::newRow("applied without an echo")
        << QStringLiteral("no-echo on") << 2
        << QStringLiteral("sent, no echo; read back: holds the file's value") << QString();
    // The controller falls silent: neither the write nor the read-back is
    // answered, and nothing is judged.
    QTest::newRow("silent after three writes")
        << QStringLiteral("silent on") << 3 << QStringLiteral("sent, no echo: unknown")
        << QStringLiteral("read-back: no answer; the controller's values are unknown");
  }
  void commandLineRestoreStopsWhereTheEchoesStop() {
    QFETCH(QString, fault);
    QFETCH(int, echoesBefore);
    QFETCH(QString, stoppedItem);
    QFETCH(QString, readBack);
    const QString path = FilePath("set.txt");
    QCOMPARE(RunPanel({"--backup", path}).exitCode, 0);
    QVERIFY(LoadSaved(path));
    QVERIFY(ChangeFive());
    bool switched = false;
    const PanelRun restore = RunPanel({"--restore", path, "--yes"}, [&] {
      if (!switched && EchoesSent().size() >= echoesBefore) {
        switched = sim->Control(fault);
      }
    });
    QVERIFY(switched);
    QCOMPARE(restore.exitCode, 5);
    // However quickly the switch came, the log says what was echoed; the
    // program must name exactly those as written and stop at the next.
    const QStringList echoed = EchoesSent();
    QVERIFY(echoed.size() >= echoesBefore && echoed.size() < kRestoreOrder.size());
    const qsizetype written = echoed.size();
    QCOMPARE(echoed, ExpectedWrites(kRestoreOrder.mid(0, written)));
    QCOMPARE(WritesReceived(), ExpectedWrites(kRestoreOrder.mid(0, written + 1)));
    const QString stoppedAt = kRestoreOrder[written];
    const QString notWritten = kRestoreOrder.mid(written + 1).join(QStringLiteral(", "));
    QCOMPARE(restore.err,
             QStringLiteral("RQ_Modbus: restore stopped at %1 (register %2): no echo within 1.5 s; "
                            "written: %3; %1: %4; not written: %5%6\n")
                 .arg(stoppedAt)
                 .arg(RegisterOf(stoppedAt))
                 .arg(kRestoreOrder.mid(0, written).join(QStringLiteral(", ")), stoppedItem,
                      notWritten.isEmpty() ? QStringLiteral("none") : notWritten,
                      readBack.isEmpty() ? QString() : QStringLiteral("; ") + readBack));
    // Its own line, as the write's outcome came: not known yet.
    const QRegularExpression itemLine(
        QStringLiteral("\n  %1/5  %2 \\(register %3\\) = [^\n]*: sent, no echo: unknown "
                       "\\(waited 1\\.5 s\\)\n")
            .arg(written + 1)
            .arg(QRegularExpression::escape(stoppedAt))
            .arg(RegisterOf(stoppedAt)));
    QVERIFY2(itemLine.match(restore.out).hasMatch(), qPrintable(restore.out));
    QVERIFY2(restore.out.contains(QStringLiteral("Stopped at: %1: %2.\n").arg(stoppedAt, stoppedItem)),
             qPrintable(restore.out));
    if (readBack.isEmpty()) {
      QVERIFY2(restore.out.contains(QStringLiteral("\nVerified: ")), qPrintable(restore.out));
    } else {
      QVERIFY2(!restore.out.contains(QStringLiteral("Verified")), qPrintable(restore.out));
      QVERIFY2(restore.out.contains(QStringLiteral("\nRead-back: no answer; the controller's values "
                                                   "are unknown.\nWritten and echoed: %1.\n")
                                        .arg(kRestoreOrder.mid(0, written).join(QStringLiteral(", ")))),
               qPrintable(restore.out));
    }
  }

  void commandLineExitStatuses_data() {
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    const QByteArray good;  // the backup made first
    QTest::newRow("port cannot be opened")
        << QStringList{} << QStringList{"--port", "/nonexistent/tty", "--compare", "%1"} << good
        << 3 << QStringLiteral("RQ_Modbus: cannot open the port");
    QTest::newRow("bad file") << QStringList{"set 1 1234"}
                              << QStringList{"--restore", "%1", "--yes"}
                              << QByteArray("format: 7\n") << 2
                              << QStringLiteral("line 1: unknown format version \"7\"");
    QTest::newRow("silent controller")
        << QStringList{"silent on"} << QStringList{"--compare", "%1"} << good
        << 4 << QStringLiteral("RQ_Modbus: no answer within 5.0 s");
    // Refused at the first item of three: the two after it are named in
    // the order the restore would have written them, not in register order.
    QTest::newRow("exception reply")
        << QStringList{"set 8 77", "set 46 3000", "set 26 0", "exception-write 2"}
        << QStringList{"--restore", "%1", "--yes"} << good << 5
        << QStringLiteral(
               "RQ_Modbus: restore stopped at DP (register 26): refused with Modbus "
               "exception 02 (illegal data address); written: none; not written: H.PVR, P1\n");
    // The controller answers the first write with an echo of another value:
    // the restore stops there at once, saying what it echoed.
    QTest::newRow("echo of another value")
        << QStringList{"set 8 77", "set 46 3000", "set 26 0", "echo-other on"}
        << QStringList{"--restore", "%1", "--yes"} << good << 5
        << QStringLiteral(
               "RQ_Modbus: restore stopped at DP (register 26): the echo differs from what was "
               "written: the controller echoed register 26 = 2; written: none; not written: "
               "H.PVR, P1");
    // Written and echoed, but the controller keeps its own value: the
    // read-back tells.
    QTest::newRow("verification failed")
        << QStringList{"set 8 77", "locked on"} << QStringList{"--restore", "%1", "--yes"} << good
        << 6
        << QStringLiteral("RQ_Modbus: verification failed: P1 read back different from the "
                          "file\n");
    QTest::newRow("not confirmed")
        << QStringList{"set 8 77"} << QStringList{"--restore", "%1"} << good
        << 8 << QStringLiteral("RQ_Modbus: restore not confirmed");
  }
  void commandLineExitStatuses() {
    QFETCH(QStringList, controls);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, fileText);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const QString path = FilePath("set.txt");
    const PanelRun backup = RunPanel({"--backup", path});
    QVERIFY2(backup.exitCode == 0,
             qPrintable(backup.out + backup.err + sim->AllFrames().join(u'\n')));
    if (!fileText.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(fileText);
    }
    for (const QString& control : controls) {
      QVERIFY(sim->Control(control));
    }
    QStringList filled;
    for (const QString& argument : arguments) {
      filled << (argument == QStringLiteral("%1") ? path : argument);
    }
    const PanelRun run = RunPanel(filled);
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QStringLiteral("exit %1\n%2%3").arg(run.exitCode).arg(run.out, run.err)));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QCOMPARE(run.err.count(u'\n'), 1);
    // Only a restore that was under way wrote anything.
    if (exitCode != 5 && exitCode != 6) {
      QVERIFY(WritesReceived().isEmpty());
    }
  }

  // The commands speak English throughout, on a Chinese system whose own
  // messages are Chinese, with a window last set to Chinese: every line,
  // the failures' causes, the port's and the settings' included. With
  // --lang zh they speak Chinese.
  void commandsSpeakOneLanguage() {
    // (Under LOCPATH glibc keeps a little memory for good; the sanitizer
    // build's leak checker is told so.)
    extraEnvironment = {QStringLiteral("LOCPATH=" PANEL_TEST_LOCALE_DIR),
                        QStringLiteral("LSAN_OPTIONS=suppressions=" PANEL_LSAN_SUPPRESSIONS),
                        QStringLiteral("LANG=zh_CN.UTF-8"), QStringLiteral("LANGUAGE=zh_CN"),
                        QStringLiteral("LC_ALL=")};
    {
      QSettings remembered(FilePath("config/RQ_Modbus/settings.ini"), QSettings::IniFormat);
      remembered.setValue(QStringLiteral("ui/language"), QStringLiteral("zh"));
      remembered.setValue(QStringLiteral("port/framing"), QStringLiteral("8_X_9"));  // a warning
    }
    const QString path = FilePath("set.txt");
    const QString fifo = FilePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QList<QStringList> runs{
        {"--backup", path},
        {"--compare", path},
        {"--restore", path, "--yes"},
        {"--restore", path},
        {"--compare", FilePath("missing.txt")},
        {"--compare", fifo},
        {"--backup", dir->path()},
        {"--compare", path, "--port", "/nonexistent/tty"},
        {"--find", "--quick", "--port", "/nonexistent/tty"},
    };
    // Ideographs, CJK punctuation and full-width forms.
    static const QRegularExpression kCjk(
        QStringLiteral("[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-\\x{FFEF}]"));
    QVERIFY(sim->Control(QStringLiteral("set 8 77")));
    for (const QStringList& arguments : runs) {
      const PanelRun run = RunPanel(arguments);
      const QString all = run.out + run.err;
      QVERIFY2(run.exitCode >= 0, qPrintable(arguments.join(u' ')));
      QVERIFY2(!all.isEmpty(), qPrintable(arguments.join(u' ')));
      QVERIFY2(!kCjk.match(all).hasMatch(), qPrintable(arguments.join(u' ') + u'\n' + all));
    }
    // The settings' warning and a file's cause were among them, in English.
    const PanelRun missing = RunPanel({"--compare", FilePath("missing.txt")});
    QVERIFY2(missing.err.contains(QStringLiteral("holds values that are no good")) &&
                 missing.err.contains(QStringLiteral("No such file or directory")),
             qPrintable(missing.err));

    const PanelRun chinese = RunPanel({"--lang", "zh", "--compare", FilePath("missing.txt")});
    QCOMPARE(chinese.exitCode, 2);
    QVERIFY2(chinese.out.startsWith(QStringLiteral("串口 ")), qPrintable(chinese.out));
    QVERIFY2(chinese.err.contains(QStringLiteral("无法读取")), qPrintable(chinese.err));
  }

  // The window itself needs a display: without one, one line says so and
  // which commands need none, and the exit status is 1.
  void theWindowWithoutADisplaySaysSo() {
    const PanelRun run = RunPanel({"--station", "3"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("no display: the window needs an X11 or Wayland display; the "
                                     "commands --find, --backup, --compare, --restore work "
                                     "without one\n"));
  }

  // The window: the same through 工具 → 参数备份 and 参数比较与恢复.
  void windowBacksUpComparesAndRestores() {
    ui::MainWindow window;
    window.ShowPortSettings({sim->DevicePath(), {}});
    window.showNotice = [](const ui::Notice& notice) {
      QFAIL(qPrintable(QStringLiteral("unexpected notice: ") + notice.text));
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.OpenPortAndPoll();
    QTRY_COMPARE_WITH_TIMEOUT(window.Link().Image().Dp(), 1, kSettleMs);

    const QString path = FilePath("window-set.txt");
    QStringList problems;
    QStringList questions;
    bool confirm = true;
    // The menu action makes the window and asks for the file once the
    // window shows; the questions are answered here.
    window.findChild<QAction*>(QStringLiteral("ParameterBackupAction"))->trigger();
    auto* tool = window.findChild<tools::ParameterSetsWindow*>();
    QVERIFY(tool != nullptr);
    tool->choosePath = [&](bool) { return path; };
    tool->confirmRestore = [&](const QString& question) {
      questions << question;
      return confirm;
    };
    tool->showProblem = [&](const QString& text) { problems << text; };
    QTRY_VERIFY_WITH_TIMEOUT(tool->Task().Running(), kSettleMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tool->Task().Running(), kSettleMs);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    QVERIFY(tool->statusLabel->text().startsWith(QStringLiteral("已备份 48 个寄存器")));
    QVERIFY(LoadSaved(path));

    QVERIFY(ChangeFive());
    // The simulator takes its control lines in its own time: the panel has
    // read all five before the compare begins.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(std::begin(kChanges), std::end(kChanges),
                                         [&window](const Change& change) {
                                           return window.Link().Image().registers[change.reg] ==
                                                  change.value;
                                         }),
                             kSettleMs);
    window.findChild<QAction*>(QStringLiteral("ParameterRestoreAction"))->trigger();
    QCOMPARE(window.findChild<tools::ParameterSetsWindow*>(), tool);  // the same window
    QTRY_VERIFY_WITH_TIMEOUT(tool->Task().Running(), kSettleMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tool->Task().Running(), kSettleMs);
    QStringList shownDifferent;
    QStringList highlighted;
    for (int row = 0; row < tool->table->rowCount(); ++row) {
      const QString item = tool->table->item(row, tools::ParameterSetsWindow::kItem)->text();
      if (tool->table->item(row, tools::ParameterSetsWindow::kResult)->text() ==
          QStringLiteral("不同")) {
        shownDifferent << item;
      }
      if (tool->table->item(row, tools::ParameterSetsWindow::kResult)->background() != QBrush()) {
        highlighted << item;
      }
    }
    QCOMPARE(shownDifferent, kChanged);
    QCOMPARE(highlighted, kChanged);
    QCOMPARE(tool->table->item(1, tools::ParameterSetsWindow::kFileValue)->text(),
             QStringLiteral("100.0  (0x03E8)"));
    QCOMPARE(tool->table->item(1, tools::ParameterSetsWindow::kControllerValue)->text(),
             QStringLiteral("1234  (0x04D2)"));  // the controller is at DP 0 now
    QVERIFY(WritesReceived().isEmpty());
    QVERIFY(tool->restoreButton->isEnabled());

    QTest::mouseClick(tool->restoreButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tool->Task().Running(), kSettleMs * 2);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions.front().contains(kRestoreOrder.join(QStringLiteral(", "))));
    QCOMPARE(WritesReceived(), ExpectedWrites(kRestoreOrder));
    QCOMPARE(tool->statusLabel->text(), QStringLiteral("恢复完成：写入 5 项，回读核对全部一致。"));
    QCOMPARE(tools::ItemsIn(tool->Task().Items(), tools::ItemState::kVerified).size(), 44);
    QCOMPARE(window.Link().Image().Dp(), 1);

    // Again with the simulator falling silent on writes after two echoes.
    QVERIFY(ChangeFive());
    const qsizetype writesBefore = WritesReceived().size();
    int echoes = 0;
    connect(&window.Session(), &session::PanelSession::LineActivity, this,
            [&](const session::LineRecord& record) {
              if (record.event.kind == link::LinkEventKind::kEcho && ++echoes == 2) {
                // Before the task hands the link the third write.
                QVERIFY(sim->Control(QStringLiteral("no-echo on")));
              }
            });
    QTest::mouseClick(tool->restoreButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tool->Task().Running(), kSettleMs * 2);
    QVERIFY(sim->Control(QStringLiteral("no-echo off")));
    QCOMPARE(WritesReceived(writesBefore), ExpectedWrites(kRestoreOrder.mid(0, 3)));
    QCOMPARE(tool->Task().StoppedAt(), std::optional<std::uint8_t>(RegisterOf("H.PVR")));
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.front(),
             QStringLiteral("恢复已停止：无应答：H.PVR = 400.0 没有回显。已写入：INP1, DP；"
                            "未写入：SP, P1。\nH.PVR 已发出，没有回显；回读：与文件一致。"));
    const auto resultOf = [&](const char* item) {
      return tool->table
          ->item(RegisterOf(QString::fromLatin1(item)), tools::ParameterSetsWindow::kResult)
          ->text();
    };
    QCOMPARE(resultOf("INP1"), QStringLiteral("已核对"));
    QCOMPARE(resultOf("DP"), QStringLiteral("已核对"));
    QCOMPARE(resultOf("H.PVR"), QStringLiteral("恢复停在此项：已发出，无回显；回读：与文件一致"));
    QCOMPARE(resultOf("SP"), QStringLiteral("未写入"));
    QCOMPARE(resultOf("P1"), QStringLiteral("未写入"));

    // Closing the tool deletes it.
    QPointer<tools::ParameterSetsWindow> closed(tool);
    tool->close();
    QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), kSettleMs);
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::ParameterSetsEndToEnd)
#include "parameter_sets_e2e_test.moc"
