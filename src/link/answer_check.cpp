#include "link/answer_check.h"

#include <algorithm>
#include <array>

#include "link/modbus_crc.h"
#include "link/register_map.h"

namespace panel::link {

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
  std::array<std::uint8_t, kReadResponseLength> answer{};
  std::copy_n(chunk.begin(), std::min(chunk.size(), answer.size()), answer.begin());
  check.expectedCrc = ModbusCrc16(answer.data(), kReadResponseCrcOffset);
  check.receivedCrc = static_cast<std::uint16_t>(answer[kReadResponseCrcOffset] |
                                                 answer[kReadResponseCrcOffset + 1] << 8);
  if (chunk.size() < kReadResponseLength) {
    check.fault = AnswerFault::kTooShort;
  } else if (check.expectedCrc != check.receivedCrc) {
    check.fault = AnswerFault::kBadCrc;
  }
  return check;
}

}  // namespace panel::link
