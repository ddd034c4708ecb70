// The Windows program end to end under Wine, on a virtual screen: the
// controller simulator (the Linux build's) runs on a pseudo-terminal mapped
// as COM5 (with_ports.sh --sim 5), its log of received frames at
// PANEL_SIM_LOG, and behind Modbus TCP on 127.0.0.1:15502; COM9 is mapped
// to nothing.
//
// The real window polls the controller through the Windows serial line and
// writes SP; its tool windows open beside it; a port that is not there gives
// the open-failure box; and RQ_Modbus.exe itself saves the controller's
// words with --backup and exits 0, or exits 3 for a port that is not there.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 30000;  // generous: Wine on a loaded machine stays green
constexpr int kCommandMs = 120000;

// The frames the simulator received, as hex ("01 06 00 01 03 25 19 21").
QStringList ReceivedFrames() {
  QFile log(qEnvironmentVariable("PANEL_SIM_LOG"));
  QStringList frames;
  if (!log.open(QIODevice::ReadOnly)) {
    return frames;
  }
  const QRegularExpression frameLine(QStringLiteral("^\\S+\\s+rx\\s+([0-9A-Fa-f ]+)$"));
  for (const QByteArray& line : log.readAll().split('\n')) {
    const QRegularExpressionMatch match = frameLine.match(QString::fromUtf8(line).trimmed());
    if (match.hasMatch()) {
      frames << match.captured(1).trimmed().toUpper();
    }
  }
  return frames;
}

struct Finished {
  int exitCode = -1;
  QString out;
  QString err;
};

// The window program (RQ_Modbus.exe) and its console twin (RQ_Modbus.com,
// what cmd.exe and PowerShell find first for "RQ_Modbus").
const QString kWindowProgram = QStringLiteral(PANEL_PROGRAM);
const QString kConsoleProgram = QStringLiteral(PANEL_CONSOLE_PROGRAM);

// A program with `arguments`, as a script runs it.
Finished RunProgram(const QStringList& arguments, const QString& path = kWindowProgram) {
  QProcess program;
  program.start(path, arguments);
  Finished finished;
  if (!program.waitForStarted(kCommandMs) || !program.waitForFinished(kCommandMs)) {
    program.kill();
    program.waitForFinished();
    return finished;
  }
  finished.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  finished.out = QString::fromUtf8(program.readAllStandardOutput());
  finished.err = QString::fromUtf8(program.readAllStandardError());
  return finished;
}

class PanelEndToEndWin : public QObject {
  Q_OBJECT

  std::unique_ptr<ui::MainWindow> window_;
  std::vector<ui::Notice> notices_;

