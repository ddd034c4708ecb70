/*
 * Judges a received chunk against the request it is taken to answer and returns the findings, with
 * at most one fault, in an AnswerCheck. The two serial checks copy the chunk into a zero-padded
 * array, look for an exception reply, then weigh CRC and content. The two Modbus TCP checks let
 * CheckMbapHeader fill in and test the header, and read the PDU once that holds. Nothing is kept
 * between calls. The fault steers ControllerLink: after a write, an exception or kEchoDiffers ends
 * the wait, while kNotTheEcho leaves the write outstanding.
 */
#include "link/answer_check.h"

#include <algorithm>
#include <array>

#include "link/wire_format.h"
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
  // The size test comes first so that the fixed indexes below stay inside the chunk. Bytes after
  // the fifth are ignored. For function 0x03 the second byte must be 0x83.
  if (chunk.size() < kExceptionReplyLength || chunk[1] != (function | kExceptionFlag)) {
    return false;
  }
  const std::uint16_t crc = ModbusCrc16(chunk.data(), kExceptionReplyLength - 2);
  // The CRC travels low byte first: bytes 34 12 give 0x1234.
  if ((chunk[3] | chunk[4] << 8) != crc) {
    return false;
  }
  // `check` is touched only on success, so a caller can go on with its own checks after a false.
  check.exceptionCode = chunk[2];
  check.expectedCrc = crc;
  check.receivedCrc = crc;
  return true;
}

// The MBAP header of an answer to the request with this transaction
// identifier: fills `check` from it and tells the first fault, if any.
AnswerFault CheckMbapHeader(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                            std::uint16_t transactionId, AnswerCheck& check) {
  check.expectedTransactionId = transactionId;
  const std::optional<MbapHeader> header = ReadMbapHeader(chunk);
  if (!header) {
    return AnswerFault::kTooShort;
  }
  check.transactionId = header->transactionId;
  check.protocolId = header->protocolId;
  check.lengthField = header->length;
  check.station = header->unit;
  // A chunk that ends with the header has no function byte, and 0 stands in for it.
  check.function = chunk.size() > kMbapHeaderLength ? chunk[kMbapHeaderLength] : 0;
  // The fields are all copied before the first test, so a report can show the whole header
  // whichever fault is returned.
  if (header->transactionId != transactionId) {
    return AnswerFault::kWrongTransaction;
  }
  if (header->protocolId != 0) {
    return AnswerFault::kBadProtocol;
  }
  // The length field counts from the unit identifier on. A read answer has 1 + 1 + 1 + 40 = 43
  // such bytes.
  if (header->length != chunk.size() - kMbapUnitOffset || header->length < kMbapShortestLength ||
      header->length > kMbapLongestLength) {
    return AnswerFault::kBadLength;
  }
  if (header->unit != request[kRequestStation]) {
    return AnswerFault::kOtherStation;
  }
  return AnswerFault::kNone;
}

// An MBAP exception reply, once the header holds: unit, function | 0x80,
// the exception code.
bool IsMbapExceptionReply(std::span<const std::uint8_t> chunk, std::uint8_t function,
                          AnswerCheck& check) {
  constexpr std::size_t kExceptionLength = kMbapHeaderLength + 2;
  // The size must match exactly here, unlike on a serial line. `check.function` must already have
  // been filled by CheckMbapHeader.
  if (chunk.size() != kExceptionLength || check.function != (function | kExceptionFlag)) {
    return false;
  }
  check.exceptionCode = chunk[kMbapHeaderLength + 1];
  return true;
}

}  // namespace

