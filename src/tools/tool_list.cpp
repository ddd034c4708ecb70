/*
 * Builds the table of tool windows behind the menu and wires two of them, the finder and the bus
 * overview, to the panel session. The other tools need only the session and a parent window, so
 * their entries construct them directly. The finder and the bus overview get hooks instead, small
 * functions through which they reach the session and the main window.
 */
#include "tools/tool_list.h"

#include <QCoreApplication>

#include "tools/bus_overview/bus_overview_window.h"
#include "tools/finder/finder_window.h"
#include "tools/line_monitor/line_monitor_window.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "tools/trend/trend_window.h"

namespace panel::tools {

namespace {

// The finder works on the panel's own port: it takes the line from the
// panel for the search and gives it back after, and says so in the main
// window's status line, in the main window's words.
QWidget* OpenFinder(const ToolContext& context) {
  // The hooks run long after this call returns, so they hold the session by reference and copies
  // of the context's functions, never the context itself. The session must outlive the window.
  session::PanelSession& session = context.session;
  FinderHooks hooks;
  hooks.currentSettings = [&session] {
    const comm::PortSettings settings = session.PortSettings();
    // With no station set in the session, station 1 stands in.
    return ProbeSettings{settings.line.baudRate, settings.line.parity, session.Station().value_or(1)};
  };
  hooks.portSettings = [&session] { return session.PortSettings(); };
  hooks.pausePanel = [&session, showStatus = context.showStatus](std::function<void()> ready) {
    showStatus(QCoreApplication::translate("panel::ui::MainWindow", "正在查找控制器，通讯暂停"));
    session.PausePort(std::move(ready));
  };
  hooks.resumePanel = [&session, window = context.window, showStatus = context.showStatus] {
    // A port that is not paused has nothing to resume, so only the end of the search is reported.
    if (session.Port() != session::PortState::kPaused) {
      showStatus(QCoreApplication::translate("panel::ui::MainWindow", "查找结束"));
      return;
    }
    // Connected before ResumePort, so a result signalled during that call is not missed. The
    // connection serves one signal; a lasting one would add another status message after every
    // search. Its context is the main window, so closing the finder does not drop the message.
    QObject::connect(
        &session, &session::PanelSession::PortResumed, window,
        [showStatus](const comm::OpenResult& result) {
          showStatus(result.Ok()
                         ? QCoreApplication::translate("panel::ui::MainWindow", "查找结束，通讯继续")
                         : QCoreApplication::translate("panel::ui::MainWindow",
                                                       "查找结束，但串口无法再次打开"));
        },
        Qt::SingleShotConnection);
    session.ResumePort();
  };
  hooks.useSettings = [&session, useSettings = context.useSettings](const ProbeSettings& found) {
    // Starts from the session's settings so that only the baud rate and parity change and the rest
    // of the port's settings stay.
    comm::PortSettings settings = session.PortSettings();
    settings.line = {found.baudRate, found.parity};
    useSettings(settings, QString::number(found.station));
  };
  hooks.portBusy = [&session] { return session.LineBusy(); };
  // The bus overview lists what the last search found.
  hooks.searchEnded = [&session](const QString& portName,
                                 const std::vector<FoundController>& found) {
    // A search that found nothing still yields a result, with the port's name and no stations.
    session::FinderResult result{portName, {}};
    for (const FoundController& controller : found) {
      result.stations.push_back({controller.settings.station,
                                 {controller.settings.baudRate, controller.settings.parity}});
    }
    session.SetLastFound(std::move(result));
  };
  return new FinderWindow(std::move(hooks), context.window);
}

// The bus overview polls on the panel's own line; a double-click puts a
// station into the panel's station box, the port settings as they are.
QWidget* OpenBusOverview(const ToolContext& context) {
  session::PanelSession& session = context.session;
  OverviewHooks hooks;
  // The port settings are read when a station is chosen, not when the window opens, so later
  // changes to them are respected.
  hooks.useStation = [&session, useSettings = context.useSettings](std::uint8_t station) {
    useSettings(session.PortSettings(), QString::number(station));
  };
  return new BusOverviewWindow(session, std::move(hooks), context.window);
}

}  // namespace

const std::vector<Tool>& Tools() {
  // Built once, on the first call, and constant after that, so pointers into it stay valid. The
  // menu texts are only marked for translation here; whoever shows them must translate them in the
  // same context. The casts in the actions are unchecked: an action must be given the window its
  // own entry opened.
  static const std::vector<Tool> tools{
      {"line_monitor",
       [](const ToolContext& c) { return new LineMonitorWindow(c.session, c.window); },
       {{QT_TRANSLATE_NOOP("panel::ui::MainWindow", "通讯监视器(&M)..."), "LineMonitorAction"}}},
      {"trend",
       [](const ToolContext& c) { return new TrendWindow(c.session, c.window); },
       {{QT_TRANSLATE_NOOP("panel::ui::MainWindow", "趋势与记录(&R)..."), "TrendAction"}}},
      {"bus_overview",
       OpenBusOverview,
       {{QT_TRANSLATE_NOOP("panel::ui::MainWindow", "总线总览(&O)..."), "BusOverviewAction"}}},
      {"finder", OpenFinder, {{QT_TRANSLATE_NOOP("panel::ui::MainWindow", "查找控制器(&F)..."), "FinderAction"}}},
      {"parameter_sets",
       [](const ToolContext& c) { return new ParameterSetsWindow(c.session, c.window); },
       {{QT_TRANSLATE_NOOP("panel::ui::MainWindow", "参数备份(&B)..."), "ParameterBackupAction",
         [](QWidget& tool) { static_cast<ParameterSetsWindow&>(tool).ChooseBackupFile(); }},
        {QT_TRANSLATE_NOOP("panel::ui::MainWindow", "参数比较与恢复(&C)..."),
         "ParameterRestoreAction",
         [](QWidget& tool) { static_cast<ParameterSetsWindow&>(tool).ChooseFileToCompare(); }}},
       /*separatorBefore=*/true},
  };
  return tools;
}

// Matches the whole id, case included. An unknown id gives null, which the caller must check for.
const Tool* FindTool(std::string_view id) {
  for (const Tool& tool : Tools()) {
    if (tool.id == id) {
      return &tool;
    }
  }
  return nullptr;
}

}  // namespace panel::tools
