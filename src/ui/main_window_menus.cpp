// The menu bar above the panel: the tool windows a technician opens around
// the panel. Each tool window is made when opened and deleted when closed.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "tools/line_monitor/line_monitor_window.h"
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

  QMenu* settingsMenu = menuBar()->addMenu(tr("设置(&S)"));
  settingsMenu->setObjectName(QStringLiteral("SettingsMenu"));
  openAtStartAction = settingsMenu->addAction(tr("启动时打开串口并开始通讯(&O)"));
  openAtStartAction->setObjectName(QStringLiteral("OpenAtStartAction"));
  openAtStartAction->setCheckable(true);
  connect(openAtStartAction, &QAction::toggled, this, &MainWindow::SaveSettingsSoon);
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

}  // namespace panel::ui
