// The panel's working core, without widgets: the state the operator sets
// (the station, the "通讯" switch, the port settings, the entries and menu
// selections) as values, the SET/ENTER entries and the menu refresh on the
// window thread, and the controller link with its line on a thread of its
// own (LineEngine). The window paints what the session shows (through
// Panel()) and reports what the operator does; the tools listen to
// LineActivity and read Link().
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bus/timebase.h"
#include "comm/line_factory.h"
#include "comm/open_result.h"
#include "comm/port_settings.h"
#include "link/controller_link.h"
#include "link/register_writer.h"
#include "session/line_record.h"
#include "session/link_update.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"
#include "view/panel_model.h"

namespace panel::session {

class LineEngine;

// Where the line stands, as the window thread knows it.
enum class PortState : std::uint8_t {
  kClosed,
  kOpening,  // asked to open; PortOpened tells how it went
  kOpen,
  kLost,    // the open line vanished; it is opened again when it is back
  kPaused,  // closed for a tool that needs the line to itself; opened again after
};

// A controller the finder found: its station and the speed and framing it
// answered at.
struct FoundStation {
  std::uint8_t station = 0;
  comm::LineSettings line;
};

// The finder's last search: the port it searched and what answered there.
struct FinderResult {
  QString portName;
  std::vector<FoundStation> stations;
};

// How a session is built.
struct SessionSetup {
  // How the line is made from the port settings.
  comm::LineMaker makeLine = [](const comm::PortSettings& settings) {
    return comm::MakeLine(settings);
  };
  // The time the line runs on: the steady clock, or the unit tests'
  // hand-turned one.
  bus::Timebase* time = nullptr;
  // The link's pauses hold the line's next input. Off only in tests that
  // want each call to take effect at once.
  bool holdPauses = true;
  // The link and its line on a thread of their own. The unit tests keep
  // them on the window thread, where every call takes effect at once.
  bool lineThread = true;
};

class PanelSession final : public QObject, public link::RegisterWriter {
  Q_OBJECT

 public:
  explicit PanelSession(SessionSetup setup = {}, QObject* parent = nullptr);
  ~PanelSession() override;

  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;

  // The panel as the core holds it; the window makes itself its screen.
  view::PanelModel& Panel() { return panel; }
  const view::PanelModel& Panel() const { return panel; }

  // Starts the poll tick and runs the first menu refresh.
  void Start();

  // --- the state the operator sets --------------------------------------
  // The station box's text; the station it names, if any, is asked.
  void SetStation(std::string_view text);
  std::optional<std::uint8_t> Station() const { return station; }
  // The last text that named a station (the one to remember).
  const QString& LastValidStation() const { return lastValidStation; }
  // The "通讯" switch.
  void SetCommunicationOn(bool on);
  bool CommunicationOn() const { return communicationOn; }
  // The port text and line settings: the name and framing take effect at
  // the next open, a new baud rate at once on an open line.
  void SetPortSettings(const comm::PortSettings& settings);
  const comm::PortSettings& PortSettings() const { return portSettings; }

  // --- the line -------------------------------------------------------
  // Opens the line the settings name; PortOpened tells how it went.
  void OpenPort();
  // Closes the line and forgets what was on it.
  void ClosePort();
  PortState Port() const { return portState; }
  bool PortIsOpen() const { return portState == PortState::kOpen; }
  // Closes the line for a tool that needs it to itself (the finder);
  // `ready` runs once it is closed. The operator's wish to have it open
  // stays: ResumePort opens it again, unless the operator closed it
  // meanwhile. PortResumed tells how that went.
  void PausePort(std::function<void()> ready);
  void ResumePort();
  // Why the line must not be taken from the panel now (a parameter set is
  // being read or written), or empty.
  void SetLineBusy(const QString& reason) { lineBusy = reason; }
  const QString& LineBusy() const { return lineBusy; }

  // --- what the operator does on the panel ------------------------------
  void EntryButtonClick(view::Control button);
  void ProgramCommandClick(std::size_t index);
  // A menu's selector text changed (menu 0 to 3).
  void SelectionChange(std::size_t menu, std::string_view text);
  // The operator typed into a cell (a display or edit cell).
  void Typed(view::Control cell, std::string_view text);
  // Whether a key typed into a cell is taken.
  bool AcceptsKey(view::Control cell, char32_t key) const;
  // The operator typed into a display cell or picked from a list: the menu
  // refresh runs once, RefreshTimer's interval from now, and puts back what
  // the controller holds.
  void RefreshMenusSoon();
  // The menu refresh, now.
  void RefreshMenus();
  // A poll tick now (tests drive the tick by hand).
  void PollTick();
  // Stops the poll tick's clock: from now on it ticks by hand alone, and no
  // first request goes out as the line opens.
  void StopPollTick();
  // The poll tick's period.
  static constexpr std::chrono::milliseconds PollPeriod() { return link::kPollPeriod; }

  // --- the bus overview ---------------------------------------------------
  // The other stations of the line polled beside the panel's own (by turn,
  // on every other tick); none closes the overview.
  void SetOverviewStations(const std::vector<std::uint8_t>& stations);
  const std::vector<std::uint8_t>& OverviewStations() const { return overviewStations; }
  // What each of them holds, as of the last update.
  const std::vector<OverviewRow>& Overview() const { return overview; }
  // What the finder found last, for the bus overview to list.
  void SetLastFound(FinderResult result);
  const FinderResult& LastFound() const { return lastFound; }

  // A write to the controller. Taken when communication is on and a
  // station is set; its outcome is told on LineActivity.
  bool WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped = false) override;

  // The link's state as of the last update.
  const LinkState& Link() const { return linkState; }
  // Now, on the clock the link's records are stamped with.
  LineTime Now() const;

  // The one-shot menu refresh.
  QTimer* RefreshTimer = nullptr;

 signals:
  // Every request handed to the line, every chunk and what the link made of
  // it, every tick without an answer and every echo given up, in order.
  void LineActivity(const panel::session::LineRecord& record);
  // How OpenPort went, and ResumePort.
  void PortOpened(const panel::comm::OpenResult& result);
  void PortResumed(const panel::comm::OpenResult& result);
  // The line has been closed (ClosePort, PausePort).
  void PortClosed();
  // The open line vanished, and came back (opened again by itself).
  void PortLost(const QString& where);
  void PortBack(const QString& where);
  // Everything done on the line, the bus overview's stations' too
  // (LineActivity tells the panel station's alone).
  void BusActivity(const panel::session::LineRecord& record);
  // The bus overview's stations were read again.
  void OverviewChanged();
  // The finder has finished a search (LastFound).
  void LastFoundChanged();

 private:
  // Runs `call` on the engine's thread, after the calls before it.
  template <typename Call>
  void ToEngine(Call call);
  void OnUpdated(const LinkUpdate& update);

  bus::Timebase& time;
  QThread lineThread;
  LineEngine* engine;  // on lineThread, or owned here without one
  std::unique_ptr<LineEngine> ownEngine;

  view::PanelModel panel;
  LinkState linkState;
  std::vector<std::uint8_t> overviewStations;
  std::vector<OverviewRow> overview;
  FinderResult lastFound;
  values::ParameterEntries entries;
  values::MenuPanels menus;

  std::optional<std::uint8_t> station = link::kStartStation;
  QString lastValidStation;
  bool communicationOn = false;
  comm::PortSettings portSettings;
  PortState portState = PortState::kClosed;
  bool resuming = false;  // the open under way is ResumePort's
  QString lineBusy;
};

}  // namespace panel::session
