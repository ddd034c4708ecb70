// The bus overview: every station listed on the panel's line at a glance,
// with whether it answers, its PV, SP, error code and status lamps, polled
// by the panel's own line scheduler beside the panel's station (the two
// take alternate ticks). The stations are typed ("1-8,12") or taken from
// the finder's last search; a double-click makes a station the panel's.
// The window is made when opened and deleted when closed, and closing it
// takes the stations off the line: the panel's station has every tick to
// itself again.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "session/panel_session.h"
#include "tools/bus_overview/overview_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace panel::tools {

// What the overview needs of the main window.
struct OverviewHooks {
  // Puts a station into the panel's station box.
  std::function<void(std::uint8_t station)> useStation;
};

// The finder's last search as far as it applies to the line now: found on
// this port and, on a serial line, at its speed and framing.
struct FoundOnLine {
  std::vector<std::uint8_t> stations;  // ascending, each once
  std::size_t elsewhere = 0;           // found on this port at other settings
};
FoundOnLine FoundOnThisLine(const session::FinderResult& found, const comm::PortSettings& settings);

class BusOverviewWindow : public QWidget {
  Q_OBJECT

 public:
  // Listens to the session until closed. Polls the finder's last result
  // on this line at once, when there is one.
  BusOverviewWindow(session::PanelSession& session, OverviewHooks hooks, QWidget* parent = nullptr);
  // Takes the stations off the line.
  ~BusOverviewWindow() override;

  // Polls the stations typed, or says what is wrong with the text (and
  // polls what it did before). Returns whether the text was taken.
  bool ApplyStations();
  // Puts the finder's last result on this line into the list and polls it.
  bool UseFound();
  // Shows the rows and the lines above them as they are now (every
  // second by itself, and whenever the stations are read).
  void Refresh();

  const OverviewModel& Model() const { return model; }

  QLineEdit* stationsEdit = nullptr;
  QPushButton* applyButton = nullptr;
  QPushButton* foundButton = nullptr;
  QLabel* messageLabel = nullptr;
  QLabel* stateLabel = nullptr;
  QLabel* cadenceLabel = nullptr;
  QTableView* table = nullptr;

 private:
  void Poll(const std::vector<std::uint8_t>& stations);
  void ShowMessage(const QString& text, bool fault);
  void ShowFoundButton();
  QString StateText() const;
  QString CadenceText() const;

  session::PanelSession& session;
  OverviewHooks hooks;
  OverviewModel model;
  QTimer ageTimer;
};

}  // namespace panel::tools
