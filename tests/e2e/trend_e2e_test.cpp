// The trend and recording end to end: the real window and serial component
// against the simulator. A recording of a step response is checked row by
// row against the values the simulator logged as it sent them; a path that
// cannot be opened and a disk that fills stop the recording with a notice
// while polling goes on; the recording outlives the trend window; gaps,
// spans, the cursor and the picture on the real window. (The operator guide's
// picture of the trend is taken by scripts/trend-picture.)

#include <sys/mount.h>

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "panel_on_sim.h"
#include "tools/trend/csv_row.h"
#include "tools/trend/trend_notice.h"
#include "tools/trend/trend_recorder.h"
#include "tools/trend/trend_window.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green
// The step response recorded: about 33 block-0 answers. TREND_RECORD_SECONDS
// records longer when run by hand (180 for three minutes).
int RecordMs() {
  bool ok = false;
  const int seconds = qEnvironmentVariableIntValue("TREND_RECORD_SECONDS", &ok);
  return ok && seconds > 0 ? seconds * 1000 : 50000;
}
// A row is the answer's decode: the chunk ends 100 ms after the last byte
// and the window thread takes it; allow a loaded machine a second.
constexpr qint64 kDecodeLatenessMs = 1000;
// The simulator's PV follows SP with this time constant (seconds).
constexpr char kTimeConstantS[] = "10";
// The seconds since the start and the rows' times come from the steady and
// the wall clock; over the run they agree this well.
constexpr double kClockAgreementS = 0.2;

struct SimValue {
  qint64 wallMs;
  int pv;
  int sp;
};

// The simulator's values log: "<mono s> <wall s> station=1 pv=278 sp=1000 crc=ok".
std::vector<SimValue> ReadValuesLog(const QString& path) {
  QFile file(path);
  std::vector<SimValue> values;
  if (!file.open(QIODevice::ReadOnly)) {
    return values;
  }
  const QRegularExpression line(
      QStringLiteral("^\\S+ (\\d+)\\.(\\d{6}) station=1 pv=(-?\\d+) sp=(-?\\d+) crc=ok$"));
  for (const QByteArray& bytes : file.readAll().split('\n')) {
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(bytes));
    if (match.hasMatch()) {
      values.push_back(
          {match.captured(1).toLongLong() * 1000 + match.captured(2).toLongLong() / 1000,
           match.captured(3).toInt(), match.captured(4).toInt()});
    }
  }
  return values;
}

QStringList CsvLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QByteArray content = file.readAll();
  if (!content.endsWith("\r\n")) {
    return {QStringLiteral("(the file does not end in a line end)")};
  }
  QStringList lines = QString::fromUtf8(content).split(QStringLiteral("\r\n"));
  lines.removeLast();
  return lines;
}

tools::TrendNotice* Notice(QWidget* owner) {
  for (auto* box : owner->findChildren<tools::TrendNotice*>(QStringLiteral("TrendNotice"))) {
    if (box->isVisible()) {
      return box;
    }
  }
  return nullptr;
}

