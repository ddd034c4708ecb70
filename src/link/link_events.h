// What the link did and what it made of each received chunk, told to an
// observer as it happens: the session turns these into signals for the
// line monitor, the status line and the other tools. Nothing here changes
// what the link does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "link/answer_check.h"
#include "link/wire_format.h"

namespace panel::link {

enum class LinkEventKind : std::uint8_t {
  kReadRequest,        // a read request handed to the port: station, block
  kWriteRequest,       // a write request handed to the port: station, reg, value
  kAnswer,             // a chunk decoded as the answer to `block`
  kCheckFailed,        // the read's answer failed the check: check (an exception too)
  kEcho,               // the write's echo came, byte for byte: written
  kWriteRefused,       // the write was answered with an exception: check.exceptionCode
  kNotTheEcho,         // a chunk while a write waits that is not its echo
  kEchoDiffers,        // the write was answered with an echo of another register or
                       // value (check.echoedRegister, check.echoedValue): not written as asked
  kTickWithoutAnswer,  // a tick found the read request of `block` still unanswered
  kLostInNoise,        // bytes keep coming and no chunk ends: the read is given up
  kReadTimedOut,       // no answer came for the read of `block` in the response time
  kEchoGivenUp,        // no echo came for the write of reg, value in the response time
  kLateAnswer,         // a chunk after its request's response time: `late` after it
  kUnsolicited,        // a chunk with no request outstanding
  kNotSent,            // a request that did not go out: `reason`
  kHandOffDropped,     // chunks dropped before the window thread took them
};

enum class NotSentReason : std::uint8_t {
  kNone,
  kCommunicationOff,  // the "通讯" switch is off
  kPortClosed,        // the port refused the frame
  kStationInvalid,    // the station text names no station from 1 to 247
  kQueueFull,         // too many writes are already waiting
  kLineReset,         // the port was closed while the write waited
  kExpired,           // it waited for the line longer than a command may wait
};

struct LinkEvent {
  LinkEventKind kind = LinkEventKind::kReadRequest;
  // The frame handed to the port, or the chunk as received; empty for the
  // events that carry no bytes. Valid only during the call.
  std::span<const std::uint8_t> bytes = {};
  // How the bytes are framed on the line (requests and chunks).
  WireKind wire = WireKind::kRtu;
  bool portTookFrame = true;  // requests: false when the port refused it
  std::uint8_t station = 0;
  std::uint8_t block = 0;
  std::uint8_t reg = 0;
  std::uint16_t value = 0;
  bool write = false;      // kNotSent, kUnsolicited, kLateAnswer: about a write
  bool clamped = false;    // writes: the typed value was beyond the limits and clamped
  AnswerCheck check = {};  // chunks
  NotSentReason reason = NotSentReason::kNone;
  std::chrono::milliseconds late{0};  // kLateAnswer: since its request was sent
  std::uint32_t droppedChunks = 0;    // kHandOffDropped
  std::uint32_t droppedBytes = 0;     // kHandOffDropped
  std::uint64_t tag = 0;              // writes: the tag the write was queued with
};

using LinkObserver = std::function<void(const LinkEvent&)>;

}  // namespace panel::link
