/*
 * Shows one ParameterSetTask in a window: the buttons choose a file and start the task, and the
 * task's signals fill the table, the progress bar and the status line. A restore can start only
 * from comparedPath, which OnFinished sets once a compare or restore has produced items and which
 * a new backup or compare clears. The plan is put to the user in AskToConfirm, from inside the
 * task's own signal. At the end OutcomeText turns the task's results into a message, and failures
 * are raised in a box as well.
 */
#include "tools/parameter_sets/parameter_sets_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "box_text/box_text.h"
#include "session/line_texts.h"

namespace panel::tools {

namespace {

const QColor kDifferenceBackground(0xFF, 0xD8, 0xD8);
const QColor kVerifiedBackground(0xDD, 0xF4, 0xDD);
const QColor kNotRestoredText(0x80, 0x80, 0x80);

// The same word can read differently under another DP, so the caller passes the DP of the side the
// word came from; the word itself follows in brackets.
QString ValueCell(std::uint8_t reg, std::uint16_t word, std::uint8_t dp) {
  return QStringLiteral("%1  (%2)").arg(ShownText(reg, word, dp), WordText(word));
}

// The states that ask for attention, including a write whose effect is unknown. The default takes
// in items that are equal, verified, not restored, or written and still waiting for the read-back.
bool Highlighted(ItemState state) {
  switch (state) {
    case ItemState::kDiffers:
    case ItemState::kStoppedAt:
    case ItemState::kSentNoEcho:
    case ItemState::kSentNoEchoDiffers:
    case ItemState::kNotWritten:
    case ItemState::kDifferent:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The three dialogs are held as callables, so the rest of the class asks for a path, a yes or a
// warning without knowing how it is shown. The table and labels are built once; later calls change
// only their contents.
ParameterSetsWindow::ParameterSetsWindow(session::PanelSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session(session), task(session) {
  setObjectName(QStringLiteral("ParameterSets"));
  // A window of its own does not inherit its parent's face; take it before
  // any text is laid out, so no other CJK face is ever loaded.
  if (parent != nullptr) {
    setFont(parent->font());
  }
  setWindowTitle(tr("参数备份与恢复"));
  // Closing deletes the window, so it has to be created with new. The task is a member and goes
  // with it, and its destructor frees the line if it was still running.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(760, 600);

  // An empty path means the user backed out; both callers test for it.
  choosePath = [this](bool forSaving) {
    if (forSaving) {
      // Station 5 gives a name beginning parameters-station5-, followed by the time to the second,
      // so backups made one after another get different names. The lambda captures this alone,
      // hence this->session: the bare name would mean the constructor's parameter.
      const QString name =
          QStringLiteral("parameters-station%1-%2.txt")
              .arg(QString::fromStdString(
                       this->session.Panel().Text(view::Control::ComboBox1))
                       .trimmed(),
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
      return QFileDialog::getSaveFileName(this, tr("参数备份"), name, tr("参数文件 (*.txt)"));
    }
    return QFileDialog::getOpenFileName(this, tr("打开参数文件"), QString(),
                                        tr("参数文件 (*.txt);;所有文件 (*)"));
  };
  confirmRestore = [this](const QString& question) {
    QMessageBox box(QMessageBox::Question, windowTitle(), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box_text::FitMessageBox(box);
    // With No as the default, pressing Enter by habit writes nothing.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  showProblem = [this](const QString& text) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // The message carries paths and causes; as plain text, anything in them that looks like markup
    // is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box_text::FitMessageBox(box);
    box.exec();
  };

  auto* buttons = new QHBoxLayout;
  backupButton = new QPushButton(tr("备份到文件..."), this);
  backupButton->setObjectName(QStringLiteral("BackupButton"));
  compareButton = new QPushButton(tr("打开文件比较..."), this);
  compareButton->setObjectName(QStringLiteral("CompareButton"));
  restoreButton = new QPushButton(tr("恢复到控制器"), this);
  restoreButton->setObjectName(QStringLiteral("RestoreButton"));
  cancelButton = new QPushButton(tr("取消"), this);
  cancelButton->setObjectName(QStringLiteral("CancelButton"));
  for (QPushButton* button : {backupButton, compareButton, restoreButton, cancelButton}) {
    buttons->addWidget(button);
  }
  buttons->addStretch();

  // Texts that change must not move the window's size limits.
  fileLabel = new QLabel(tr("文件：无"), this);
  fileLabel->setObjectName(QStringLiteral("FileLabel"));
  // A path may contain characters that Qt would otherwise take for rich text.
  fileLabel->setTextFormat(Qt::PlainText);
  fileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  statusLabel =
      new QLabel(tr("备份：读取一个完整的轮询周期后存入文件。比较与恢复：打开文件。"), this);
  statusLabel->setObjectName(QStringLiteral("StatusLabel"));
  statusLabel->setTextFormat(Qt::PlainText);
  statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Ignored lets a long message be cut off instead of widening the window; ShowStatus puts the
  // whole text in the tooltip.
  statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  progressBar = new QProgressBar(this);
  progressBar->setObjectName(QStringLiteral("ProgressBar"));
  // A range of 0 to 0 would make Qt show the moving busy bar; 0 to 1 at 0 shows an empty one until
  // the first Progress arrives.
  progressBar->setRange(0, 1);
  progressBar->setValue(0);
  progressBar->setFormat(QStringLiteral("%v / %m"));
  progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // One row for each register, with the row index equal to the register number. ShowItems relies
  // on this when it finds a row by row.reg.
  table = new QTableWidget(static_cast<int>(link::kImageRegisterCount), kColumnCount, this);
  table->setObjectName(QStringLiteral("ItemTable"));
  table->setHorizontalHeaderLabels(
      {tr("项目"), tr("寄存器"), tr("文件值"), tr("控制器值"), tr("结果")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  // The row height comes from the window's font, so this has to follow the setFont above.
  table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(kItem, 70);
  table->setColumnWidth(kRegister, 60);
  table->setColumnWidth(kFileValue, 150);
  table->setColumnWidth(kControllerValue, 150);
  // Every cell gets its item now, because QTableWidget::item returns null for a cell without one
  // and ShowItems uses the result directly. The name and register columns are filled here for
  // good.
  for (int row = 0; row < table->rowCount(); ++row) {
    for (int column = 0; column < kColumnCount; ++column) {
      table->setItem(row, column, new QTableWidgetItem);
    }
    table->item(row, kItem)->setText(ItemName(static_cast<std::uint8_t>(row)));
    table->item(row, kRegister)->setText(QString::number(row));
    table->item(row, kRegister)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(fileLabel);
  layout->addWidget(statusLabel);
  layout->addWidget(progressBar);
  layout->addWidget(table, 1);

  connect(backupButton, &QPushButton::clicked, this, &ParameterSetsWindow::ChooseBackupFile);
  connect(compareButton, &QPushButton::clicked, this, &ParameterSetsWindow::ChooseFileToCompare);
  connect(restoreButton, &QPushButton::clicked, this, &ParameterSetsWindow::RestoreFromFile);
  // Cancel goes straight to the task, which decides by its stage what that means; the window
  // learns of it through Finished.
  connect(cancelButton, &QPushButton::clicked, &task, &ParameterSetTask::Cancel);
  connect(&task, &ParameterSetTask::ItemsChanged, this, &ParameterSetsWindow::ShowItems);
  connect(&task, &ParameterSetTask::StageChanged, this, &ParameterSetsWindow::ShowStage);
  connect(&task, &ParameterSetTask::Progress, this, [this](int done, int total) {
    progressBar->setRange(0, total);
    progressBar->setValue(done);
  });
  connect(&task, &ParameterSetTask::ConfirmationNeeded, this, &ParameterSetsWindow::AskToConfirm);
  connect(&task, &ParameterSetTask::Finished, this, &ParameterSetsWindow::OnFinished);
  // No signal has come yet, so the first button states are set by hand: nothing to cancel and
  // nothing to restore.
  UpdateButtons();
  // Size limits are settled before the window exists, so showing it sets
  // none afterwards.
  layout->activate();
}

// The running task is checked before the dialog opens, to spare the user a choice that would be
// refused; the task checks again when it is started.
void ParameterSetsWindow::ChooseBackupFile() {
  if (task.Running()) {
    return;
  }
  const QString path = choosePath(true);
  if (!path.isEmpty()) {
    BackUpTo(path);
  }
}

void ParameterSetsWindow::ChooseFileToCompare() {
  if (task.Running()) {
    return;
  }
  const QString path = choosePath(false);
  if (!path.isEmpty()) {
    CompareWith(path);
  }
}

// The task is asked first, and a refusal leaves the label and comparedPath of the running task
// alone. Clearing comparedPath afterwards is in time, since the task's first step waits for the
// event loop.
bool ParameterSetsWindow::BackUpTo(const QString& path) {
  if (!task.Backup(path)) {
    return false;
  }
  comparedPath.clear();
  fileLabel->setText(tr("备份到：%1").arg(path));
  UpdateButtons();
  return true;
}

// comparedPath stays empty until the compare has produced items, so a file that could not be
// loaded or compared cannot be restored from.
bool ParameterSetsWindow::CompareWith(const QString& path) {
  if (!task.Compare(path)) {
    return false;
  }
  comparedPath.clear();
  fileLabel->setText(tr("文件：%1").arg(path));
  UpdateButtons();
  return true;
}

// Only the path is handed over: the task loads the file again and reads a fresh cycle, so what
// gets written follows from that new comparison and not from the rows on screen.
bool ParameterSetsWindow::RestoreFromFile() {
  if (comparedPath.isEmpty() || !task.Restore(comparedPath)) {
    return false;
  }
  UpdateButtons();
  return true;
}

// Except during a write, Cancel ends the task at once, and OnFinished then runs inside this call.
void ParameterSetsWindow::closeEvent(QCloseEvent* event) {
  // A restore stops after the write on the line; nothing more is written.
  task.Cancel();
  QWidget::closeEvent(event);
}

// Rebuilds the link event from the stored cause, so the stop is worded by the same function that
// words other write outcomes. Empty if the restore did not stop at an item.
QString ParameterSetsWindow::StopText() const {
  const std::optional<std::uint8_t> reg = task.StoppedAt();
  if (!reg) {
    return {};
  }
  const ItemRow& row = task.Items().rows[*reg];
  const StopCause& cause = task.Cause();
  // A write request counts as a failure only when the port did not take the frame, so
  // portTookFrame is false for that kind and true for the others.
  link::LinkEvent event{.kind = cause.kind,
                        .portTookFrame = cause.kind != link::LinkEventKind::kWriteRequest,
                        .reg = *reg,
                        .value = row.fileWord,
                        .write = true,
                        .reason = cause.reason};
  event.check.exceptionCode = cause.exceptionCode;
  event.check.echoedRegister = cause.echoedRegister;
  event.check.echoedValue = cause.echoedValue;
  // The word sent was the file's, so it is shown with the file's DP.
  return session::LineTexts::WriteOutcome(event, task.Items().fileDp);
}

// A backup's rows compare the words with themselves, so their state says nothing and each is shown
// as read. If a read-back gets no answer, echoed items keep the text that they still await it.
QString ParameterSetsWindow::ResultText(const ItemRow& row) const {
  if (task.Kind() == TaskKind::kBackup) {
    return tr("已读取");
  }
  switch (row.state) {
    case ItemState::kNotRestored:
      return tr("读数或动作，不恢复");
    case ItemState::kSame:
      return tr("相同");
    case ItemState::kDiffers:
      return tr("不同");
    case ItemState::kWritten:
      return tr("已写入，待回读");
    case ItemState::kStoppedAt:
      return tr("恢复停在此项：%1").arg(StopText());
    case ItemState::kSentNoEcho:
      return tr("恢复停在此项：已发出，无回显：未知");
    case ItemState::kSentNoEchoHolds:
      return tr("恢复停在此项：已发出，无回显；回读：与文件一致");
    case ItemState::kSentNoEchoDiffers:
      return tr("恢复停在此项：已发出，无回显；回读：与文件不同");
    case ItemState::kNotWritten:
      return tr("未写入");
    case ItemState::kVerified:
      return tr("已核对");
    case ItemState::kDifferent:
      return tr("回读与文件不同");
  }
  return {};
}

// Called for each ItemsChanged and once more at the end. A new task announces itself with no
// items, which empties the value and result columns so that old values are not taken for its own.
void ParameterSetsWindow::ShowItems() {
  if (!task.HasItems()) {
    for (int row = 0; row < table->rowCount(); ++row) {
      for (const int column : {kFileValue, kControllerValue, kResult}) {
        table->item(row, column)->setText(QString());
        table->item(row, column)->setBackground(QBrush());
      }
    }
    return;
  }
  const Comparison& items = task.Items();
  for (const ItemRow& row : items.rows) {
    const int r = row.reg;
    // An item sent without an echo counts as good when the read-back found the file's word, and
    // gets the same colour as a verified one.
    const bool holds =
        row.state == ItemState::kVerified || row.state == ItemState::kSentNoEchoHolds;
    // Attention comes before verified, and a default brush removes the colour left from the
    // previous state.
    const QBrush background = Highlighted(row.state) ? QBrush(kDifferenceBackground)
                                                     : (holds ? QBrush(kVerifiedBackground) : QBrush());
    const QBrush foreground =
        row.state == ItemState::kNotRestored ? QBrush(kNotRestoredText) : QBrush();
    // Each word is shown with the DP of its own side, since the file and the controller may have
    // different ones.
    table->item(r, kFileValue)->setText(ValueCell(row.reg, row.fileWord, items.fileDp));
    table->item(r, kControllerValue)
        ->setText(ValueCell(row.reg, row.controllerWord, items.controllerDp));
    table->item(r, kResult)->setText(ResultText(row));
    for (int column = 0; column < kColumnCount; ++column) {
      table->item(r, column)->setBackground(background);
      table->item(r, column)->setForeground(foreground);
    }
  }
}

void ParameterSetsWindow::ShowStatus(const QString& text) {
  statusLabel->setText(text);
  statusLabel->setToolTip(text);
}

// kIdle leaves the text alone: the task turns idle just before it emits Finished, and OnFinished
// then writes the outcome. The buttons are updated for every stage.
void ParameterSetsWindow::ShowStage() {
  switch (task.Stage()) {
    case TaskStage::kReading:
      ShowStatus(tr("正在读取一个完整的轮询周期..."));
      break;
    case TaskStage::kConfirming:
      ShowStatus(tr("等待确认..."));
      break;
    case TaskStage::kWriting:
      ShowStatus(tr("正在逐项写入，每项等待回显..."));
      break;
    case TaskStage::kReadingBack:
      ShowStatus(tr("正在回读一个完整的轮询周期..."));
      break;
    case TaskStage::kIdle:
      break;
  }
  UpdateButtons();
}

// Runs inside the task's signal, and the box keeps an event loop going while the stage stays
// kConfirming. The names are listed in the order of the plan, which is the order of writing.
void ParameterSetsWindow::AskToConfirm() {
  QStringList order;
  for (const std::uint8_t reg : task.Plan()) {
    order << ItemName(reg);
  }
  const QString question =
      tr("将按以下顺序写入 %1 "
         "项到控制器：\n%2\n\n每项等待回显；缺少回显或异常应答时停止。是否写入？")
          .arg(order.size())
          .arg(order.join(QStringLiteral(", ")));
  task.Confirm(confirmRestore(question));
}

// Reads the results the task keeps after its end, so it has to run before another task begins and
// clears them.
QString ParameterSetsWindow::OutcomeText(TaskOutcome outcome) const {
  const Comparison& items = task.Items();
  switch (outcome) {
    case TaskOutcome::kVerified:
      switch (task.Kind()) {
        case TaskKind::kBackup:
          return tr("已备份 %1 个寄存器（DP %2），文件已回读核对。")
              .arg(items.rows.size())
              .arg(items.fileDp);
        case TaskKind::kCompare:
          return tr("控制器与文件一致：所有可恢复项相同。");
        case TaskKind::kRestore:
          // An empty plan means the first comparison already matched and no write was made.
          return task.Plan().empty()
                     ? tr("控制器与文件一致，无需写入。")
                     : tr("恢复完成：写入 %1 项，回读核对全部一致。").arg(task.WritesDone());
      }
      break;
    case TaskOutcome::kFileFault:
      // A faulty content is told first. Without one the cause lies in the file access, which is
      // worded as a failed save for a backup and as a failed read for the other two.
      if (task.FileProblem().fault != FileFault::kNone) {
        return tr("%1\n%2\n未写入任何项。")
            .arg(task.Path(), ParameterFileTexts::Describe(task.FileProblem()));
      }
      if (task.Kind() == TaskKind::kBackup) {
        return tr("%1\n未保存：%2。该文件名下原有的内容未改动。")
            .arg(task.Path(), task.FileAccess().Cause());
      }
      return tr("%1\n无法读取：%2").arg(task.Path(), task.FileAccess().Cause());
    case TaskOutcome::kNotPolling:
      // The task gives three reasons for not polling; the default is the invalid station.
      switch (task.NotPollingReason()) {
        case link::NotSentReason::kPortClosed:
          return tr("串口未打开：请先打开串口并勾选“通讯”。");
        case link::NotSentReason::kCommunicationOff:
          return tr("通讯未开启：请先勾选“通讯”。");
        default:
          return tr("站号无效，应为 1–247。");
      }
    case TaskOutcome::kNoAnswer: {
      // The limits are kept in milliseconds and shown in whole seconds: 15000 ms reads as 15.
      const QString text =
          task.Silent()
              ? tr("无应答：%1 秒内控制器没有应答。")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kAnswerTimeout).count())
              : tr("无应答：%1 秒内没有读到完整的轮询周期。")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kFreshCycleLimit)
                             .count());
      const QString trouble = TroubleText(task.Trouble());
      return trouble.isEmpty() ? text : text + u'\n' + trouble;
    }
    case TaskOutcome::kStopped: {
      const QStringList written = task.WrittenItems();
      const QStringList notWritten = task.NotWrittenItems();
      // The item stopped at is named in neither list: if the third of five fails, two are listed
      // as written and two as not written, and StopText tells of the third.
      QString text = tr("恢复已停止：%1。已写入：%2；未写入：%3。")
                         .arg(StopText(),
                              written.isEmpty() ? tr("无") : written.join(QStringLiteral(", ")),
                              notWritten.isEmpty() ? tr("无") : notWritten.join(QStringLiteral(", ")));
      // The write stopped at went out: say what became of it.
      const ItemRow& stopped = items.rows[task.StoppedAt().value_or(0)];
      const QString item = ItemName(stopped.reg);
      // A write sent without an echo needs a line of its own, as it belongs to neither list:
      // unknown while it stays kSentNoEcho, otherwise settled by the read-back.
      if (stopped.state == ItemState::kSentNoEcho) {
        text += u'\n' + tr("%1 已发出，没有回显：是否写入未知。").arg(item);
      } else if (stopped.state == ItemState::kSentNoEchoHolds) {
        text += u'\n' + tr("%1 已发出，没有回显；回读：与文件一致。").arg(item);
      } else if (stopped.state == ItemState::kSentNoEchoDiffers) {
        text += u'\n' + tr("%1 已发出，没有回显；回读：与文件不同。").arg(item);
      }
      if (task.ReadBackUnanswered()) {
        text += u'\n' + tr("回读：无应答；控制器的值未知。");
      }
      return text;
    }
    case TaskOutcome::kVerifyFailed:
      return tr("核对失败：%1 回读与文件不同。")
          .arg(ItemsIn(items, ItemState::kDifferent).join(QStringLiteral(", ")));
    case TaskOutcome::kDifferences: {
      const QStringList differing = ItemsIn(items, ItemState::kDiffers);
      return tr("%1 项不同：%2").arg(differing.size()).arg(differing.join(QStringLiteral(", ")));
    }
    case TaskOutcome::kNotConfirmed:
      return tr("未确认，未写入任何项。");
    case TaskOutcome::kCancelled:
      // A cancel may come after some items were echoed; those stay written, so their number is
      // told.
      return task.WritesDone() > 0 ? tr("已取消：已写入 %1 项，其余未写入。").arg(task.WritesDone())
                                   : tr("已取消，未写入任何项。");
  }
  return {};
}

void ParameterSetsWindow::OnFinished(TaskOutcome outcome) {
  // Holds for any outcome that left items behind, so after a declined or stopped restore the same
  // file can be tried again. A backup has items too but is not offered for restoring.
  if (task.Kind() != TaskKind::kBackup && task.HasItems()) {
    comparedPath = task.Path();
    const ParameterFileHeader& header = task.File().header;
    fileLabel->setText(tr("文件：%1（%2 保存，站 %3，%4，DP %5）")
                           .arg(task.Path(), header.saved, header.station, header.port)
                           .arg(task.File().Dp()));
    fileLabel->setToolTip(fileLabel->text());
  }
  const QString text = OutcomeText(outcome);
  // The status label is one line high, so line breaks become spaces in a copy; the box below gets
  // the text with its breaks.
  ShowStatus(QString(text).replace(u'\n', u' '));
  ShowItems();
  // The buttons were last updated on the change to kIdle, before comparedPath was set above;
  // without this call the restore button would stay disabled after a first compare.
  UpdateButtons();
  // The box comes last because it blocks until it is closed, and the table, status and buttons
  // should be current behind it. Differences found, a declined restore and a cancel are ordinary
  // results and stay in the status line.
  switch (outcome) {
    case TaskOutcome::kFileFault:
    case TaskOutcome::kNotPolling:
    case TaskOutcome::kNoAnswer:
    case TaskOutcome::kStopped:
    case TaskOutcome::kVerifyFailed:
      showProblem(text);
      break;
    default:
      break;
  }
}

// Restoring needs both an idle task and a compared file, while Cancel is the one button open
// during a task.
void ParameterSetsWindow::UpdateButtons() {
  const bool running = task.Running();
  backupButton->setEnabled(!running);
  compareButton->setEnabled(!running);
  restoreButton->setEnabled(!running && !comparedPath.isEmpty());
  cancelButton->setEnabled(running);
}

}  // namespace panel::tools
