// How a write ended, read once from the link's events: the status line, the
// parameter-set restore, the gateway's command results and the scheduler's
// write tickets all take it from here.
#pragma once

#include <cstdint>
#include <optional>

#include "link/link_events.h"

namespace panel::link {

struct WriteOutcome {
  enum class Kind : std::uint8_t {
    kWritten,      // the echo came, byte for byte
    kRefused,      // answered with an exception: exceptionCode
    kEchoDiffers,  // answered with an echo of another register or value
    kNoEcho,       // on the line, but no echo within the response time (or the line went)
    kNotSent,      // it never went out: reason
  };
  Kind kind = Kind::kWritten;
  std::uint8_t exceptionCode = 0;             // kRefused
  NotSentReason reason = NotSentReason::kNone;  // kNotSent
  std::uint16_t echoedRegister = 0;           // kEchoDiffers
  std::uint16_t echoedValue = 0;              // kEchoDiffers
  friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
};

// The outcome a write's event tells; none for an event that ends no write
// (a request on the line, a chunk that is not its answer, anything of a
// read).
constexpr std::optional<WriteOutcome> WriteOutcomeOf(const LinkEvent& event) {
  using Kind = WriteOutcome::Kind;
  switch (event.kind) {
    case LinkEventKind::kEcho:
      return WriteOutcome{Kind::kWritten};
    case LinkEventKind::kWriteRefused:
      return WriteOutcome{.kind = Kind::kRefused, .exceptionCode = event.check.exceptionCode};
    case LinkEventKind::kEchoDiffers:
      return WriteOutcome{.kind = Kind::kEchoDiffers,
                          .echoedRegister = event.check.echoedRegister,
                          .echoedValue = event.check.echoedValue};
    case LinkEventKind::kEchoGivenUp:
      return WriteOutcome{Kind::kNoEcho};
    case LinkEventKind::kNotSent:
      if (event.write) {
        return WriteOutcome{.kind = Kind::kNotSent, .reason = event.reason};
      }
      return std::nullopt;
    case LinkEventKind::kWriteRequest:
      if (!event.portTookFrame) {
        return WriteOutcome{.kind = Kind::kNotSent, .reason = NotSentReason::kPortClosed};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace panel::link
