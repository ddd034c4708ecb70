#include "tools/finder/controller_scan.h"

#include <QMetaObject>
#include <algorithm>
#include <span>

#include "comm/line_factory.h"
#include "link/answer_check.h"
#include "link/register_map.h"

namespace panel::tools {

namespace {

std::span<const std::uint8_t> BytesOf(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

qint64 Ms(std::chrono::microseconds time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
}

bool SameRateAndStation(const ProbeSettings& a, const ProbeSettings& b) {
  return a.baudRate == b.baudRate && a.station == b.station;
}

// A Modbus gateway's own exceptions for a device behind it that it cannot
// reach: 0A, no path to it; 0B, it did not answer.
constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetSilent = 0x0B;

bool GatewayFoundNoDevice(const link::AnswerCheck& check) {
  return check.fault == link::AnswerFault::kException &&
         (check.exceptionCode == kGatewayPathUnavailable ||
          check.exceptionCode == kGatewayTargetSilent);
}

}  // namespace

ControllerScan::ControllerScan(LineMaker makeLine, std::vector<ProbeSettings> plan,
                               comm::LineKind kind)
    : makeLine(std::move(makeLine)), plan(std::move(plan)), kind(kind) {}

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
  framing = &link::WireFormatOf(line->Wire());
  const int planned = static_cast<int>(plan.size());
  RunPass(plan, false, 0, planned);
  // A gateway that answers for its devices at once is no slow controller:
  // the slow pass would only hear it say the same again.
  if (found.empty() && gatewayNoDevice == 0 && !Stopped() && !plan.empty()) {
    const std::vector<ProbeSettings> slow = SlowPassOrder(plan.front(), kind);
    emit SlowPassStarted(static_cast<int>(slow.size()));
    RunPass(slow, true, planned, planned + static_cast<int>(slow.size()));
  }
  probing = nullptr;
  emit Finished(cancelled && !portVanished, {});
}

bool ControllerScan::Stopped() const {
  return cancelled || portVanished;
}

void ControllerScan::RunPass(const std::vector<ProbeSettings>& pass, bool slow, int doneBefore,
                             int total) {
  probed.clear();
  std::chrono::microseconds left =
      slow ? std::chrono::microseconds(kSlowProbeWait) * static_cast<std::int64_t>(pass.size())
           : PlanTime(pass, kind);
  for (std::size_t i = 0; i < pass.size() && !Stopped(); ++i) {
    const ProbeSettings& probe = pass[i];
    const std::chrono::microseconds wait = slow ? kSlowProbeWait : ProbeWait(probe, kind);
    left -= wait;
    if (!Skipped(probe)) {
      Configure(probe);
      // Setting a parity may have shown the line cannot tell framings apart.
      if (!Skipped(probe)) {
        Probe(probe, wait);
        ProbeAgain();
      }
    }
    emit Progress(doneBefore + static_cast<int>(i) + 1, total, Ms(left));
  }
}

// A controller answered at these settings, or (on a line that cannot tell
// framings apart) at this rate and station.
bool ControllerScan::AlreadyFound(const ProbeSettings& probe) const {
  return std::any_of(found.begin(), found.end(), [this, &probe](const FoundController& controller) {
    return framingsAlike ? SameRateAndStation(probe, controller.settings)
                         : probe == controller.settings;
  });
}

// A controller found is not asked again; on a line that cannot tell
// framings apart, neither is a rate and station asked in another framing.
bool ControllerScan::Skipped(const ProbeSettings& probe) const {
  if (AlreadyFound(probe)) {
    return true;
  }
  if (!framingsAlike) {
    return false;
  }
  return std::any_of(probed.begin(), probed.end(), [&probe](const auto& key) {
    return std::get<0>(key) == probe.baudRate && std::get<2>(key) == probe.station &&
           std::get<1>(key) != static_cast<int>(probe.parity);
  });
}

void ControllerScan::Configure(const ProbeSettings& probe) {
  if (configured != std::pair{probe.baudRate, probe.parity}) {
    probing->Configure(probe.baudRate, probe.parity);
    configured = std::pair{probe.baudRate, probe.parity};
    framingsAlike = framingsAlike || !probing->TellsFramingsApart();
  }
}

void ControllerScan::Probe(const ProbeSettings& probe, std::chrono::microseconds wait) {
  const link::PollBlock block = link::kPollBlocks[0];
  Sent sent{probe,
            link::BuildReadRequest(probe.station, block.start, block.count),
            nextTransactionId++,
            {}};
  const link::WireRequest wire = framing->encode(sent.request, sent.transactionId);
  probed.insert({probe.baudRate, static_cast<int>(probe.parity), probe.station});
  stationsProbed.insert(probe.station);
  sent.at = probing->Now();
  lastSentAt = sent.at;
  const std::vector<Heard> heard =
      probing->Listen(QByteArray(reinterpret_cast<const char*>(wire.bytes.data()),
                                 static_cast<qsizetype>(wire.size)),
                      wait, [this, &sent](const Heard& frame) { return Answers(frame, sent); });
  portVanished = portVanished || probing->Vanished();
  bool settled = false;  // its answer came (credited, or to be asked again)
  for (const Heard& frame : heard) {
    settled = File(frame, sent) || settled;
  }
  const auto now = probing->Now();
  while (!recent.empty() && now - recent.front().at > kSlowProbeWait) {
    recent.pop_front();
  }
  if (!settled) {
    recent.push_back(sent);  // its answer may still come, late
  }
}

bool ControllerScan::Answers(const Heard& frame, const Sent& sent) const {
  if (frame.at < sent.at || frame.at - sent.at > kSlowProbeWait) {
    return false;
  }
  const link::AnswerCheck check =
      framing->checkRead(BytesOf(frame.bytes), sent.request, sent.transactionId);
  return check.Ok() || check.fault == link::AnswerFault::kException;
}

bool ControllerScan::File(const Heard& frame, const std::optional<Sent>& current) {
  std::vector<Sent> owners;
  for (const Sent& sent : recent) {
    if (Answers(frame, sent)) {
      owners.push_back(sent);
    }
  }
  const bool answersCurrent = current && Answers(frame, *current);
  if (answersCurrent && owners.empty()) {
    Credit(*current, frame);
    return true;
  }
  if (answersCurrent) {
    owners.push_back(*current);
  }
  // A late answer: it may answer any of these. Each is asked again, never
  // credited with it.
  for (const Sent& owner : owners) {
    const ProbeSettings& settings = owner.settings;
    const auto isIt = [&settings](const ProbeSettings& s) { return s == settings; };
    if (std::none_of(askAgain.begin(), askAgain.end(), isIt) &&
        std::none_of(askedAgain.begin(), askedAgain.end(), isIt)) {
      askAgain.push_back(settings);
    }
    std::erase_if(recent, [&settings](const Sent& sent) { return sent.settings == settings; });
  }
  return answersCurrent;
}

void ControllerScan::Credit(const Sent& sent, const Heard& frame) {
  if (AlreadyFound(sent.settings)) {
    return;  // one controller, heard in another framing: one row
  }
  const link::AnswerCheck check =
      framing->checkRead(BytesOf(frame.bytes), sent.request, sent.transactionId);
  if (GatewayFoundNoDevice(check)) {
    ++gatewayNoDevice;
    gatewayNoDeviceCode = check.exceptionCode;
    return;
  }
  // Function, byte count and registers (or the exception): what a device
  // answering for every station would repeat.
  const QByteArray answer =
      frame.bytes.mid(static_cast<qsizetype>(framing->headOffset) + 1,
                      static_cast<qsizetype>(link::kReadResponseByteCount) + 2);
  if (!sameAnswer) {
    sameAnswer = answer;
  } else if (*sameAnswer != answer) {
    answersDiffer = true;
  }
  const FoundController controller{sent.settings, !check.Ok()};
  found.push_back(controller);
  emit ControllerFound(controller);
}

bool ControllerScan::AnswersAlike() const {
  if (found.size() < 2 || answersDiffer) {
    return false;
  }
  std::set<int> answered;
  for (const FoundController& controller : found) {
    answered.insert(controller.settings.station);
  }
  return answered == stationsProbed;
}

void ControllerScan::ProbeAgain() {
  if (askAgain.empty() || Stopped()) {
    return;
  }
  // Every answer still on its way comes in first: the line is listened to
  // until the late window after the last request is over.
  const auto quietAt = lastSentAt + kSlowProbeWait;
  if (const auto now = probing->Now(); now < quietAt) {
    const std::vector<Heard> heard =
        probing->Listen({}, std::chrono::duration_cast<std::chrono::microseconds>(quietAt - now),
                        [](const Heard&) { return false; });
    portVanished = portVanished || probing->Vanished();
    for (const Heard& frame : heard) {
      File(frame, std::nullopt);
    }
  }
  recent.clear();
  while (!askAgain.empty() && !Stopped()) {
    const ProbeSettings again = askAgain.front();
    askAgain.pop_front();
    askedAgain.push_back(again);
    if (AlreadyFound(again)) {
      continue;
    }
    Configure(again);
    Probe(again, kSlowProbeWait);
  }
  recent.clear();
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
