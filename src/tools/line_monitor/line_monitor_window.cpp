/*
 * Shows the line's traffic as a table with a block of counters above it, and saves or copies the
 * rows as text. Each record from the session goes into the log at once, but reaches the table only
 * when the flush timer fires, so a burst costs one update. Pausing holds back the table alone: the
 * log goes on counting and queueing, and the counters stay current. Table, file and clipboard
 * share the same text helpers, so a row reads alike in all three, except that saved and copied
 * rows also carry the date.
 */
#include "tools/line_monitor/line_monitor_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTextStream>
#include <QVBoxLayout>
#include <chrono>
#include <set>

#include "box_text/box_text.h"
#include "comm/port_text.h"

namespace panel::tools {

namespace {

using namespace std::chrono_literals;

// A request and its answer usually reach the screen in one repaint.
constexpr std::chrono::milliseconds kFlushInterval = 250ms;
const QColor kFaultRed(0xB0, 0x00, 0x00);

// Local time without the date, to keep the column narrow; LineText writes the date as well.
QString TimeText(qint64 wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// A negative gap marks the first line, which has none before it, and shows blank. 1234 µs reads
// "+1.2".
QString GapText(qint64 us) {
  if (us < 0) {
    return {};
  }
  return QStringLiteral("+%1").arg(static_cast<double>(us) / 1000.0, 0, 'f', 1);
}

QString DirectionText(LineDirection direction) {
  switch (direction) {
    case LineDirection::kSent:
      return QStringLiteral("→");
    case LineDirection::kReceived:
      return QStringLiteral("←");
    case LineDirection::kNote:
      break;
  }
  return QStringLiteral("·");
}

// A line without bytes shows blank. Beyond 64 bytes the hex is already cut, so the full length is
// added: a chunk of 70 bytes shows 64 of them, the ellipsis and the count 70.
QString BytesText(const MonitorLine& line) {
  if (line.length == 0) {
    return {};
  }
  if (line.length > static_cast<qsizetype>(kMonitorHexLimit)) {
    return MonitorLineModel::tr("%1（%2 字节）").arg(line.hex).arg(line.length);
  }
  return line.hex;
}

// The dash stands for a value not there yet, so that it is not taken for 0 ms.
QString MsText(const std::optional<std::int64_t>& ms) {
  return ms ? QString::number(*ms) : QStringLiteral("–");
}

// Takes the 100 ms of chunk silence off a response time: 130 becomes 30, and 80 becomes 0 rather
// than a negative time. A missing value stays missing.
std::optional<std::int64_t> WithoutSilence(const std::optional<std::int64_t>& ms) {
  if (!ms) {
    return ms;
  }
  return std::max<std::int64_t>(0, *ms - kChunkSilenceUs / 1000);
}

}  // namespace

// The table is flat: a valid parent is a row, and rows have no children.
int MonitorLineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines.size());
}

int MonitorLineModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant MonitorLineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const MonitorLine& line = lines[static_cast<std::size_t>(index.row())];
  // An empty QVariant leaves the view its own text colour.
  if (role == Qt::ForegroundRole) {
    return line.fault ? QVariant(kFaultRed) : QVariant();
  }
  if (role == Qt::ToolTipRole && index.column() == kBytes && line.length > 0) {
    return MonitorLineModel::tr("%1 字节").arg(line.length);
  }
  if (role == Qt::TextAlignmentRole && index.column() == kGap) {
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) {
    return {};
  }
  switch (index.column()) {
    case kTime:
      return TimeText(line.wallMs);
    case kGap:
      return GapText(line.sincePreviousUs);
    case kDirection:
      return DirectionText(line.direction);
    case kBytes:
      return BytesText(line);
    case kMeaning:
      return line.meaning;
    default:
      return {};
  }
}

QVariant MonitorLineModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  switch (section) {
    case kTime:
      return tr("时间");
    case kGap:
      return tr("间隔 ms");
    case kDirection:
      return tr("方向");
    case kBytes:
      return tr("字节");
    case kMeaning:
      return tr("说明");
    default:
      return {};
  }
}

