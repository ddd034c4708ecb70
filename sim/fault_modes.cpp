#include "fault_modes.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kAllBits = 0xFF;
}  // namespace

AnswerPlan PlanAnswer(const FaultSettings& faults, std::span<const std::uint8_t> stations,
                      const Request& request) {
  AnswerPlan plan;
  const bool isWrite = request.function == kFcWriteSingleRegister;
  if (request.station == kBroadcastStation) {
    if (!isWrite) {
      plan.note = "broadcast read ignored";
      return plan;
    }
    if (faults.silent) {
      plan.note = "silent: request dropped";
      return plan;
    }
    plan.apply = true;
    plan.note = "broadcast write applied, never answered";
    return plan;
  }
  if (std::find(stations.begin(), stations.end(), request.station) == stations.end()) {
    plan.note = "other station ignored";
    return plan;
  }
  if (faults.silent) {
    plan.note = "silent: request dropped";
    return plan;
  }
  plan.apply = true;
  if (isWrite && faults.noEcho) {
    plan.note = "no-echo: write applied, echo withheld";
    return plan;
  }
  plan.answer = true;
  plan.corruptCrc = faults.badCrc;
  plan.delay = faults.answerDelay;
  plan.fillerBytes = faults.chunkBytes;
  return plan;
}

Bytes ShapeAnswer(Bytes answer, const AnswerPlan& plan) {
  if (!plan.answer)
    return {};
  if (plan.corruptCrc && !answer.empty())
    answer.back() ^= kAllBits;
  answer.insert(answer.end(), plan.fillerBytes, kFillerByte);
  return answer;
}

}  // namespace sim
