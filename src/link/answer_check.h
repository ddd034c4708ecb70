// The checks a received chunk must pass before it counts as the answer to
// the request outstanding: for a read, its length, its CRC and its header
// (the station asked, function 03, 40 data bytes); for a write, the echo of
// the request byte for byte. A Modbus exception reply is told apart from
// both. Over Modbus TCP the MBAP header takes the CRC's place: the answer
// carries the request's transaction identifier, protocol identifier 0, a
// length field equal to the bytes that follow it (at most 254), and the
// station asked as its unit identifier; then the PDU is judged as on a
// serial line. Pure functions of the chunk and the request, so the decoder,
// the finder and the line monitor judge every chunk the same way.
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
inline constexpr std::uint8_t kReadResponseByteCount = 40;
// An exception reply: station, function | 0x80, exception code, CRC.
inline constexpr std::size_t kExceptionReplyLength = 5;
inline constexpr std::uint8_t kExceptionFlag = 0x80;
// Only this much of a chunk is looked at; the rest is dropped.
inline constexpr std::size_t kReceiveBufferSize = 256;
// No poll block starts at the request's start register.
inline constexpr std::uint8_t kNoBlock = 0xFF;

enum class AnswerFault : std::uint8_t {
  kNone,
  kTooShort,        // fewer bytes than a read answer
  kBadCrc,          // the CRC bytes do not match the bytes before them
  kException,       // a Modbus exception reply from the station asked
  kOtherStation,    // a whole answer, but from another station
  kWrongFunction,   // a whole frame of another function
  kWrongByteCount,  // a function-03 answer that does not carry 40 bytes
  kNotTheEcho,      // a write's answer that is neither its echo nor an exception
  // A whole, sealed write answer from the station asked that echoes
  // another register or value: the controller's answer, not noise.
  kEchoDiffers,
  // Modbus TCP: the MBAP header does not hold.
  kWrongTransaction,  // not the request's transaction identifier
  kBadProtocol,       // a protocol identifier other than 0
  kBadLength,         // a length field other than the bytes after it, or beyond 2 to 254
};

struct AnswerCheck {
  AnswerFault fault = AnswerFault::kNone;
  std::size_t length = 0;          // bytes in the chunk
  std::uint8_t block = kNoBlock;   // the poll block the request asked for (reads)
  std::uint16_t expectedCrc = 0;   // computed over the bytes before the CRC
  std::uint16_t receivedCrc = 0;   // the CRC bytes as received
  std::uint8_t station = 0;        // byte 0 of the chunk
  std::uint8_t function = 0;       // byte 1
  std::uint8_t exceptionCode = 0;  // kException: byte 2
  // The whole answer the request wants, on the wire (reads).
  std::size_t expectedLength = kReadResponseLength;
  // Modbus TCP: the MBAP header's fields as received, and the request's
  // transaction identifier. The station and function above are then the
  // unit identifier and the PDU's function.
  std::uint16_t transactionId = 0;
  std::uint16_t expectedTransactionId = 0;
  std::uint16_t protocolId = 0;
  std::uint16_t lengthField = 0;
  // kEchoDiffers: the register and value the controller echoed.
  std::uint16_t echoedRegister = 0;
  std::uint16_t echoedValue = 0;
  bool Ok() const { return fault == AnswerFault::kNone; }
};

// Checks a chunk taken as the answer to a read request. Bytes past the
// receive buffer are not looked at; bytes a short chunk lacks read as 0. A
// chunk shorter than a read answer never passes: a whole short frame (a
// write echo, an exception reply) followed by zeros would otherwise check,
// as a frame followed by its own CRC checks to 0.
AnswerCheck CheckReadAnswer(std::span<const std::uint8_t> chunk, const RequestFrame& request);

// Checks a chunk taken as the answer to a write request: its echo (the
// request byte for byte; bytes after it are not looked at), an exception,
// or a sealed echo of another register or value.
AnswerCheck CheckWriteEcho(std::span<const std::uint8_t> chunk, const RequestFrame& request);

// The same for Modbus TCP: the MBAP header first (the transaction
// identifier `transactionId`), then the PDU. Bytes past the receive buffer
// (after the header) are not looked at.
AnswerCheck CheckMbapReadAnswer(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                                std::uint16_t transactionId);
AnswerCheck CheckMbapWriteEcho(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                               std::uint16_t transactionId);

// The poll block whose read request starts at `start`, or kNoBlock.
std::uint8_t BlockStartingAt(std::uint8_t start);

}  // namespace panel::link