class TrendEndToEnd : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir;
  std::unique_ptr<testing::PanelOnSim> panel;
  testing::SimProcess* sim = nullptr;
  ui::MainWindow* window = nullptr;
  QPointer<tools::TrendWindow> trend;

  QString ValuesLogPath() const { return dir.filePath(QStringLiteral("values.log")); }

  tools::TrendWindow* OpenTrend() {
    window->findChild<QAction*>(QStringLiteral("TrendAction"))->trigger();
    return window->findChild<tools::TrendWindow*>();
  }

  bool PollingGoesOn() {
    return panel->AnswersGoOn(3, kSettleMs);
  }

  // Moves the mouse over the plot to a time (seconds since the epoch).
  void MoveCursorTo(double wallSeconds) {
    const QPointF at(trend->plot->xAxis->coordToPixel(wallSeconds),
                     trend->plot->axisRect()->rect().center().y());
    QMouseEvent move(QEvent::MouseMove, at, trend->plot->mapToGlobal(at), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(trend->plot, &move);
  }

  // Samples of the PV series the trend holds.
  std::size_t PvSamples() const { return trend->SeriesOf(link::kPvRegister)->Samples().Size(); }

 private slots:
  void init() {
    QFile::remove(ValuesLogPath());
    panel = std::make_unique<testing::PanelOnSim>(
        QStringList{QStringLiteral("--tau-s"), QString::fromLatin1(kTimeConstantS),
                    QStringLiteral("--values-log"), ValuesLogPath()});
    QVERIFY(panel->Started());
    sim = &panel->Sim();
    window = &panel->Window();
    trend = OpenTrend();
    QVERIFY(trend != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(trend));
    QTest::mouseClick(window->BitBtn7, Qt::LeftButton);
    QCOMPARE(window->BitBtn7->text(), QStringLiteral("关闭串口"));
    QTRY_VERIFY_WITH_TIMEOUT(window->Session().PortIsOpen(), kSettleMs);
  }
  void cleanup() { panel.reset(); }

  void recordingMatchesWhatTheControllerSent() {
    const QString path = dir.filePath(QStringLiteral("step.csv"));
    QVERIFY(trend->AddSeries(tools::RegisterByMnemonic("OUTL")));
    QVERIFY(trend->StartRecording(path));
    QVERIFY(trend->recordLabel->text().contains(path));
    window->CheckBox2->setChecked(true);
    QTest::qWait(RecordMs() / 2);
    QVERIFY(sim->Control(QStringLiteral("manual on")));
    QTest::qWait(RecordMs() / 2);
    trend->StopRecording();
    QVERIFY(trend->Recorder() == nullptr);
    QVERIFY(tools::TrendRecorder::Running(window) == nullptr);
    QCOMPARE(trend->recordButton->text(), QStringLiteral("开始记录..."));

    const QStringList lines = CsvLines(path);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0], QStringLiteral("time,elapsed_s,PV,SP,OUTL,error,status"));
    const std::vector<SimValue> sent = ReadValuesLog(ValuesLogPath());
    QVERIFY2(sent.size() > 25, qPrintable(QString::number(sent.size())));

    // Every row is one answer the simulator sent, in order, with its values.
    std::size_t next = 0;
    int rowsWithValues = 0;
    double firstPv = 0.0;
    double lastPv = 0.0;
    double previousElapsed = -1.0;
    qint64 firstRowMs = 0;
    double firstElapsed = 0.0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QStringList fields = lines[i].split(QLatin1Char(','));
      QCOMPARE(fields.size(), 7);
      const QDateTime time = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
      QVERIFY2(time.isValid(), qPrintable(fields[0]));
      QVERIFY2(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")).match(fields[0]).hasMatch(),
               qPrintable(fields[0]));
      const qint64 rowMs = time.toMSecsSinceEpoch();
      // Seconds since the start run with the row's own time.
      const double elapsed = fields[1].toDouble();
      QVERIFY(elapsed > previousElapsed);
      if (i == 1) {
        firstRowMs = rowMs;
        firstElapsed = elapsed;
      }
      QVERIFY2(std::abs((elapsed - firstElapsed) -
                        static_cast<double>(rowMs - firstRowMs) / 1000.0) < kClockAgreementS,
               qPrintable(lines[i]));
      previousElapsed = elapsed;
      // The answer this row was decoded from: the first one sent before it
      // that no earlier row took, and not much before it.
      while (next < sent.size() && sent[next].wallMs < rowMs - kDecodeLatenessMs) {
        ++next;
      }
      QVERIFY2(next < sent.size(), qPrintable(lines[i]));
      const SimValue& answer = sent[next];
      QVERIFY2(answer.wallMs <= rowMs && rowMs - answer.wallMs <= kDecodeLatenessMs,
               qPrintable(QStringLiteral("%1: sent at %2").arg(lines[i]).arg(answer.wallMs)));
      ++next;
      QVERIFY(fields[5].isEmpty());  // no error code
      if (fields[2].isEmpty() || fields[6].isEmpty()) {
        // Only before blocks 1 and 2 first came (the DP, the status): the
        // first row at most.
        QCOMPARE(i, 1);
        QVERIFY(fields[3].isEmpty() == fields[2].isEmpty());
        continue;
      }
      QVERIFY2(QRegularExpression(QStringLiteral("^0x[0-9A-F]{4}$")).match(fields[6]).hasMatch(),
               qPrintable(fields[6]));
      QCOMPARE(fields[2], QString::number(answer.pv / 10.0, 'f', 1));
      QCOMPARE(fields[3], QString::number(answer.sp / 10.0, 'f', 1));
      QVERIFY(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d$")).match(fields[4]).hasMatch());
      lastPv = fields[2].toDouble();
      firstPv = rowsWithValues == 0 ? lastPv : firstPv;
      ++rowsWithValues;
      // The trend took the same decode: a PV sample at the row's time.
      const auto& samples = trend->SeriesOf(link::kPvRegister)->Samples();
      bool inTrend = false;
      for (std::size_t s = 0; s < samples.Size(); ++s) {
        inTrend = inTrend || (samples[s].wallMs == rowMs && samples[s].value == lastPv);
      }
      QVERIFY2(inTrend, qPrintable(lines[i]));
    }
    // One row per answer: at most the last answer sent was still on its way.
    QVERIFY2(next + 1 >= sent.size(),
             qPrintable(QStringLiteral("%1 of %2").arg(next).arg(sent.size())));
    QVERIFY(rowsWithValues > 25);
    QVERIFY2(lastPv > firstPv + 20.0,
             qPrintable(QStringLiteral("%1 → %2").arg(firstPv).arg(lastPv)));

    // The step response on the plot, with no gap, and MAN marked.
    const auto& pv = trend->SeriesOf(link::kPvRegister)->Samples();
    for (std::size_t s = 1; s < pv.Size(); ++s) {
      QVERIFY2(pv[s].joined, qPrintable(QString::number(s)));
    }
    const std::vector<QString> marks = trend->MarkTexts();
    QVERIFY(std::any_of(marks.begin(), marks.end(), [](const QString& text) {
      return text.contains(QStringLiteral("MAN 亮"));
    }));
  }

  void unopenablePathShowsTheMessageAndPollingGoesOn() {
    window->CheckBox2->setChecked(true);
    QVERIFY(PollingGoesOn());
    const QString path = dir.filePath(QStringLiteral("missing/run.csv"));
    QVERIFY(!trend->StartRecording(path));
    tools::TrendNotice* box = Notice(trend);
    QVERIFY(box != nullptr);
    QCOMPARE(box->Text(), QStringLiteral("无法打开记录文件"));
    QVERIFY2(box->Detail().contains(path) &&
                 box->Detail().contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
             qPrintable(box->Detail()));
    QCOMPARE(trend->recordLabel->text(), QStringLiteral("无法打开记录文件"));
    QVERIFY(trend->Recorder() == nullptr);
    QVERIFY(PollingGoesOn());
  }

  // A file left by a recording killed mid-row: the cut row goes, the new
  // rows follow the last whole one, and the status says so.
  void aCutLastRowIsCutOffAndTheRecordingGoesOn() {
    const QString path = dir.filePath(QStringLiteral("killed.csv"));
    const std::string header = tools::CsvHeader(tools::RecordingColumns({}));
    const std::string row = "2026-12-15T10:00:00.000+00:00,0.000,25.3,30.0,,0x0000\r\n";
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write((header + row + row.substr(0, 17)).c_str());
    }
    window->CheckBox2->setChecked(true);
    QVERIFY(trend->StartRecording(path));
    QVERIFY2(trend->recordLabel->text().contains(QStringLiteral("追加到已有文件，已去掉不完整的末行")),
             qPrintable(trend->recordLabel->text()));
    QTRY_VERIFY_WITH_TIMEOUT(trend->Recorder() != nullptr && trend->Recorder()->Rows() >= 2,
                             kSettleMs);
    trend->StopRecording();
    const QStringList lines = CsvLines(path);
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines[1] + QStringLiteral("\r\n"), QString::fromStdString(row));
    QVERIFY2(lines[2].startsWith(QStringLiteral("20")) && lines[2].count(u',') == 5,
             qPrintable(lines[2]));
  }

  void fullDiskStopsTheRecordingAndPollingGoesOn() {
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=4k") != 0) {
      QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1); the full-disk test "
                                      "needs root")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    const auto unmount =
        qScopeGuard([&] { ::umount2(mountPoint.toLocal8Bit().constData(), MNT_DETACH); });
    // A file of earlier rows that fills the disk's one page but for a row or two.
    const QString path = mountPoint + QStringLiteral("/full.csv");
    const QByteArray header = "time,elapsed_s,PV,SP,error,status\r\n";
    const QByteArray row = "2025-12-06T05:46:40.123+00:00,0.000,25.0,100.0,,0x0000\r\n";
    QByteArray earlier = header;
    while (earlier.size() + 2 * row.size() < 4096) {
      earlier += row;
    }
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(earlier), earlier.size());
    }
    QVERIFY(trend->StartRecording(path));
    QVERIFY(trend->Recorder()->Appended());
    QPointer<tools::TrendRecorder> recorder = trend->Recorder();
    window->CheckBox2->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.isNull(), 4 * kSettleMs);

    tools::TrendNotice* box = Notice(window);
    QVERIFY(box != nullptr);
    QCOMPARE(box->Text(), QStringLiteral("记录已停止：无法写入记录文件"));
    QVERIFY2(box->Detail().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(box->Detail()));
    QCOMPARE(trend->recordLabel->text(), box->Text());
    QCOMPARE(trend->recordButton->text(), QStringLiteral("开始记录..."));

    // The file: the earlier rows, then whole new rows, nothing cut.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith(earlier));
    QVERIFY(content.size() > earlier.size());
    QVERIFY(content.endsWith("\r\n"));
    for (const QByteArray& line : content.mid(earlier.size()).split('\n')) {
      if (!line.isEmpty()) {
        QCOMPARE(line.count(','), 5);
        QVERIFY(line.endsWith('\r'));
      }
    }
    QVERIFY(PollingGoesOn());
  }

  void recordingOutlivesTheTrendWindow() {
    const QString path = dir.filePath(QStringLiteral("outlives.csv"));
    QVERIFY(trend->StartRecording(path));
    window->CheckBox2->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(CsvLines(path).size() >= 3, kSettleMs);
    trend->close();
    QTRY_VERIFY(trend.isNull());
    tools::TrendRecorder* recorder = tools::TrendRecorder::Running(window);
    QVERIFY(recorder != nullptr);
    const qsizetype rowsAtClose = CsvLines(path).size();
    QTRY_VERIFY_WITH_TIMEOUT(CsvLines(path).size() >= rowsAtClose + 3, kSettleMs);

    // Opened again, the trend shows the recording and stops it.
    trend = OpenTrend();
    QVERIFY(trend != nullptr);
    QCOMPARE(trend->Recorder(), recorder);
    QCOMPARE(trend->recordButton->text(), QStringLiteral("停止记录"));
    QTest::mouseClick(trend->recordButton, Qt::LeftButton);
    QTRY_VERIFY(tools::TrendRecorder::Running(window) == nullptr);
    const qsizetype rowsAtStop = CsvLines(path).size();
    QVERIFY(PollingGoesOn());
    QCOMPARE(CsvLines(path).size(), rowsAtStop);
  }

  void plotShowsGapsSpansCursorAndPicture() {
    window->CheckBox2->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(PvSamples() >= 3, kSettleMs);
    // Communication off for a few cycles, then on again: the line breaks.
    window->CheckBox2->setChecked(false);
    QTest::qWait(5000);
    const std::size_t beforeGap = PvSamples();
    window->CheckBox2->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(PvSamples() >= beforeGap + 2, kSettleMs);
    const auto& pv = trend->SeriesOf(link::kPvRegister)->Samples();
    QVERIFY(!pv[beforeGap].joined);
    QVERIFY(pv[beforeGap + 1].joined);
    bool lineBroken = false;
    for (auto point = trend->plot->graph(0)->data()->constBegin();
         point != trend->plot->graph(0)->data()->constEnd(); ++point) {
      lineBroken = lineBroken || std::isnan(point->value);
    }
    QVERIFY(lineBroken);

    // The cursor reads every series where it stood, and nothing in the gap.
    const tools::TrendSample last = pv.Back();
    const double lastS = static_cast<double>(last.wallMs) / 1000.0;
    QVERIFY2(trend->CursorText(lastS).contains(QStringLiteral("PV %1").arg(last.value, 0, 'f', 1)),
             qPrintable(trend->CursorText(lastS)));
    const double inGap = static_cast<double>(pv[beforeGap - 1].wallMs) / 1000.0 + 4.0;
    QVERIFY2(trend->CursorText(inGap).contains(QStringLiteral("PV —")),
             qPrintable(trend->CursorText(inGap)));

    // Moved over the plot, the cursor reads out where it points.
    MoveCursorTo(lastS);
    QVERIFY2(
        trend->cursorLabel->text().contains(QStringLiteral("PV %1").arg(last.value, 0, 'f', 1)),
        qPrintable(trend->cursorLabel->text()));

    // Spans, and following the newest sample.
    for (std::size_t span = 0; span < tools::kTrendSpans.size(); ++span) {
      trend->SetSpan(span);
      QCOMPARE(trend->VisibleTo() - trend->VisibleFrom(),
               std::chrono::duration<double>(tools::kTrendSpans[span].length).count());
    }
    trend->SetSpan(0);
    QVERIFY(trend->Following());
    QCOMPARE(trend->VisibleTo(), lastS);

    // The wheel zooms and stops following; follow brings the view back.
    const QPoint centre = trend->plot->axisRect()->rect().center();
    QWheelEvent wheel(centre, trend->plot->mapToGlobal(centre), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(trend->plot, &wheel);
    QVERIFY(!trend->Following());
    QCOMPARE(trend->followButton->text(), QStringLiteral("跟随"));
    QVERIFY(trend->VisibleTo() - trend->VisibleFrom() < 600.0);
    const double frozenTo = trend->VisibleTo();
    QTRY_VERIFY_WITH_TIMEOUT(pv.Back().wallMs > last.wallMs, kSettleMs);
    QCOMPARE(trend->VisibleTo(), frozenTo);
    QTest::mouseClick(trend->followButton, Qt::LeftButton);
    QVERIFY(trend->Following());
    QCOMPARE(trend->VisibleTo() - trend->VisibleFrom(), 600.0);

    // The picture of the plot.
    const QString picture = dir.filePath(QStringLiteral("trend.png"));
    QVERIFY(trend->ExportPng(picture).Ok());
    const QImage image(picture);
    QCOMPARE(image.size(), trend->plot->size());
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::TrendEndToEnd)
#include "trend_e2e_test.moc"
