// The tool windows the menu bar opens, as a list. A new tool is its folder
// under src/tools/ and one entry in Tools() (and its target in
// src/tools/CMakeLists.txt); the main window builds its menu from the list
// and keeps each tool's window while it is open.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "comm/port_settings.h"
#include "session/panel_session.h"

namespace panel::tools {

// What a tool window is given when it opens.
struct ToolContext {
  session::PanelSession& session;
  QWidget* window;  // the main window: the tool window's parent
  // A line in the main window's status line.
  std::function<void(const QString& text)> showStatus;
  // Puts settings into the port panel and a station into the station box.
  std::function<void(const comm::PortSettings& settings, const QString& station)> useSettings;
};

// One menu entry of a tool.
struct ToolAction {
  // The menu text: a source text of the main window's translations.
  const char* text;
  const char* objectName;
  // Run once the tool's window shows (or has come to the front), from the
  // event loop; none: nothing more.
  std::function<void(QWidget& tool)> then = {};
};

struct Tool {
  std::string_view id;
  // Makes the tool's window, not yet shown. It is deleted when closed.
  std::function<QWidget*(const ToolContext& context)> open;
  std::vector<ToolAction> actions;
  bool separatorBefore = false;  // in the menu
};

// Every tool, in the order of the menu.
const std::vector<Tool>& Tools();
const Tool* FindTool(std::string_view id);

}  // namespace panel::tools
