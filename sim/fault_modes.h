// What the simulated controller does with each request: apply it or not,
// answer it or not, and how the answer is spoiled when a fault is switched
// on. Pure decisions; the I/O loop carries them out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rtu_framing.h"

namespace sim {

inline constexpr std::size_t kMaxChunkBytes = 65536;
inline constexpr std::chrono::milliseconds kMaxAnswerDelay{60000};
inline constexpr std::chrono::milliseconds kMaxNoisePeriod{60000};
// Filler sent after an answer with chunk-bytes on.
inline constexpr std::uint8_t kFillerByte = 0x00;

struct FaultSettings {
  bool silent = false;                       // deaf: requests are neither applied nor answered
  bool badCrc = false;                       // answers go out with the last CRC byte inverted
  bool noEcho = false;                       // writes are applied but not echoed
  std::chrono::milliseconds answerDelay{0};  // hold every answer this long
  std::chrono::milliseconds noisePeriod{0};  // 0 = no noise bursts
  std::size_t chunkBytes = 0;                // filler bytes sent right after each answer
};

struct AnswerPlan {
  bool apply = false;   // hand the request to the controller
  bool answer = false;  // send libmodbus' answer to it
  bool corruptCrc = false;
  std::chrono::milliseconds delay{0};
  std::size_t fillerBytes = 0;
  // Why nothing is applied or answered, for the log; empty otherwise.
  std::string_view note;
};

// Decides for one request with a good CRC. Requests for stations not in
// `stations` are ignored. A broadcast (station 0) write is applied without
// an answer, as Modbus wants; other broadcasts are ignored.
AnswerPlan PlanAnswer(const FaultSettings& faults, std::span<const std::uint8_t> stations,
                      const Request& request);

// The bytes that go on the line for an answer under the plan.
Bytes ShapeAnswer(Bytes answer, const AnswerPlan& plan);

}  // namespace sim
