#include "link/wire_format.h"

#include <algorithm>

#include "link/modbus_crc.h"

namespace panel::link {

namespace {

// What the function code of an answer says of its length. Only the
// functions the panel asks for, and exception replies, are known.
constexpr std::size_t kWriteEchoLength = kRequestLength;
constexpr std::size_t kReadAnswerOverhead = kReadResponseLength - kReadResponseByteCount;
constexpr std::size_t kByteCountOffset = 2;

WireRequest EncodeRtu(const RequestFrame& request, std::uint16_t) {
  WireRequest wire;
  std::copy(request.begin(), request.end(), wire.bytes.begin());
  wire.size = request.size();
  return wire;
}

// The request without its CRC, the station as unit identifier behind the
// header.
WireRequest EncodeMbap(const RequestFrame& request, std::uint16_t transactionId) {
  constexpr std::size_t kPduLength = kRequestLength - 3;  // no station, no CRC
  constexpr auto kLength = static_cast<std::uint16_t>(1 + kPduLength);
  WireRequest wire;
  wire.bytes = {static_cast<std::uint8_t>(transactionId >> 8),
                static_cast<std::uint8_t>(transactionId & 0xFFU),
                0,
                0,
                static_cast<std::uint8_t>(kLength >> 8),
                static_cast<std::uint8_t>(kLength & 0xFFU),
                request[kRequestStation]};
  std::copy_n(request.begin() + kRequestFunction, kPduLength,
              wire.bytes.begin() + kMbapHeaderLength);
  wire.size = kMbapHeaderLength + kPduLength;
  return wire;
}

std::optional<std::size_t> RtuFrameLength(std::span<const std::uint8_t> head) {
  if (head.size() <= kRequestFunction) {
    return std::nullopt;
  }
  const std::uint8_t function = head[kRequestFunction];
  if ((function & kExceptionFlag) != 0) {
    // Half of all byte values have the flag: only a whole reply whose CRC
    // holds is taken for one, so noise is not cut into 5-byte pieces.
    if (head.size() < kExceptionReplyLength) {
      return std::nullopt;
    }
    const std::uint16_t crc = ModbusCrc16(head.data(), kExceptionReplyLength - 2);
    const bool sealed =
        (head[kExceptionReplyLength - 2] | head[kExceptionReplyLength - 1] << 8) == crc;
    return sealed ? std::optional<std::size_t>(kExceptionReplyLength) : std::nullopt;
  }
  if (function == kWriteSingleRegister) {
    return kWriteEchoLength;
  }
  if (function == kReadHoldingRegisters && head.size() > kByteCountOffset) {
    return kReadAnswerOverhead + head[kByteCountOffset];
  }
  return std::nullopt;
}

std::optional<std::size_t> MbapFrameLength(std::span<const std::uint8_t> head) {
  if (head.size() < kMbapUnitOffset) {
    return std::nullopt;
  }
  const auto length =
      static_cast<std::uint16_t>(head[kMbapLengthOffset] << 8 | head[kMbapLengthOffset + 1]);
  if (length < kMbapShortestLength || length > kMbapLongestLength) {
    return std::nullopt;  // no frame of Modbus: the line's silence ends it
  }
  return kMbapUnitOffset + length;
}

AnswerCheck CheckRtuRead(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                         std::uint16_t) {
  return CheckReadAnswer(chunk, request);
}

AnswerCheck CheckRtuWrite(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                          std::uint16_t) {
  return CheckWriteEcho(chunk, request);
}

constexpr WireFormat kRtuFraming{
    WireKind::kRtu, 0, kReadResponseLength, EncodeRtu, RtuFrameLength, CheckRtuRead,
    CheckRtuWrite};
constexpr WireFormat kMbapFraming{WireKind::kMbap, kMbapUnitOffset, kMbapReadAnswerLength,
                               EncodeMbap,         MbapFrameLength, CheckMbapReadAnswer,
                               CheckMbapWriteEcho};

}  // namespace

const WireFormat& WireFormatOf(WireKind kind) {
  return kind == WireKind::kMbap ? kMbapFraming : kRtuFraming;
}

std::optional<MbapHeader> ReadMbapHeader(std::span<const std::uint8_t> frame) {
  if (frame.size() < kMbapHeaderLength) {
    return std::nullopt;
  }
  const auto word = [&frame](std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
  };
  return MbapHeader{word(0), word(2), word(kMbapLengthOffset), frame[kMbapUnitOffset]};
}

}  // namespace panel::link
