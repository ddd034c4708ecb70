/*
 * Decides what one request gets under the faults that are switched on, then reworks the answer's
 * bytes to match. PlanAnswer works through early returns, from a wrong line speed to broadcasts,
 * absent stations and silence, and fills in the answer faults only for a request that gets past
 * them. ShapeAnswer takes the finished answer with that plan and changes it in an order that keeps
 * a new CRC from undoing a spoiled one. Delay, garbage and closeMidFrame merely travel in the plan
 * for the caller.
 */
#include "fault_modes.h"

#include <algorithm>

#include "mbap_framing.h"

namespace sim {

namespace {
constexpr std::uint8_t kAllBits = 0xFF;
constexpr std::size_t kCrcBytes = 2;
}  // namespace

AnswerPlan PlanAnswer(const FaultSettings& faults, std::span<const std::uint8_t> stations,
                      const Request& request, std::optional<std::uint32_t> lineBaud) {
  AnswerPlan plan;
  if (lineBaud && *lineBaud != faults.baud) {
    plan.note = "baud mismatch: request not heard";
    return plan;
  }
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
    if (faults.writeException != 0) {
      plan.note = "exception-write: broadcast write refused, never answered";
      return plan;
    }
    plan.apply = true;
    plan.note = "broadcast write applied, never answered";
    return plan;
  }
  if (std::find(stations.begin(), stations.end(), request.station) == stations.end()) {
    // Only the code and the framing are set here, so this answer goes without delay, filler or
    // spoiling, whatever other faults are on.
    if (faults.absentException != 0 && !faults.silent) {
      plan.answer = true;
      plan.exceptionCode = faults.absentException;
      plan.framing = request.framing;
      plan.note = "absent-exception: answered for a station that is not here";
      return plan;
    }
    plan.note = "other station ignored";
    return plan;
  }
  if (faults.silent) {
    plan.note = "silent: request dropped";
    return plan;
  }
  // A refused write changes nothing and is answered with the exception,
  // under every answer fault that is on; no-echo only concerns writes that
  // are accepted.
  const bool refused = isWrite && faults.writeException != 0;
  // A locked write still gets its answer below: apply stays false while answer becomes true.
  plan.apply = !refused && !(isWrite && faults.locked);
  if (isWrite && !refused && faults.noEcho) {
    plan.note = "no-echo: write applied, echo withheld";
    return plan;
  }
  plan.answer = true;
  plan.exceptionCode = refused ? faults.writeException : 0;
  plan.corruptCrc = faults.badCrc;
  plan.delay = faults.answerDelay;
  plan.fillerBytes = faults.chunkBytes;
  plan.answerStation = faults.foreignStation;
  plan.framing = request.framing;
  plan.garbage = faults.garbage;
  plan.closeMidFrame = faults.closeMidFrame;
  plan.echoOther = isWrite && !refused && faults.echoOther;
  if (request.framing == RequestFraming::kMbap) {
    plan.corruptCrc = false;  // no CRC to spoil
    plan.mbapLength = faults.mbapLength;
    plan.wrongTransaction = faults.wrongTransaction;
    plan.wrongProtocol = faults.wrongProtocol;
  }
  return plan;
}

Bytes ShapeAnswer(Bytes answer, const AnswerPlan& plan) {
  if (!plan.answer)
    return {};
  if (plan.echoOther) {
    // The echo's value: the PDU's last two bytes (then the CRC, on RTU).
    const bool mbap = plan.framing == RequestFraming::kMbap;
    // Index of the value's low byte: an 8-byte RTU echo gives 8 - 3 = 5, a 12-byte MBAP echo 12 -
    // 1 = 11.
    const std::size_t low = answer.size() - (mbap ? 1 : kCrcBytes + 1);
    // The sum carries across both bytes, 0x00FF becoming 0x0100, and the cast wraps 0xFFFF to 0.
    const auto value = static_cast<std::uint16_t>((answer[low - 1] << 8 | answer[low]) + 1);
    answer[low - 1] = static_cast<std::uint8_t>(value >> 8);
    answer[low] = static_cast<std::uint8_t>(value & 0xFFU);
    if (!mbap) {
      // AppendCrc covers the whole vector, so the old CRC must go first.
      answer.resize(answer.size() - kCrcBytes);
      AppendCrc(answer);
    }
  }
  if (plan.framing == RequestFraming::kMbap) {
    if (plan.answerStation != 0 && answer.size() > kMbapUnitOffset)
      answer[kMbapUnitOffset] = plan.answerStation;
    if (plan.wrongTransaction) {
      SetMbapTransaction(answer,
                         static_cast<std::uint16_t>(MbapTransaction(answer).value_or(0) + 1));
    }
    if (plan.mbapLength)
      SetMbapLength(answer, *plan.mbapLength);
    if (plan.wrongProtocol && answer.size() > 3)
      answer[3] = 1;
    // Added after the length field is settled, so the field does not count the filler.
    answer.insert(answer.end(), plan.fillerBytes, kFillerByte);
    return answer;
  }
  if (plan.answerStation != 0 && answer.size() > kCrcBytes) {
    answer[0] = plan.answerStation;
    answer.resize(answer.size() - kCrcBytes);
    AppendCrc(answer);
  }
  // Has to follow both CRC rebuilds above; done earlier, a fresh CRC would replace the spoiled
  // one.
  if (plan.corruptCrc && !answer.empty())
    answer.back() ^= kAllBits;
  answer.insert(answer.end(), plan.fillerBytes, kFillerByte);
  return answer;
}

}  // namespace sim