 private slots:
  void initTestCase() {
    QVERIFY2(!qEnvironmentVariable("PANEL_SIM_LOG").isEmpty(), "run by with_ports.sh --sim 5");
    // One window for the cases below, as an operator has: Wine refuses a
    // second main window in one process after the first was destroyed.
    window_ = std::make_unique<ui::MainWindow>();
    window_->showNotice = [this](const ui::Notice& notice) { notices_.push_back(notice); };
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), kSettleMs));
  }

  void init() { notices_.clear(); }

  void cleanupTestCase() { window_.reset(); }

  void operatorReadsAndSetsTheController() {
    ui::MainWindow& window = *window_;
    window.ShowPortSettings({QStringLiteral("COM5"), {}});

    QTest::mouseClick(window.BitBtn7, Qt::LeftButton);
    QVERIFY2(notices_.empty(), notices_.empty() ? "" : qPrintable(notices_.front().text));
    QCOMPARE(window.BitBtn7->text(), QStringLiteral("关闭串口"));
    window.CheckBox2->setChecked(true);

    // All three blocks: SP from block 0, then PV shown with its DP.
    QTRY_COMPARE_WITH_TIMEOUT(window.Memo7->text(), QStringLiteral("100.0"), kSettleMs);
    QVERIFY(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d$"))
                .match(window.Memo3->text())
                .hasMatch());
    QVERIFY(window.Image14->isVisible());  // link lamp lit
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedFrames().contains(QStringLiteral("01 03 00 28 00 14 C5 CD")),
                             kSettleMs);
    QVERIFY(ReceivedFrames().contains(QStringLiteral("01 03 00 14 00 14 05 C1")));

    // SP entry: it reaches the controller and its echo brings it on screen.
    QTest::mouseClick(window.BitBtn5, Qt::LeftButton);
    window.Memo1->setText(QStringLiteral("80.5"));
    QTest::mouseClick(window.BitBtn5, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedFrames().contains(QStringLiteral("01 06 00 01 03 25 19 21")),
                             kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.Memo7->text(), QStringLiteral("80.5"), kSettleMs);

    // The tool windows open beside it and close again while it polls.
    for (const char* tool : {"line_monitor", "trend", "finder"}) {
      QWidget* opened = window.OpenTool(tool);
      QVERIFY2(opened != nullptr, tool);
      QVERIFY(QTest::qWaitForWindowExposed(opened, kSettleMs));
      opened->close();
    }
    QVERIFY(window.Image14->isVisible());
    QVERIFY(notices_.empty());
    window.CheckBox2->setChecked(false);
    QTest::mouseClick(window.BitBtn7, Qt::LeftButton);
    QCOMPARE(window.BitBtn7->text(), QStringLiteral("打开串口"));
  }

  void aMissingPortGivesTheOpenFailureBox() {
    ui::MainWindow& window = *window_;
    QCOMPARE(window.BitBtn7->text(), QStringLiteral("打开串口"));
    window.ShowPortSettings({QStringLiteral("COM9"), {}});
    QTest::mouseClick(window.BitBtn7, Qt::LeftButton);
    // The line opens on its own thread: the box comes when it has failed.
    QTRY_COMPARE_WITH_TIMEOUT(notices_.size(), std::size_t{1}, kSettleMs);
    QCOMPARE(notices_.front().icon, QMessageBox::Critical);
    QVERIFY2(notices_.front().text.contains(QStringLiteral("COM9：没有这个端口。")) ||
                 notices_.front().informativeText.contains(QStringLiteral("COM9：没有这个端口。")),
             qPrintable(notices_.front().text + u'|' + notices_.front().informativeText));
    QCOMPARE(window.BitBtn7->text(), QStringLiteral("打开串口"));
  }

  // The command line of the window program: it prints what it does and
  // exits with the documented status. The same controller is reached on
  // COM5 and behind Modbus TCP (the simulator listens on both).
  void backupFromTheCommandLine_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("portLine");
    QTest::newRow("COM5") << QStringLiteral("COM5") << QStringLiteral("port: COM5, 9600 bit/s");
    QTest::newRow("Modbus TCP") << QStringLiteral("tcp://127.0.0.1:15502")
                                << QStringLiteral("port: tcp://127.0.0.1:15502");
  }
  void backupFromTheCommandLine() {
    QFETCH(QString, port);
    QFETCH(QString, portLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("锅炉 3.txt"));
    const Finished saved = RunProgram({QStringLiteral("--port"), port, QStringLiteral("--backup"),
                                       QDir::toNativeSeparators(file)});
    QVERIFY2(saved.exitCode == 0, qPrintable(saved.out + saved.err));
    QVERIFY2(saved.out.contains(QStringLiteral("Saved 48 registers to")), qPrintable(saved.out));
    QFile set(file);
    QVERIFY(set.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(set.readAll());
    QVERIFY(text.startsWith(QStringLiteral("# RQ_Modbus parameter set.")));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\nSP\\s+1\\s+0x[0-9A-F]{4}"))),
             qPrintable(text));
    QVERIFY2(text.contains(portLine), qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("end\n")));
  }

  void aMissingPortExitsWith3_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("RQ_Modbus.exe") << kWindowProgram;
    QTest::newRow("RQ_Modbus.com") << kConsoleProgram;
  }
  void aMissingPortExitsWith3() {
    QFETCH(QString, program);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("none.txt"));
    const Finished refused = RunProgram({QStringLiteral("--port"), QStringLiteral("COM9"),
                                         QStringLiteral("--backup"), file},
                                        program);
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.contains(QStringLiteral("COM9")), qPrintable(refused.err));
    QVERIFY(!QFile::exists(file));
  }

  void versionAndHelp_data() { aMissingPortExitsWith3_data(); }
  void versionAndHelp() {
    QFETCH(QString, program);
    const Finished version = RunProgram({QStringLiteral("--version")}, program);
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out.trimmed(), QStringLiteral("RQ_Modbus " PANEL_VERSION));
    const Finished help = RunProgram({QStringLiteral("--help")}, program);
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains(QStringLiteral("--backup")));
    const Finished bad = RunProgram({QStringLiteral("--baud"), QStringLiteral("12")}, program);
    QCOMPARE(bad.exitCode, 1);
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::PanelEndToEndWin)
#include "panel_e2e_win_test.moc"
