// The panel's line on a thread of its own: the line scheduler with the
// panel's pace (the 500 ms poll tick, the link's pauses as holds), the
// panel's own station first and, while the bus overview is open, the other
// stations of the line beside it. After each input it sends a LinkUpdate
// (the panel station's state, what the presenter showed of it, the records
// of everything done on the line); the panel session applies it on the
// window thread.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bus/line_scheduler.h"
#include "bus/timebase.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"
#include "session/link_update.h"
#include "values/panel_presenter.h"

namespace panel::session {

class LineEngine final : public QObject {
  Q_OBJECT

 public:
  // `holdPauses`: off only in tests that want each call to take effect at
  // once.
  LineEngine(comm::LineMaker makeLine, bus::Timebase& time, bool holdPauses = true,
             QObject* parent = nullptr);
  ~LineEngine() override;

  LineEngine(const LineEngine&) = delete;
  LineEngine& operator=(const LineEngine&) = delete;

  // Everything below runs on the engine's thread; the session reaches it
  // there. Each takes its turn after the inputs before it.

  // Starts the poll tick.
  void Start();
  // One poll tick now (tests tick by hand).
  void PollTick();
  // Stops ticking by the clock.
  void StopTick();
  void SetStation(std::optional<std::uint8_t> station);
  void SetCommunicationOn(bool on);
  void WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped);
  // The other stations the bus overview polls beside the panel's own;
  // none: the overview is closed and the line is the panel's alone.
  void SetOverviewStations(const std::vector<std::uint8_t>& stations);
  // Makes the line the settings name and opens it; PortOpened tells how.
  // While the operator wants the line open, a line that vanishes is opened
  // again when it is back (PortLost, then PortBack).
  void Open(const comm::PortSettings& settings);
  // Closes the line and forgets what was on it.
  void Close();
  // A new speed and framing for the open line.
  void ApplyLineSettings(const comm::LineSettings& settings);
  // Closes everything and stops the time; nothing more is told.
  void Shutdown();

 signals:
  void Updated(const panel::session::LinkUpdate& update);
  void PortOpened(const panel::comm::OpenResult& result);
  // Close has closed the line.
  void PortClosed();
  // The open line vanished; it is opened again when it is back.
  void PortLost(const QString& where);
  void PortBack(const QString& where);

 private:
  void Record(const bus::StationEvent& event);
  void Send(bool chunkTaken);

  bus::Timebase& time;
  bus::LineScheduler scheduler;
  PanelChanges shown;
  std::unique_ptr<values::PanelPresenter> presenter;
  std::vector<LineRecord> records;
  // The overview's stations and what is known of each beside its link.
  std::vector<std::uint8_t> overview;
  std::vector<std::chrono::steady_clock::time_point> lastAnswerAt;
  std::vector<std::chrono::steady_clock::time_point> lastFailureAt;
  std::vector<std::uint8_t> blocksSeen;
};

}  // namespace panel::session
