// The menu bar above the panel: the tool windows a technician opens around
// the panel (tools::Tools()), and the settings. Each tool window is made
// when opened and deleted when closed.

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "tools/tool_list.h"
#include "ui/main_window.h"

namespace panel::ui {

void MainWindow::BuildMenuBar() {
  // The menu bar, its menus, the status bar and the tool windows take the
  // window's face; the panel's controls have faces of their own.
  setFont(ToolFont());
  menuBar()->setObjectName(QStringLiteral("MenuBar"));
  QMenu* toolsMenu = menuBar()->addMenu(tr("工具(&T)"));
  toolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
  for (const tools::Tool& tool : tools::Tools()) {
    if (tool.separatorBefore) {
      toolsMenu->addSeparator();
    }
    for (const tools::ToolAction& entry : tool.actions) {
      QAction* action = toolsMenu->addAction(tr(entry.text));
      action->setObjectName(QString::fromLatin1(entry.objectName));
      connect(action, &QAction::triggered, this, [this, id = tool.id, then = entry.then] {
        QWidget* opened = OpenTool(id);
        if (opened != nullptr && then) {
          // The window shows first; what follows (a file dialog) opens over it.
          QTimer::singleShot(0, opened, [opened, then] { then(*opened); });
        }
      });
    }
  }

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

QWidget* MainWindow::OpenTool(std::string_view id) {
  const tools::Tool* tool = tools::FindTool(id);
  if (tool == nullptr) {
    return nullptr;
  }
  const auto open = openTools.find(id);
  if (open != openTools.end() && !open->second.isNull()) {
    // Already open: to the front. (The window system raises the window it
    // activates.)
    QWidget* shown = open->second.data();
    shown->show();
    shown->raise();
    shown->activateWindow();
    return shown;
  }
  const tools::ToolContext context{
      *session,
      this,
      [this](const QString& text) { ShowStatus(text); },
      [this](const comm::PortSettings& settings, const QString& station) {
        ShowPortSettings(settings);
        ShowStation(station);
      },
  };
  QWidget* made = tool->open(context);
  openTools[std::string(id)] = made;
  made->show();
  return made;
}

}  // namespace panel::ui
