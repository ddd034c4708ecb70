#include "tools/finder/controller_scan.h"

#include <QMetaObject>
#include <span>

#include "comm/line_factory.h"
#include "link/answer_check.h"
#include "link/register_map.h"
#include "link/request_frames.h"

namespace panel::tools {

ControllerScan::ControllerScan(LineMaker makeLine, std::vector<ProbeSettings> plan)
    : makeLine(std::move(makeLine)), plan(std::move(plan)) {}

void ControllerScan::Cancel() {
  cancelled = true;
  // The probe waits in an event loop of the search's thread: this call
  // reaches it there.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (probing != nullptr) {
          probing->Cancel();
        }
      },
      Qt::QueuedConnection);
}

void ControllerScan::Run() {
  QString error;
  const std::unique_ptr<ProbeLine> line = makeLine(&error);
  if (!line) {
    emit Finished(false, error);
    return;
  }
  probing = line.get();
  auto left = PlanTime(plan);
  const link::PollBlock block = link::kPollBlocks[0];
  std::optional<std::pair<std::int32_t, comm::Parity>> configured;
  for (std::size_t i = 0; i < plan.size() && !cancelled; ++i) {
    const ProbeSettings& probe = plan[i];
    const auto wait = ProbeWait(probe.baudRate, probe.parity);
    left -= wait;
    if (configured != std::pair{probe.baudRate, probe.parity}) {
      line->Configure(probe.baudRate, probe.parity);
      configured = std::pair{probe.baudRate, probe.parity};
    }
    const link::RequestFrame request =
        link::BuildReadRequest(probe.station, block.start, block.count);
    const QByteArray reply =
        line->Exchange(QByteArray(reinterpret_cast<const char*>(request.data()),
                                  static_cast<qsizetype>(request.size())),
                       wait);
    const link::AnswerCheck check =
        link::CheckReadAnswer(std::span(reinterpret_cast<const std::uint8_t*>(reply.constData()),
                                        static_cast<std::size_t>(reply.size())),
                              request);
    if (check.Ok() || check.fault == link::AnswerFault::kException) {
      const FoundController controller{probe, !check.Ok()};
      found.push_back(controller);
      emit ControllerFound(controller);
    }
    emit Progress(static_cast<int>(i + 1), static_cast<int>(plan.size()),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  }
  probing = nullptr;
  emit Finished(cancelled, {});
}

ControllerScan::LineMaker ProbeLineMaker(const comm::PortSettings& settings) {
  return [settings](QString* error) -> std::unique_ptr<ProbeLine> {
    auto line = std::make_unique<LineProbe>(comm::MakeLine(settings));
    if (!line->Open(error)) {
      return nullptr;
    }
    return line;
  };
}

}  // namespace panel::tools
