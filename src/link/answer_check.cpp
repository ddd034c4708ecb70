#include "link/answer_check.h"

#include <algorithm>
#include <array>

#include "link/modbus_crc.h"
#include "link/register_map.h"

namespace panel::link {

namespace {

// The chunk's first `n` bytes, zero-filled where it is shorter.
template <std::size_t n>
std::array<std::uint8_t, n> Head(std::span<const std::uint8_t> chunk) {
  std::array<std::uint8_t, n> head{};
  std::copy_n(chunk.begin(), std::min(chunk.size(), n), head.begin());
  return head;
}

// Whether the chunk begins with a whole exception reply to `function` from
// `station`.
bool IsExceptionReply(std::span<const std::uint8_t> chunk, std::uint8_t function,
                      AnswerCheck& check) {
  if (chunk.size() < kExceptionReplyLength || chunk[1] != (function | kExceptionFlag)) {
    return false;
  }
  const std::uint16_t crc = ModbusCrc16(chunk.data(), kExceptionReplyLength - 2);
  if ((chunk[3] | chunk[4] << 8) != crc) {
    return false;
  }
  check.exceptionCode = chunk[2];
  check.expectedCrc = crc;
  check.receivedCrc = crc;
  return true;
}

}  // namespace

std::uint8_t BlockStartingAt(std::uint8_t start) {
  for (std::size_t block = 0; block < kPollBlocks.size(); ++block) {
    if (kPollBlocks[block].start == start) {
      return static_cast<std::uint8_t>(block);
    }
  }
  return kNoBlock;
}

AnswerCheck CheckReadAnswer(std::span<const std::uint8_t> chunk, const RequestFrame& request) {
  AnswerCheck check;
  check.length = chunk.size();
  check.block = BlockStartingAt(request[kRequestAddressLow]);
  const auto answer = Head<kReadResponseLength>(chunk);
  check.station = answer[0];
  check.function = answer[1];
  if (IsExceptionReply(chunk, request[kRequestFunction], check)) {
    check.fault = check.station == request[kRequestStation] ? AnswerFault::kException
                                                            : AnswerFault::kOtherStation;
    return check;
  }
  check.expectedCrc = ModbusCrc16(answer.data(), kReadResponseCrcOffset);
  check.receivedCrc = static_cast<std::uint16_t>(answer[kReadResponseCrcOffset] |
                                                 answer[kReadResponseCrcOffset + 1] << 8);
  if (chunk.size() < kReadResponseLength) {
    check.fault = AnswerFault::kTooShort;
  } else if (check.expectedCrc != check.receivedCrc) {
    check.fault = AnswerFault::kBadCrc;
  } else if (check.station != request[kRequestStation]) {
    check.fault = AnswerFault::kOtherStation;
  } else if (check.function != request[kRequestFunction]) {
    check.fault = AnswerFault::kWrongFunction;
  } else if (answer[2] != kReadResponseByteCount) {
    check.fault = AnswerFault::kWrongByteCount;
  }
  return check;
}

AnswerCheck CheckWriteEcho(std::span<const std::uint8_t> chunk, const RequestFrame& request) {
  AnswerCheck check;
  check.length = chunk.size();
  const auto echo = Head<kRequestLength>(chunk);
  check.station = echo[0];
  check.function = echo[1];
  if (IsExceptionReply(chunk, request[kRequestFunction], check)) {
    check.fault = check.station == request[kRequestStation] ? AnswerFault::kException
                                                            : AnswerFault::kOtherStation;
    return check;
  }
  check.expectedCrc = static_cast<std::uint16_t>(request[6] | request[7] << 8);
  check.receivedCrc = static_cast<std::uint16_t>(echo[6] | echo[7] << 8);
  if (chunk.size() < kRequestLength || echo != request) {
    check.fault = AnswerFault::kNotTheEcho;
  }
  return check;
}

}  // namespace panel::link