// Adds rows at the end and keeps the list within kMonitorLineLimit by dropping the oldest. With
// 9,900 rows and 300 added, the excess is 200, all taken from the front of the list. An empty
// batch returns early, because beginInsertRows needs a last row that is not before the first.
void MonitorLineModel::Append(std::vector<MonitorLine> added) {
  if (added.empty()) {
    return;
  }
  const std::size_t total = lines.size() + added.size();
  if (total > kMonitorLineLimit) {
    const std::size_t excess = total - kMonitorLineLimit;
    const std::size_t fromList = std::min(excess, lines.size());
    if (fromList > 0) {
      // The view must hear of a removal before the rows go, and the row numbers are inclusive,
      // hence the minus one.
      beginRemoveRows({}, 0, static_cast<int>(fromList) - 1);
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(fromList));
      endRemoveRows();
    }
    // Above zero only when the batch alone exceeds the limit: 100 rows and 10,050 added give an
    // excess of 150, so the whole list goes and then the first 50 of the batch.
    const std::size_t fromAdded = excess - fromList;
    added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(fromAdded));
    dropped += static_cast<qint64>(excess);
  }
  const int first = static_cast<int>(lines.size());
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  for (MonitorLine& line : added) {
    lines.push_back(std::move(line));
  }
  endInsertRows();
}

void MonitorLineModel::Clear() {
  beginResetModel();
  lines.clear();
  dropped = 0;
  endResetModel();
}

// One row as tab-separated text. The row must exist, as the index is not checked. All texts go to
// a single arg call, so a percent sign in the meaning is not taken for a place marker.
QString MonitorLineModel::LineText(int row) const {
  const MonitorLine& line = lines[static_cast<std::size_t>(row)];
  const QDateTime wall = QDateTime::fromMSecsSinceEpoch(line.wallMs);
  return QStringLiteral("%1\t%2\t%3\t%4\t%5")
      .arg(wall.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), GapText(line.sincePreviousUs),
           DirectionText(line.direction), BytesText(line), line.meaning);
}

