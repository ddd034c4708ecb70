/*
 * Cuts a connection's byte stream into whole Modbus TCP frames and reads or overwrites header
 * fields in place. Feed keeps an unfinished frame in buffer between calls and passes each finished
 * one to ParseMbapRequest; the setters leave a frame too short for their field unchanged.
 */
#include "mbap_framing.h"

namespace sim {

Request ParseMbapRequest(std::span<const std::uint8_t> frame) {
  Request request;
  if (frame.size() > kMbapUnitOffset) {
    // Unit, function, address, value: the shape of an RTU frame less its CRC.
    request = ParseRequest(frame.subspan(kMbapUnitOffset));
  }
  // Replaces the copy ParseRequest stored, which lacks the six bytes before the unit.
  request.frame.assign(frame.begin(), frame.end());
  request.framing = RequestFraming::kMbap;
  return request;
}

MbapFramer::Result MbapFramer::Feed(std::span<const std::uint8_t> bytes) {
  Result result;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  while (buffer.size() >= kMbapUnitOffset) {
    const auto length =
        static_cast<std::uint16_t>(buffer[kMbapLengthOffset] << 8 | buffer[kMbapLengthOffset + 1]);
    if (length < kMbapShortestLength || length > kMbapLongestLength) {
      result.dropped.insert(result.dropped.end(), buffer.begin(), buffer.end());
      buffer.clear();
      break;
    }
    // The length counts from the unit on: a field of 6 makes a frame of 6 + 6 = 12 bytes.
    const std::size_t whole = kMbapUnitOffset + length;
    if (buffer.size() < whole) {
      break;
    }
    // The request holds its own copy of the bytes, so the erase below cannot touch it.
    result.requests.push_back(ParseMbapRequest(std::span(buffer).first(whole)));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  return result;
}

void SetMbapTransaction(Bytes& frame, std::uint16_t transactionId) {
  if (frame.size() >= 2) {
    frame[0] = static_cast<std::uint8_t>(transactionId >> 8);
    frame[1] = static_cast<std::uint8_t>(transactionId & 0xFF);
  }
}

std::optional<std::uint16_t> MbapTransaction(std::span<const std::uint8_t> frame) {
  if (frame.size() < 2) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(frame[0] << 8 | frame[1]);
}

void SetMbapLength(Bytes& frame, std::uint16_t length) {
  if (frame.size() > kMbapLengthOffset + 1) {
    frame[kMbapLengthOffset] = static_cast<std::uint8_t>(length >> 8);
    frame[kMbapLengthOffset + 1] = static_cast<std::uint8_t>(length & 0xFF);
  }
}

}  // namespace sim
