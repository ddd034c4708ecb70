// A search for the controllers on a line: probes every station, baud rate
// and framing of its plan with the panel's own read request and the
// panel's own answer check, and tells each controller that answered. Runs
// in a thread of its own; it can be cancelled at any moment.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "comm/port_settings.h"
#include "tools/finder/probe_line.h"
#include "tools/finder/scan_plan.h"

namespace panel::tools {

struct FoundController {
  ProbeSettings settings;
  // It answered with an exception reply: it is there, but refused the read.
  bool refused = false;
};

class ControllerScan : public QObject {
  Q_OBJECT

 public:
  // Makes the line in the thread that runs the search; null and a reason
  // when the port cannot be had.
  using LineMaker = std::function<std::unique_ptr<ProbeLine>(QString* error)>;

  ControllerScan(LineMaker makeLine, std::vector<ProbeSettings> plan);

  // Runs the whole plan, then Finished. Call in the search's own thread.
  void Run();
  // From any thread: the search stops now, the probe under way cut short.
  void Cancel();

  const std::vector<FoundController>& Found() const { return found; }

 signals:
  void Progress(int done, int total, qint64 msLeft);
  void ControllerFound(const panel::tools::FoundController& controller);
  // `error` is empty unless the port could not be had.
  void Finished(bool cancelled, const QString& error);

 private:
  LineMaker makeLine;
  std::vector<ProbeSettings> plan;
  std::vector<FoundController> found;
  std::atomic<bool> cancelled{false};
  ProbeLine* probing = nullptr;  // the line while Run runs
};

// Makes the panel's own kind of line for these settings, in the search's
// thread, and opens it.
ControllerScan::LineMaker ProbeLineMaker(const comm::PortSettings& settings);

}  // namespace panel::tools