LineMonitorWindow::LineMonitorWindow(session::PanelSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session(session) {
  setObjectName(QStringLiteral("LineMonitor"));
  // A window of its own does not inherit its parent's face; take it before
  // any text is laid out, so no other CJK face is ever loaded.
  if (parent != nullptr) {
    setFont(parent->font());
  }
  setWindowTitle(tr("通讯监视器"));
  // The window deletes itself when closed, so a plain pointer kept to it dangles from then on.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(900, 520);

  auto* buttons = new QHBoxLayout;
  pauseButton = new QPushButton(tr("暂停"), this);
  pauseButton->setObjectName(QStringLiteral("PauseButton"));
  pauseButton->setCheckable(true);
  clearButton = new QPushButton(tr("清除"), this);
  clearButton->setObjectName(QStringLiteral("ClearButton"));
  resetButton = new QPushButton(tr("计数清零"), this);
  resetButton->setObjectName(QStringLiteral("ResetButton"));
  saveButton = new QPushButton(tr("保存为文本..."), this);
  saveButton->setObjectName(QStringLiteral("SaveButton"));
  copyButton = new QPushButton(tr("复制"), this);
  copyButton->setObjectName(QStringLiteral("CopyButton"));
  for (QPushButton* button : {pauseButton, clearButton, resetButton, saveButton, copyButton}) {
    buttons->addWidget(button);
  }
  buttons->addStretch();

  countersLabel = new QLabel(this);
  countersLabel->setObjectName(QStringLiteral("CountersLabel"));
  countersLabel->setTextFormat(Qt::PlainText);
  countersLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The counters' text changes all the time; the window's size limits must
  // not follow it.
  countersLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  table = new QTableView(this);
  table->setObjectName(QStringLiteral("LineTable"));
  table->setModel(&model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  table->horizontalHeader()->setStretchLastSection(true);
  // Widths can be set only once the model is in place, since the header has no columns before
  // that.
  table->setColumnWidth(MonitorLineModel::kTime, 100);
  table->setColumnWidth(MonitorLineModel::kGap, 70);
  table->setColumnWidth(MonitorLineModel::kDirection, 40);
  table->setColumnWidth(MonitorLineModel::kBytes, 330);
  // Called here because the font change earlier in this constructor came before there was a table.
  UseFixedFaceInTable();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(countersLabel);
  layout->addWidget(table, 1);

  flushTimer.setSingleShot(true);
  flushTimer.setInterval(kFlushInterval);
  connect(&flushTimer, &QTimer::timeout, this, &LineMonitorWindow::FlushNow);
  connect(&session, &session::PanelSession::LineActivity, this, &LineMonitorWindow::OnLineActivity);
  connect(&session, &session::PanelSession::PortBack, this, [this] {
    log.LineBack();
    ShowCounters();
  });
  // The button is already unchecked when this runs, so FlushNow passes its pause test and the
  // lines held back appear at once.
  connect(pauseButton, &QPushButton::toggled, this, [this](bool paused) {
    pauseButton->setText(paused ? tr("继续") : tr("暂停"));
    if (!paused) {
      FlushNow();
    }
  });
  connect(clearButton, &QPushButton::clicked, this, [this] {
    // The waiting lines are taken and thrown away; otherwise the next flush would put traffic from
    // before the clearing into the emptied table. The counters are left as they are.
    log.TakeNewLines();
    model.Clear();
    ShowCounters();
  });
  connect(resetButton, &QPushButton::clicked, this, [this] {
    log.ResetCounters();
    ShowCounters();
  });
  connect(saveButton, &QPushButton::clicked, this, &LineMonitorWindow::SaveAs);
  connect(copyButton, &QPushButton::clicked, this, &LineMonitorWindow::CopySelection);
  // The table view's own copy key takes only the current cell; this one copies whole rows.
  auto* copyShortcut = new QShortcut(QKeySequence::Copy, table);
  connect(copyShortcut, &QShortcut::activated, this, &LineMonitorWindow::CopySelection);
  ShowCounters();
  // Size limits are settled before the window exists, so showing it sets
  // none afterwards.
  layout->activate();
}

void LineMonitorWindow::UseFixedFaceInTable() {
  // Bytes line up in the desktop's fixed face; Chinese falls back to the
  // window's own faces, not to whatever CJK face the desktop prefers.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setFamilies(QStringList{fixed.family()} + font().families());
  table->setFont(fixed);
}

void LineMonitorWindow::changeEvent(QEvent* event) {
  // A font change can arrive while the constructor is still running, before the table is built.
  // The fixed face is set on the table, not on the window, so this does not call itself again.
  if (event->type() == QEvent::FontChange && table != nullptr) {
    UseFixedFaceInTable();
  }
  QWidget::changeEvent(event);
}

void LineMonitorWindow::OnLineActivity(const session::LineRecord& record) {
  log.Add(record);
  // A running timer is left alone. Restarting it for each record would put the update off for as
  // long as a busy line keeps talking.
  if (!flushTimer.isActive()) {
    flushTimer.start();
  }
}

void LineMonitorWindow::FlushNow() {
  // FlushNow is also called directly when a pause ends; stopping the timer spares a second flush
  // right behind it.
  flushTimer.stop();
  if (!pauseButton->isChecked()) {
    QScrollBar* scroll = table->verticalScrollBar();
    // Must be read before the rows are added, since they move the maximum. Someone who has
    // scrolled up to read stays there; a table too short to scroll counts as following.
    const bool following = scroll->value() == scroll->maximum();
    model.Append(log.TakeNewLines());
    if (following) {
      table->scrollToBottom();
    }
  }
  ShowCounters();
}

void LineMonitorWindow::ShowCounters() {
  const LineCounters& c = log.Counters();
  const ResponseTimes& r = log.Responses();
  const auto p50 = r.PercentileMs(0.5);
  const auto p95 = r.PercentileMs(0.95);
  const auto p99 = r.PercentileMs(0.99);
  const auto max = r.MaxMs();
  // Each chained arg fills the lowest marker still open, so the order of the calls decides which
  // number lands where: a new counter needs its marker and its call at the same position.
  QString text =
      tr("读请求 %1　应答 %2　校验失败 %3（长度 %4，CRC %5，他站 %6，帧头 %7，噪声 %8）　"
         "无应答的周期 %9　应答超时 %10　重连 %11\n")
          .arg(c.requests)
          .arg(c.goodAnswers)
          .arg(c.FailedChecks())
          .arg(c.failedTooShort)
          .arg(c.failedCrc)
          .arg(c.failedOtherStation)
          .arg(c.failedHeader)
          .arg(c.lostInNoise)
          .arg(c.ticksWithoutAnswer)
          .arg(c.readTimeouts)
          .arg(c.reconnects);
  text += tr("写请求 %1　回显 %2　回显不同 %3　回显超时 %4　异常应答 %5　未发送 %6　"
             "迟到 %7　无请求时收到 %8　丢弃 %9 块 / %10 字节\n")
              .arg(c.writes)
              .arg(c.echoes)
              .arg(c.echoesDiffering)
              .arg(c.echoTimeouts)
              .arg(c.exceptionReplies)
              .arg(c.notSent)
              .arg(c.lateAnswers)
              .arg(c.unsolicited)
              .arg(c.droppedChunks)
              .arg(c.droppedBytes);
  // A socket's chunks end with their frame, not after a silence.
  if (comm::ParsePortText(session.PortSettings().portName).meant != comm::LineKind::kSerial) {
    text += tr("响应时间 ms：p50 %1　p95 %2　p99 %3　最大 %4　（网络连接：应答按帧长切分，不含静默）\n")
                .arg(MsText(p50), MsText(p95), MsText(p99), MsText(max));
  } else {
    text += tr("响应时间 ms：p50 %1　p95 %2　p99 %3　最大 %4　（去掉 100 ms 静默：%5 / %6 / %7 / %8）\n")
                .arg(MsText(p50), MsText(p95), MsText(p99), MsText(max), MsText(WithoutSilence(p50)),
                     MsText(WithoutSilence(p95)), MsText(WithoutSilence(p99)),
                     MsText(WithoutSilence(max)));
  }
  // Two places drop lines: the model when the list is full, and the log when its queue overflows
  // before a flush. The figure shown is their sum.
  text += tr("列表 %1 行（最多 %2 行），已移出 %3 行")
              .arg(model.rowCount())
              .arg(kMonitorLineLimit)
              .arg(model.Dropped() + log.LinesDroppedUnseen());
  // Leaves the label untouched when nothing changed, so text selected in it with the mouse
  // survives an idle update.
  if (countersLabel->text() != text) {
    countersLabel->setText(text);
  }
}

// Covers only the rows in the table. Lines held back by a pause are not among them, so a file
// saved while paused ends where the table does.
QString LineMonitorWindow::AllText() const {
  QString text;
  for (int row = 0; row < model.rowCount(); ++row) {
    text += model.LineText(row) + u'\n';
  }
  return text;
}

files::FileResult LineMonitorWindow::SaveTo(const QString& path) const {
  return files::SaveWhole(path, AllText().toUtf8());
}

void LineMonitorWindow::SaveAs() {
  const QString path = QFileDialog::getSaveFileName(
      this, tr("保存通讯记录"), QStringLiteral("line-monitor.txt"), tr("文本文件 (*.txt)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) {
    return;
  }
  if (const files::FileResult saved = SaveTo(path); !saved.Ok()) {
    QMessageBox box(QMessageBox::Critical, windowTitle(), tr("无法写入文件"), QMessageBox::Ok,
                    this);
    // Plain text, so that characters in the path or the cause are not read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("%1: %2").arg(path, saved.Cause()));
    box_text::FitMessageBox(box);
    box.exec();
  }
}

void LineMonitorWindow::CopySelection() {
  // The selection lists every cell, five to a row. The set keeps each row once and in ascending
  // order, so the copy follows the table and not the order of the clicks.
  std::set<int> rows;
  for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) {
    rows.insert(index.row());
  }
  QString text;
  for (const int row : rows) {
    text += model.LineText(row) + u'\n';
  }
  // With nothing selected the clipboard keeps what it had.
  if (!text.isEmpty()) {
    QApplication::clipboard()->setText(text);
  }
}

}  // namespace panel::tools
