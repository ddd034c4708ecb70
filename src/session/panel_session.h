// The panel's working core as one object without widgets: the controller
// link, the menu panels, the SET/ENTER entries and the two timers, wired to
// the serial component. The window drives it through its handlers; the line
// monitor and the other tools listen to what it tells about the line.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <memory>

#include "comm/comm_port.h"
#include "link/controller_link.h"
#include "link/link_events.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"
#include "view/panel_view.h"

namespace panel::session {

// When something happened: the steady clock for intervals, the wall clock
// (milliseconds since the epoch) for people.
struct LineTime {
  std::chrono::steady_clock::time_point steady{};
  qint64 wallMs = 0;
};

// One thing the link did or made of a chunk, with its bytes and its time.
// For a request, `at` is when the frame was handed to the port; for a
// chunk, when the chunk reached the window thread (before the link's pause).
struct LineRecord {
  LineTime at;
  QByteArray bytes;       // the frame sent or the chunk received; empty otherwise
  link::LinkEvent event;  // its `bytes` span is cleared: use `bytes`
};

class PanelSession final : public QObject {
  Q_OBJECT

 public:
  // `view` and `port` must outlive the session. The timers do not run
  // until Start().
  PanelSession(view::PanelView& view, comm::CommPort& port, link::LinkTiming timing,
               QObject* parent = nullptr);
  ~PanelSession() override;

  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;

  // Starts the poll tick and runs the first menu refresh.
  void Start();

  const link::ControllerLink& Link() const { return *controller; }
  link::ControllerLink& Link() { return *controller; }
  comm::CommPort& Port() { return port; }

  // Handlers, named after their control and event.
  void Timer1Timer();
  void Timer2Timer();
  void Comm1ReceiveData(const QByteArray& chunk);
  void EntryButtonClick(view::Control button);
  void ProgramCommandClick(std::size_t index);
  // A menu's selector text changed (index 0 to 3).
  void SelectionChange(std::size_t menu);
  // The port was closed: nothing on the line will be answered any more.
  void PortClosed();
  // The operator typed into a display cell or picked from a list: the menu
  // refresh runs once, Timer2's interval from now, and puts back what the
  // controller holds.
  void RefreshMenusSoon();

  // The poll tick (500 ms, precise) and the one-shot menu refresh.
  QTimer* const Timer1;
  QTimer* const Timer2;

 signals:
  // Every request handed to the port, every chunk and what the link made of
  // it, every tick without an answer and every echo given up, in order.
  void LineActivity(const panel::session::LineRecord& record);

 private:
  LineTime Now() const;
  void OnLinkEvent(const link::LinkEvent& event);
  void OnChunksDropped(std::uint32_t chunks, std::uint32_t bytes);

  view::PanelView& view;
  comm::CommPort& port;
  link::LinkTiming timing;
  std::unique_ptr<link::ControllerLink> controller;
  std::unique_ptr<values::ParameterEntries> entries;
  std::unique_ptr<values::MenuPanels> menus;
  // When the chunk being handled reached the window thread.
  LineTime chunkArrivedAt;
};

}  // namespace panel::session
