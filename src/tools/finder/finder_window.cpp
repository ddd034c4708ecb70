/*
 * Runs one controller search at a time from the window's thread, with the probing done by a
 * ControllerScan in a worker thread. A search goes from StartSearch, through the panel's release
 * of the port, to RunScan; signals then bring progress and finds back, and OnFinished tears the
 * worker down and lets the panel resume. The scan pointer marks a search as under way from before
 * the port is released until the teardown. Table rows and the found list grow together, so a row
 * number picks the settings handed to the panel.
 */
#include "tools/finder/finder_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "comm/port_settings.h"
#include "comm/port_text.h"
#include "session/line_texts.h"

// Has to stand outside the namespace, with the type's full name, and ahead of the
// qRegisterMetaType call that relies on it.
Q_DECLARE_METATYPE(panel::tools::FoundController)

namespace panel::tools {

namespace {

// Rounds up, so a remainder never reads as 0 too early: 1 ms gives 1, 1500 ms gives 2, and only 0
// gives 0.
QString SecondsText(qint64 ms) {
  return QString::number((ms + 999) / 1000);
}

}  // namespace

FinderWindow::FinderWindow(FinderHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), hooks(std::move(hooks)) {
  // ControllerFound crosses threads, so Qt queues a copy of its argument and must know the type at
  // run time.
  qRegisterMetaType<FoundController>();
  setObjectName(QStringLiteral("Finder"));
  // A window of its own does not inherit its parent's face; take it before
  // any text is laid out, so no other CJK face is ever loaded.
  if (parent != nullptr) {
    setFont(parent->font());
  }
  setWindowTitle(tr("查找控制器"));
  // Closing the window destroys it, so the destructor is what ends a search still running then.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(560, 420);

  quickButton = new QPushButton(tr("快速查找（站号 1–16）"), this);
  quickButton->setObjectName(QStringLiteral("QuickSearchButton"));
  fullButton = new QPushButton(tr("完整查找（站号 1–247）"), this);
  fullButton->setObjectName(QStringLiteral("FullSearchButton"));
  cancelButton = new QPushButton(tr("取消"), this);
  cancelButton->setObjectName(QStringLiteral("CancelSearchButton"));
  useButton = new QPushButton(tr("使用所选设置"), this);
  useButton->setObjectName(QStringLiteral("UseSettingsButton"));
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {quickButton, fullButton, cancelButton, useButton}) {
    buttons->addWidget(button);
  }
  buttons->addStretch();

  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("SearchProgress"));
  stateLabel = new QLabel(this);
  stateLabel->setObjectName(QStringLiteral("SearchState"));
  stateLabel->setTextFormat(Qt::PlainText);
  // The width hint is ignored so that a long message cannot force the window wider.
  stateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  table = new QTableWidget(0, 4, this);
  table->setObjectName(QStringLiteral("FoundTable"));
  table->setHorizontalHeaderLabels({tr("站号"), tr("波特率"), tr("位元"), tr("应答")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(progress);
  layout->addWidget(stateLabel);
  layout->addWidget(table, 1);

  connect(quickButton, &QPushButton::clicked, this, [this] { StartSearch(false); });
  connect(fullButton, &QPushButton::clicked, this, [this] { StartSearch(true); });
  connect(cancelButton, &QPushButton::clicked, this, &FinderWindow::CancelSearch);
  connect(useButton, &QPushButton::clicked, this, &FinderWindow::UseSelected);
  connect(table, &QTableWidget::itemDoubleClicked, this, &FinderWindow::UseSelected);
  ShowIdle();
  layout->activate();
}

// The order matters: the worker must have left Run before the scan is deleted. If the port was
// still being released, the thread never started and quit and wait return at once. The panel was
// told to pause in either case, so it is told to resume.
FinderWindow::~FinderWindow() {
  if (scan != nullptr) {
    scan->Cancel();
    thread.quit();
    thread.wait();
    delete scan;
    scan = nullptr;
    hooks.resumePanel();
  }
}

// Finds of a cancelled search stay usable, since only the row count decides the last button.
void FinderWindow::ShowIdle() {
  quickButton->setEnabled(true);
  fullButton->setEnabled(true);
  cancelButton->setEnabled(false);
  useButton->setEnabled(table->rowCount() > 0);
}

void FinderWindow::StartSearch(bool full) {
  if (scan != nullptr) {
    return;
  }
  // A search closes the panel's port; a restore halfway through would stop.
  const QString busy = hooks.portBusy ? hooks.portBusy() : QString();
  // Refused before anything is cleared, so the previous results stay listed.
  if (!busy.isEmpty()) {
    stateLabel->setText(busy);
    return;
  }
  const comm::PortSettings portSettings = hooks.portSettings();
  const comm::ParsedPortText port = comm::ParsePortText(portSettings.portName);
  kind = port.meant;
  portName = portSettings.portName;
  const std::vector<ProbeSettings> plan = ScanOrder(hooks.currentSettings(), full, kind);
  where = port.address ? port.address->Text() : portSettings.portName;
  found.clear();
  table->setRowCount(0);
  progress->setRange(0, static_cast<int>(plan.size()));
  progress->setValue(0);
  // The estimate covers the plan alone; a slow pass, if one follows, adds to it.
  stateLabel->setText(
      tr("正在查找 %1……约需 %2 秒，查找时暂停通讯")
          .arg(where, SecondsText(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      PlanTime(plan, kind))
                                      .count())));
  quickButton->setEnabled(false);
  fullButton->setEnabled(false);
  cancelButton->setEnabled(true);
  useButton->setEnabled(false);
  // Created before the pause is requested, because the callback may come at once and needs it, and
  // a second StartSearch must be refused meanwhile. It gets no parent, as moveToThread refuses an
  // object that has one.
  scan = new ControllerScan(ProbeLineMaker(portSettings), plan, kind);
  // The search starts once the panel has let the port go.
  hooks.pausePanel([window = QPointer<FinderWindow>(this)] {
    // The window may be closed before the port is free; the guarded pointer is null then.
    if (window != nullptr) {
      window->RunScan();
    }
  });
}

