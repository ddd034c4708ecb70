// What the simulated controller does with each request: apply it or not,
// answer it or not, and how the answer is spoiled when a fault is switched
// on. Pure decisions; the I/O loop carries them out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rtu_framing.h"

namespace sim {

inline constexpr std::size_t kMaxChunkBytes = 65536;
inline constexpr std::chrono::milliseconds kMaxAnswerDelay{60000};
inline constexpr std::chrono::milliseconds kMaxNoisePeriod{60000};
inline constexpr std::uint32_t kDefaultBaud = 9600;
// The time between an answer's pieces with segment-bytes on, until
// segment-ms sets another.
inline constexpr std::chrono::milliseconds kDefaultSegmentGap{80};
// Filler sent after an answer with chunk-bytes on.
inline constexpr std::uint8_t kFillerByte = 0x00;

struct FaultSettings {
  // The controller's line speed in bit/s. A request that arrives while the
  // line runs at another speed would be garbage to a real controller: it is
  // neither applied nor answered.
  std::uint32_t baud = kDefaultBaud;
  bool silent = false;                       // deaf: requests are neither applied nor answered
  bool badCrc = false;                       // answers go out with the last CRC byte inverted
  bool noEcho = false;                       // writes are applied but not echoed
  // Writes are echoed but change nothing, as on a controller whose
  // parameters are locked.
  bool locked = false;
  std::chrono::milliseconds answerDelay{0};  // hold every answer this long
  std::chrono::milliseconds noisePeriod{0};  // 0 = no noise bursts
  std::size_t chunkBytes = 0;                // filler bytes sent right after each answer
  // Answers carry this station address instead of the asked one, as if
  // another controller on the bus had answered; 0 = off.
  std::uint8_t foreignStation = 0;
  // Writes are refused with this Modbus exception code and not applied;
  // 0 = off.
  std::uint8_t writeException = 0;
  // Writes take the value one above the one asked, and the echo says so,
  // as from a controller that adjusts what it is sent.
  bool echoOther = false;
  // Requests to the stations it is not are answered with this exception,
  // as a Modbus gateway answers for a device it cannot reach (0A, 0B);
  // 0 = they are ignored, as on a bus.
  std::uint8_t absentException = 0;
  // Random bytes on the line as fast as the pty takes them.
  bool flood = false;
  // Every answer replaced by random bytes of its length.
  bool garbage = false;
  // Modbus TCP: answers carry this MBAP length field instead of their own.
  std::optional<std::uint16_t> mbapLength{};
  // Modbus TCP: answers carry a transaction identifier one above the
  // request's.
  bool wrongTransaction = false;
  // Modbus TCP: answers carry protocol identifier 1 instead of 0.
  bool wrongProtocol = false;
  // TCP: a connection is closed halfway through its next answer.
  bool closeMidFrame = false;
  // Answers go out in pieces of this many bytes, segmentGap apart, as a
  // serial device server or a slow radio link passes them on; 0 = whole.
  std::size_t segmentBytes = 0;
  std::chrono::milliseconds segmentGap{kDefaultSegmentGap};
  // Once-only actions, carried out and cleared by the I/O loop: this many
  // random bytes to every line that is attached, and every TCP connection
  // closed.
  std::uint64_t burstBytes = 0;
  bool dropConnections = false;
};

struct AnswerPlan {
  bool apply = false;   // hand the request to the controller
  bool answer = false;  // send libmodbus' answer to it
  bool corruptCrc = false;
  std::chrono::milliseconds delay{0};
  std::size_t fillerBytes = 0;
  std::uint8_t answerStation = 0;  // put in the answer instead of the asked one; 0 = as asked
  std::uint8_t exceptionCode = 0;  // answer with this exception instead; 0 = a normal answer
  RequestFraming framing = RequestFraming::kRtu;  // the request's, and so the answer's
  bool garbage = false;                           // the I/O loop replaces the answer
  std::optional<std::uint16_t> mbapLength{};
  bool wrongTransaction = false;
  bool wrongProtocol = false;
  bool closeMidFrame = false;
  // A write applied and echoed with the value one above the one asked.
  bool echoOther = false;
  // Why nothing is applied or answered, for the log; empty otherwise.
  std::string_view note;
};

// Decides for one request with a good CRC that arrived while the line ran
// at `lineBaud` (nothing when that could not be read: taken as matching).
// Requests for stations not in `stations` are ignored. A broadcast
// (station 0) write is applied without an answer, as Modbus wants; other
// broadcasts are ignored.
AnswerPlan PlanAnswer(const FaultSettings& faults, std::span<const std::uint8_t> stations,
                      const Request& request, std::optional<std::uint32_t> lineBaud);

// The bytes that go on the line for an answer under the plan: the station
// replaced (with a CRC to match), then the CRC spoiled, then the filler.
// An MBAP answer has no CRC: its unit identifier is replaced, then its
// transaction identifier and length field spoiled as the plan says.
Bytes ShapeAnswer(Bytes answer, const AnswerPlan& plan);

}  // namespace sim
