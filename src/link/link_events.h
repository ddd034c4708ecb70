// What the link did and what it made of each received chunk, told to an
// observer as it happens: the session turns these into signals for the
// line monitor and the other tools. Nothing here changes what the link does.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "link/answer_check.h"

namespace panel::link {

enum class LinkEventKind : std::uint8_t {
  kReadRequest,        // a read request handed to the port: station, block
  kWriteRequest,       // a write request handed to the port: station, reg, value
  kAnswer,             // a chunk decoded as the answer to `block`
  kCheckFailed,        // a chunk that failed the answer check: check
  kEcho,               // a chunk taken as the echo of the write of reg, value
  kTickWithoutAnswer,  // a tick found the last read request of `block` unanswered
  kEchoGivenUp,        // no echo came for the write of reg, value in time
};

struct LinkEvent {
  LinkEventKind kind = LinkEventKind::kReadRequest;
  // The frame handed to the port, or the chunk as received; empty for the
  // events that carry no bytes. Valid only during the call.
  std::span<const std::uint8_t> bytes = {};
  bool portTookFrame = true;  // requests: false when the port refused it (closed)
  std::uint8_t station = 0;
  std::uint8_t block = 0;
  std::uint8_t reg = 0;
  std::uint16_t value = 0;
  AnswerCheck check = {};  // kAnswer and kCheckFailed
};

using LinkObserver = std::function<void(const LinkEvent&)>;

}  // namespace panel::link
