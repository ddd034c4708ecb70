// The menu bar above the panel: the tool windows a technician opens around
// the panel. Each tool window is made when opened and deleted when closed.

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "comm/port_name.h"
#include "link/leading_integer.h"
#include "tools/finder/finder_window.h"
#include "tools/line_monitor/line_monitor_window.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "tools/trend/trend_window.h"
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
  trendAction = toolsMenu->addAction(tr("趋势与记录(&R)..."));
  trendAction->setObjectName(QStringLiteral("TrendAction"));
  connect(trendAction, &QAction::triggered, this, &MainWindow::OpenTrend);
  finderAction = toolsMenu->addAction(tr("查找控制器(&F)..."));
  finderAction->setObjectName(QStringLiteral("FinderAction"));
  connect(finderAction, &QAction::triggered, this, &MainWindow::OpenFinder);

  toolsMenu->addSeparator();
  parameterBackupAction = toolsMenu->addAction(tr("参数备份(&B)..."));
  parameterBackupAction->setObjectName(QStringLiteral("ParameterBackupAction"));
  parameterRestoreAction = toolsMenu->addAction(tr("参数比较与恢复(&C)..."));
  parameterRestoreAction->setObjectName(QStringLiteral("ParameterRestoreAction"));
  // The window shows first; the file dialog opens over it.
  connect(parameterBackupAction, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, OpenParameterSets(), &tools::ParameterSetsWindow::ChooseBackupFile);
  });
  connect(parameterRestoreAction, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, OpenParameterSets(), &tools::ParameterSetsWindow::ChooseFileToCompare);
  });

  QMenu* settingsMenu = menuBar()->addMenu(tr("设置(&S)"));
  settingsMenu->setObjectName(QStringLiteral("SettingsMenu"));
  openAtStartAction = settingsMenu->addAction(tr("启动时打开串口并开始通讯(&O)"));
  openAtStartAction->setObjectName(QStringLiteral("OpenAtStartAction"));
  openAtStartAction->setCheckable(true);
  connect(openAtStartAction, &QAction::toggled, this, &MainWindow::SaveSettingsSoon);

  // Each language is named in itself, so it can be found in either.
  QMenu* languageMenu = settingsMenu->addMenu(tr("语言 / Language"));
  languageMenu->setObjectName(QStringLiteral("LanguageMenu"));
  auto* languages = new QActionGroup(languageMenu);
  chineseAction = languageMenu->addAction(QStringLiteral("中文"));
  chineseAction->setObjectName(QStringLiteral("ChineseAction"));
  englishAction = languageMenu->addAction(QStringLiteral("English"));
  englishAction->setObjectName(QStringLiteral("EnglishAction"));
  for (QAction* action : {chineseAction, englishAction}) {
    action->setCheckable(true);
    languages->addAction(action);
  }
  chineseAction->setChecked(true);
  connect(languages, &QActionGroup::triggered, this, [this](QAction* chosen) {
    const Language wanted = chosen == englishAction ? Language::kEnglish : Language::kChinese;
    if (wanted != language) {
      ShowStatus(tr("语言将在下次启动时切换 / The language changes when the panel starts again"));
    }
    SaveSettingsSoon();
  });
}

void MainWindow::SetLanguage(Language shown) {
  language = shown;
  (shown == Language::kEnglish ? englishAction : chineseAction)->setChecked(true);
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

void MainWindow::OpenTrend() {
  if (trend.isNull()) {
    trend = new tools::TrendWindow(*session, this);
    trend->show();
    return;
  }
  // Already open: bring it to the front.
  trend->show();
  trend->raise();
  trend->activateWindow();
}

void MainWindow::OpenFinder() {
  if (!finder.isNull()) {
    finder->show();
    finder->raise();
    finder->activateWindow();
    return;
  }
  tools::FinderHooks hooks;
  hooks.currentSettings = [this] {
    const RememberedSettings now = Remembered();
    return tools::ProbeSettings{now.port.line.baudRate, now.port.line.parity,
                                link::StationFromText(now.station.toStdString()).value_or(1)};
  };
  hooks.devicePath = [this] { return comm::DevicePathForPortName(ComboBox4->currentText()); };
  // The search needs the port to itself: polling stops, and goes on after.
  hooks.pausePanel = [this] {
    portOpenBeforeSearch = Comm1.IsOpen();
    if (portOpenBeforeSearch) {
      Comm1.ClosePort();
      session->PortClosed();
      ShowPortLamp(false);
    }
    ShowStatus(tr("正在查找控制器，通讯暂停"));
  };
  hooks.resumePanel = [this] {
    if (portOpenBeforeSearch && BitBtn7->text() == ClosePortCaption()) {
      const bool reopened = Comm1.OpenPort().Ok();
      ShowPortLamp(reopened);
      ShowStatus(reopened ? tr("查找结束，通讯继续") : tr("查找结束，但串口无法再次打开"));
    } else {
      ShowStatus(tr("查找结束"));
    }
  };
  hooks.useSettings = [this](const tools::ProbeSettings& found) {
    comm::PortSettings settings = comm::SettingsOf(Comm1);
    settings.portName = ComboBox4->currentText();
    settings.line = {found.baudRate, found.parity};
    ShowPortSettings(settings);
    ShowStation(QString::number(found.station));
  };
  hooks.portBusy = [this] {
    return !parameterSets.isNull() && parameterSets->Task().Running()
               ? tr("参数备份、比较或恢复正在进行，结束后再查找")
               : QString();
  };
  finder = new tools::FinderWindow(std::move(hooks), this);
  finder->show();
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
