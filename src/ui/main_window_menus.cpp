// The menu bar above the panel: the tool windows a technician opens around
// the panel. Each tool window is made when opened and deleted when closed.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "tools/line_monitor/line_monitor_window.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "ui/main_window.h"

namespace panel::ui {

void MainWindow::BuildMenuBar() {
  // The menu bar, its menus, the status bar and the tool windows take the
  // window's face; the panel's controls have faces of their own.
  setFont(ToolFont());
  menuBar()->setObjectName(QStringLiteral("MenuBar"));
  QMenu* toolsMenu = menuBar()->addMenu(tr("工具(&T)"));
  toolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
  lineMonitorAction = toolsMenu->addAction(tr("通讯监视器(&M)..."));
  lineMonitorAction->setObjectName(QStringLiteral("LineMonitorAction"));
  connect(lineMonitorAction, &QAction::triggered, this, &MainWindow::OpenLineMonitor);
  toolsMenu->addSeparator();
  parameterBackupAction = toolsMenu->addAction(tr("参数备份(&B)..."));
  parameterBackupAction->setObjectName(QStringLiteral("ParameterBackupAction"));
  parameterRestoreAction = toolsMenu->addAction(tr("参数比较与恢复(&R)..."));
  parameterRestoreAction->setObjectName(QStringLiteral("ParameterRestoreAction"));
  // The window shows first; the file dialog opens over it.
  connect(parameterBackupAction, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, OpenParameterSets(), &tools::ParameterSetsWindow::ChooseBackupFile);
  });
  connect(parameterRestoreAction, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, OpenParameterSets(), &tools::ParameterSetsWindow::ChooseFileToCompare);
  });
}

void MainWindow::OpenLineMonitor() {
  if (lineMonitor.isNull()) {
    lineMonitor = new tools::LineMonitorWindow(*session, this);
    lineMonitor->show();
    return;
  }
  // Already open: bring it to the front.
  lineMonitor->show();
  lineMonitor->raise();
  lineMonitor->activateWindow();
}

tools::ParameterSetsWindow* MainWindow::OpenParameterSets() {
  if (parameterSets.isNull()) {
    parameterSets = new tools::ParameterSetsWindow(*session, *this, this);
    parameterSets->show();
    return parameterSets;
  }
  // Already open: to the front. (The window system raises the window it
  // activates.)
  parameterSets->show();
  parameterSets->activateWindow();
  return parameterSets;
}

}  // namespace panel::ui