// Only a block's exact first register matches; an address inside a block gives kNoBlock, which
// DecodeBlock ignores.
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
  // A read answer carries no register address, so the block has to come from the request.
  check.block = BlockStartingAt(request[kRequestAddressLow]);
  const auto answer = Head<kReadResponseLength>(chunk);
  check.station = answer[0];
  check.function = answer[1];
  // This goes before the length test, which would otherwise report a five-byte exception reply as
  // kTooShort.
  if (IsExceptionReply(chunk, request[kRequestFunction], check)) {
    check.fault = check.station == request[kRequestStation] ? AnswerFault::kException
                                                            : AnswerFault::kOtherStation;
    return check;
  }
  check.expectedCrc = ModbusCrc16(answer.data(), kReadResponseCrcOffset);
  check.receivedCrc = static_cast<std::uint16_t>(answer[kReadResponseCrcOffset] |
                                                 answer[kReadResponseCrcOffset + 1] << 8);
  // The order decides which fault is reported: station and function are compared only once the CRC
  // holds, so a garbled station byte counts as kBadCrc, not kOtherStation.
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
  // Here the expected CRC is the request's own, since a true echo repeats it.
  check.expectedCrc = static_cast<std::uint16_t>(request[6] | request[7] << 8);
  check.receivedCrc = static_cast<std::uint16_t>(echo[6] | echo[7] << 8);
  // The size test matters because of the zero padding: if the request's last byte is 0, its first
  // seven bytes alone would compare equal.
  if (chunk.size() >= kRequestLength && echo == request) {
    return check;
  }
  // The CRC is computed over the received bytes, to tell an intact answer with other contents from
  // noise.
  const bool sealed = chunk.size() >= kRequestLength &&
                      ModbusCrc16(echo.data(), kRequestLength - 2) == check.receivedCrc;
  if (sealed && check.station == request[kRequestStation] &&
      check.function == request[kRequestFunction]) {
    check.fault = AnswerFault::kEchoDiffers;
    // Register and value travel high byte first, the reverse of the CRC: 01 02 gives 0x0102.
    check.echoedRegister = static_cast<std::uint16_t>(echo[2] << 8 | echo[3]);
    check.echoedValue = static_cast<std::uint16_t>(echo[4] << 8 | echo[5]);
  } else {
    check.fault = AnswerFault::kNotTheEcho;
  }
  return check;
}

AnswerCheck CheckMbapReadAnswer(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                                std::uint16_t transactionId) {
  AnswerCheck check;
  check.length = chunk.size();
  check.expectedLength = kMbapReadAnswerLength;
  check.block = BlockStartingAt(request[kRequestAddressLow]);
  check.fault = CheckMbapHeader(chunk, request, transactionId, check);
  // Past this point the length field is at least 2 and agrees with the chunk's size, so the
  // function byte is really there.
  if (check.fault != AnswerFault::kNone) {
    return check;
  }
  if (IsMbapExceptionReply(chunk, request[kRequestFunction], check)) {
    check.fault = AnswerFault::kException;
  } else if (check.function != request[kRequestFunction]) {
    // The size is compared first, so the byte count is not read from a chunk that ends at its
    // function.
    check.fault = AnswerFault::kWrongFunction;
  } else if (chunk.size() != kMbapReadAnswerLength ||
             chunk[kMbapHeaderLength + 1] != kReadResponseByteCount) {
    check.fault = AnswerFault::kWrongByteCount;
  }
  return check;
}

AnswerCheck CheckMbapWriteEcho(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                               std::uint16_t transactionId) {
  AnswerCheck check;
  check.length = chunk.size();
  // The MBAP bytes before the unit identifier, then the request without its two CRC bytes: 6 + 8 -
  // 2 = 12.
  check.expectedLength = kMbapUnitOffset + kRequestLength - 2;
  check.fault = CheckMbapHeader(chunk, request, transactionId, check);
  // A chunk too short for a header is reported as kNotTheEcho; the other header faults pass
  // unchanged.
  if (check.fault == AnswerFault::kTooShort) {
    check.fault = AnswerFault::kNotTheEcho;
  }
  if (check.fault != AnswerFault::kNone) {
    return check;
  }
  if (IsMbapExceptionReply(chunk, request[kRequestFunction], check)) {
    check.fault = AnswerFault::kException;
    return check;
  }
  // The echo is the request's PDU: function, register, value.
  const auto pdu = chunk.subspan(kMbapHeaderLength);
  // Leaves out the station and the two CRC bytes: 8 - 3 = 5 bytes.
  const auto asked = std::span(request).subspan(kRequestFunction, kRequestLength - 3);
  // With both ends given, std::equal also compares the lengths, so extra or lacking bytes make it
  // false.
  if (std::equal(pdu.begin(), pdu.end(), asked.begin(), asked.end())) {
    return check;
  }
  // Equal sizes also keep pdu[4] in range below.
  if (pdu.size() == asked.size() && check.function == request[kRequestFunction]) {
    // A whole write answer of the station asked, with this transaction's
    // number, for another register or value.
    check.fault = AnswerFault::kEchoDiffers;
    check.echoedRegister = static_cast<std::uint16_t>(pdu[1] << 8 | pdu[2]);
    check.echoedValue = static_cast<std::uint16_t>(pdu[3] << 8 | pdu[4]);
  } else {
    check.fault = AnswerFault::kNotTheEcho;
  }
  return check;
}

}  // namespace panel::link
