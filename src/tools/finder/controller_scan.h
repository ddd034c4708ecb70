// A search for the controllers on a line: probes every station, baud rate
// and framing of its plan with the panel's own read request and the
// panel's own answer check, and tells each controller that answered. Runs
// in a thread of its own; it can be cancelled at any moment.
//
// A controller may answer after its probe has stopped waiting. Such an
// answer is recognised as late by its request (it checks as the answer to
// an earlier probe of the last second, not only to the one on the line):
// it is never credited to the probe on the line; instead every probe it
// may answer is asked again, once the line has had a second to fall
// quiet, with a wait of a second. When the whole plan finds nothing, a slow
// pass asks stations 1 to 16 again at every rate and framing, waiting up
// to a second for each.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "comm/port_settings.h"
#include "comm/port_text.h"
#include "link/request_frames.h"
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

  // `kind`: the kind of line, which sets each probe's wait and the slow
  // pass (the stations alone on a network line).
  ControllerScan(LineMaker makeLine, std::vector<ProbeSettings> plan,
                 comm::LineKind kind = comm::LineKind::kSerial);

  // Runs the whole plan (and the slow pass, when nothing answered), then
  // Finished. Call in the search's own thread.
  void Run();
  // From any thread: the search stops now, the probe under way cut short.
  void Cancel();

  const std::vector<FoundController>& Found() const { return found; }
  // Probes a Modbus gateway answered for a device it cannot reach
  // (exception 0A, path unavailable, or 0B, target failed to respond):
  // nothing answered behind it, so none of them is a controller.
  int GatewayNoDeviceAnswers() const { return gatewayNoDevice; }
  std::uint8_t GatewayNoDeviceCode() const { return gatewayNoDeviceCode; }
  // Every station probed answered, with the same registers: the far end
  // most likely ignores the station (unit identifier), one device
  // answering for all.
  bool AnswersAlike() const;
  // The line vanished during the search (Finished tells its error then).
  bool PortVanished() const { return portVanished; }

 signals:
  // `total` grows when the slow pass begins.
  void Progress(int done, int total, qint64 msLeft);
  // Nothing answered: the slow pass begins, `probes` probes of up to
  // kSlowProbeWait each.
  void SlowPassStarted(int probes);
  void ControllerFound(const panel::tools::FoundController& controller);
  // `error` is empty unless the port could not be had, or vanished.
  void Finished(bool cancelled, const QString& error);

 private:
  // A probe sent, while its answer may still come.
  struct Sent {
    ProbeSettings settings;
    link::RequestFrame request;
    std::uint16_t transactionId;
    std::chrono::steady_clock::time_point at;
  };

  bool Stopped() const;
  void Configure(const ProbeSettings& probe);
  bool AlreadyFound(const ProbeSettings& probe) const;
  bool Skipped(const ProbeSettings& probe) const;
  // Sends the probe and waits for its answer; files what was heard.
  void Probe(const ProbeSettings& probe, std::chrono::microseconds wait);
  // What a heard frame is: the answer to `current` alone, or a late answer
  // that may belong to other probes too. Whether it answers `current`.
  bool File(const Heard& frame, const std::optional<Sent>& current);
  bool Answers(const Heard& frame, const Sent& sent) const;
  void Credit(const Sent& sent, const Heard& frame);
  // Asks again, with the long wait, every probe a late answer may belong to.
  void ProbeAgain();
  void RunPass(const std::vector<ProbeSettings>& pass, bool slow, int doneBefore, int total);

  LineMaker makeLine;
  std::vector<ProbeSettings> plan;
  comm::LineKind kind;
  std::vector<FoundController> found;
  int gatewayNoDevice = 0;
  std::uint8_t gatewayNoDeviceCode = 0;
  // What the answers credited carried after the station, while all alike.
  std::optional<QByteArray> sameAnswer;
  bool answersDiffer = false;
  std::set<int> stationsProbed;
  std::atomic<bool> cancelled{false};
  bool portVanished = false;
  ProbeLine* probing = nullptr;  // the line while Run runs

  // While Run runs.
  const link::WireFormat* framing = nullptr;
  std::optional<std::pair<std::int32_t, comm::Parity>> configured;
  bool framingsAlike = false;  // the line cannot tell framings apart
  std::uint16_t nextTransactionId = 1;
  std::deque<Sent> recent;  // unanswered probes of the last kSlowProbeWait
  std::chrono::steady_clock::time_point lastSentAt{};
  std::deque<ProbeSettings> askAgain;
  std::vector<ProbeSettings> askedAgain;
  std::set<std::tuple<std::int32_t, int, int>> probed;  // rate, parity, station
};

// Makes the panel's own kind of line for these settings, in the search's
// thread, and opens it.
ControllerScan::LineMaker ProbeLineMaker(const comm::PortSettings& settings);

}  // namespace panel::tools