void FinderWindow::RunScan() {
  // A search cancelled while the port was being released has left no scan to run.
  if (scan == nullptr || thread.isRunning()) {
    return;
  }
  scan->moveToThread(&thread);
  connect(scan, &ControllerScan::Progress, this, &FinderWindow::OnProgress);
  // With the window as context this runs in the window's thread, ahead of the slow pass's first
  // Progress, so the flag needs no lock.
  connect(scan, &ControllerScan::SlowPassStarted, this, [this] { slowPass = true; });
  connect(scan, &ControllerScan::ControllerFound, this, &FinderWindow::OnFound);
  connect(scan, &ControllerScan::Finished, this, &FinderWindow::OnFinished);
  thread.start();
  // Queued, so that Run executes in the worker's event loop and not in this call.
  QMetaObject::invokeMethod(scan, &ControllerScan::Run, Qt::QueuedConnection);
}

void FinderWindow::CancelSearch() {
  if (scan == nullptr) {
    return;
  }
  if (!thread.isRunning()) {
    // Not begun yet: it ends here.
    OnFinished(true, {});
    return;
  }
  // Only asks for the stop; the search counts as under way until Finished arrives.
  scan->Cancel();
  stateLabel->setText(tr("正在取消……"));
}

void FinderWindow::OnProgress(int done, int total, qint64 msLeft) {
  // Set anew each time because the total can grow: a plan of 100 with a slow pass of 80 goes on
  // from 100 of 180.
  progress->setRange(0, total);
  progress->setValue(done);
  if (slowPass) {
    stateLabel->setText(
        tr("没有找到，慢速查找中（每个最多等 %1 秒）：已试 %2 / %3，最多还需 %4 秒")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(kSlowProbeWait).count())
            .arg(done)
            .arg(total)
            .arg(SecondsText(msLeft)));
    return;
  }
  stateLabel->setText(
      tr("已试 %1 / %2，剩余约 %3 秒").arg(done).arg(total).arg(SecondsText(msLeft)));
}

void FinderWindow::OnFound(const FoundController& controller) {
  found.push_back(controller);
  const int row = table->rowCount();
  table->insertRow(row);
  const ProbeSettings& s = controller.settings;
  table->setItem(row, 0, new QTableWidgetItem(QString::number(s.station)));
  // Behind a socket the far end owns the rate and framing.
  const bool network = comm::IsNetwork(kind);
  table->setItem(row, 1,
                 new QTableWidgetItem(network ? QStringLiteral("—") : QString::number(s.baudRate)));
  table->setItem(row, 2,
                 new QTableWidgetItem(network ? QStringLiteral("—") : comm::FramingText(s.parity)));
  table->setItem(row, 3,
                 new QTableWidgetItem(controller.refused ? tr("异常应答（设备在，拒绝了读请求）")
                                                         : tr("应答正确")));
  if (row == 0) {
    table->selectRow(0);
  }
}

// Also called directly for a search that never started. Otherwise Finished is queued behind every
// ControllerFound, so the found list is complete here. The thread is ended first, so the scan's
// results can be read without a lock and the scan deleted from this thread.
void FinderWindow::OnFinished(bool cancelled, const QString& error) {
  thread.quit();
  thread.wait();
  // A vanished port arrives with an empty error and not as cancelled, so the scan itself is asked,
  // before it is deleted.
  const bool vanished = scan != nullptr && scan->PortVanished();
  QString hint;
  // The code is shown as two hex digits: 10 becomes "0a".
  if (scan != nullptr && scan->GatewayNoDeviceAnswers() > 0) {
    hint = tr("网关对 %1 次查询答以异常 %2（%3）：它后面没有设备应答")
               .arg(scan->GatewayNoDeviceAnswers())
               .arg(scan->GatewayNoDeviceCode(), 2, 16, QLatin1Char('0'))
               .arg(session::LineTexts::ExceptionName(scan->GatewayNoDeviceCode()));
  } else if (scan != nullptr && scan->AnswersAlike()) {
    hint = tr("每个站号都应答且应答相同：对方多半不理会站号，是同一台设备在应答");
  }
  delete scan;
  scan = nullptr;
  slowPass = false;
  hooks.resumePanel();
  // A search that could not open the port found nothing worth keeping.
  if (hooks.searchEnded && error.isEmpty()) {
    // Cancelled searches and those whose port vanished pass on their partial finds too.
    hooks.searchEnded(portName, found);
  }
  if (vanished) {
    stateLabel->setText(
        tr("串口不可用：%1 在查找时消失了，找到 %2 个控制器").arg(where).arg(found.size()));
  } else if (!error.isEmpty()) {
    stateLabel->setText(tr("无法打开串口：%1").arg(error));
  } else if (cancelled) {
    stateLabel->setText(tr("已取消，找到 %1 个控制器").arg(found.size()));
  } else {
    stateLabel->setText(tr("查找完毕，找到 %1 个控制器").arg(found.size()));
  }
  if (!hint.isEmpty()) {
    stateLabel->setText(stateLabel->text() + u'\n' + hint);
  }
  ShowIdle();
}

void FinderWindow::UseSelected() {
  const int row = table->currentRow();
  // The current row is -1 when nothing is selected.
  if (row >= 0 && row < static_cast<int>(found.size())) {
    hooks.useSettings(found[static_cast<std::size_t>(row)].settings);
  }
}

}  // namespace panel::tools
