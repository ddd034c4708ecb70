// The controller finder: searches the panel's port for controllers at every
// baud rate, framing and station, lists each one that answered, and puts
// the chosen one's settings into the port panel. The panel stops polling
// while a search runs and goes on afterwards.
#pragma once

#include <QPointer>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>

#include "comm/port_settings.h"
#include "tools/finder/controller_scan.h"
#include "tools/finder/scan_plan.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace panel::tools {

// What the finder needs of the panel.
struct FinderHooks {
  std::function<ProbeSettings()> currentSettings;
  std::function<comm::PortSettings()> portSettings;  // the port the panel is set to
  // Stop polling and free the port; `ready` runs once it is free.
  std::function<void(std::function<void()> ready)> pausePanel;
  std::function<void()> resumePanel;  // as it was before
  std::function<void(const ProbeSettings&)> useSettings;
  // Why the port cannot be searched now (another tool is using the line),
  // or empty. Unset: always free.
  std::function<QString()> portBusy;
  // A search has ended (finished or cancelled) with what it found on
  // `portName`, for the bus overview. Unset: kept by the finder alone.
  std::function<void(const QString& portName, const std::vector<FoundController>& found)>
      searchEnded;
};

class FinderWindow : public QWidget {
  Q_OBJECT

 public:
  FinderWindow(FinderHooks hooks, QWidget* parent = nullptr);
  ~FinderWindow() override;

  // Starts a search (quick: stations 1 to 16) on the panel's port.
  void StartSearch(bool full);
  void CancelSearch();
  bool Searching() const { return scan != nullptr; }
  const std::vector<FoundController>& Found() const { return found; }

  QPushButton* quickButton = nullptr;
  QPushButton* fullButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* useButton = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* stateLabel = nullptr;
  QTableWidget* table = nullptr;

 private:
  void OnProgress(int done, int total, qint64 msLeft);
  void OnFound(const FoundController& controller);
  void OnFinished(bool cancelled, const QString& error);
  void UseSelected();
  void ShowIdle();
  void RunScan();

  FinderHooks hooks;
  // The search under way or last made: the port's kind and address, and
  // whether its slow pass runs.
  comm::LineKind kind = comm::LineKind::kSerial;
  QString portName;
  QString where;
  bool slowPass = false;
  QThread thread;
  ControllerScan* scan = nullptr;  // lives in `thread` while a search runs
  std::vector<FoundController> found;
};

}  // namespace panel::tools
