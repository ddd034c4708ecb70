// The check a received chunk must pass before it counts as the answer to a
// read request: its length and its CRC, and which poll block it answers. A
// pure function of the chunk and the request it is taken to answer, so the
// decoder and the line monitor judge every chunk the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/request_frames.h"

namespace panel::link {

// A read answer: station, function, byte count, 20 registers, CRC.
inline constexpr std::size_t kReadResponseLength = 45;
// The CRC covers everything before its own two bytes.
inline constexpr std::size_t kReadResponseCrcOffset = kReadResponseLength - 2;
// Only this much of a chunk is looked at; the rest is dropped.
inline constexpr std::size_t kReceiveBufferSize = 256;

// No poll block starts at the request's start register.
inline constexpr std::uint8_t kNoBlock = 0xFF;

enum class AnswerFault : std::uint8_t {
  kNone,
  kTooShort,  // fewer bytes than a read answer
  kBadCrc,    // the CRC bytes do not match the bytes before them
};

struct AnswerCheck {
  AnswerFault fault = AnswerFault::kNone;
  std::size_t length = 0;         // bytes in the chunk
  std::uint8_t block = kNoBlock;  // the poll block the request asked for
  std::uint16_t expectedCrc = 0;  // computed over bytes 0 to 42
  std::uint16_t receivedCrc = 0;  // bytes 43 (low) and 44 (high)
  bool Ok() const { return fault == AnswerFault::kNone; }
};

// Checks a chunk taken as the answer to a read request. Bytes past
// the receive buffer are not looked at; bytes a short chunk lacks read as 0.
// A chunk shorter than a read answer never passes: a whole short frame (a
// write echo, an exception reply) followed by zeros would otherwise check,
// as a frame followed by its own CRC checks to 0.
AnswerCheck CheckReadAnswer(std::span<const std::uint8_t> chunk, const RequestFrame& request);

// The poll block whose read request starts at `start`, or kNoBlock.
std::uint8_t BlockStartingAt(std::uint8_t start);

}  // namespace panel::link
