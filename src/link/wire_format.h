// How the panel's Modbus requests and their answers travel on a kind of
// line, one small table per wire format: how a request goes on the wire, how
// long the frame at the head of received bytes is, and the checks an answer
// must pass. RTU (a serial line, or RTU frames through a socket) seals each
// frame with a CRC; Modbus TCP puts an MBAP header in front of the PDU
// instead (transaction identifier, protocol identifier 0, the length of
// what follows, the unit identifier) and carries no CRC.
//
// The link itself thinks in RTU request frames (request_frames.h); a wire format
// only changes what goes on the wire and how what comes back is judged. An
// MBAP answer, less the six header bytes before its unit identifier, lines
// up with an RTU answer less its CRC: unit (station), function, byte count,
// data. So the decoder reads both the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "link/answer_check.h"
#include "link/request_frames.h"

namespace panel::link {

enum class WireKind : std::uint8_t {
  kRtu,   // station, PDU, CRC
  kMbap,  // MBAP header (unit identifier = station), PDU
};

// The MBAP header: transaction identifier (2 bytes), protocol identifier (2,
// always 0), the length of what follows (2), the unit identifier (1).
inline constexpr std::size_t kMbapLengthOffset = 4;
inline constexpr std::size_t kMbapUnitOffset = 6;
inline constexpr std::size_t kMbapHeaderLength = 7;
// The length field counts the unit identifier and the PDU: at most 254
// (1 + the 253 bytes of the largest PDU), at least 2 (unit and function).
inline constexpr std::uint16_t kMbapShortestLength = 2;
inline constexpr std::uint16_t kMbapLongestLength = 254;
// A read answer: the MBAP header, function, byte count, 20 registers.
inline constexpr std::size_t kMbapReadAnswerLength = kMbapUnitOffset + kReadResponseLength - 2;

// The longest request the panel puts on the wire: an MBAP header and a
// 5-byte PDU.
inline constexpr std::size_t kLongestWireRequest = kMbapHeaderLength + kRequestLength - 3;

// A request as it goes on the wire.
struct WireRequest {
  std::array<std::uint8_t, kLongestWireRequest> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> Bytes() const { return std::span(bytes).first(size); }
};

struct WireFormat {
  WireKind kind;
  // Bytes in front of the station (unit identifier) in every frame: 0 for
  // RTU, the 6 MBAP bytes before the unit identifier.
  std::size_t headOffset;
  // The whole read answer on the wire.
  std::size_t readAnswerLength;
  // The request on the wire; `transactionId` is used by MBAP only.
  WireRequest (*encode)(const RequestFrame& request, std::uint16_t transactionId);
  // How long the frame at the head of received bytes is, once its first
  // bytes tell (RTU: by its function code and byte count, an exception
  // reply once its CRC holds; MBAP: by its length field); none while they
  // do not, or for a frame the panel never asks for. A socket carries no silence between frames: a
  // received frame is cut at this length.
  std::optional<std::size_t> (*frameLength)(std::span<const std::uint8_t> head);
  // The answer checks (answer_check.h); `transactionId` is the request's.
  AnswerCheck (*checkRead)(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                           std::uint16_t transactionId);
  AnswerCheck (*checkWrite)(std::span<const std::uint8_t> chunk, const RequestFrame& request,
                            std::uint16_t transactionId);
};

const WireFormat& WireFormatOf(WireKind kind);

// The MBAP header's fields at the head of a frame; none when fewer than
// kMbapHeaderLength bytes came.
struct MbapHeader {
  std::uint16_t transactionId = 0;
  std::uint16_t protocolId = 0;
  std::uint16_t length = 0;
  std::uint8_t unit = 0;
};
std::optional<MbapHeader> ReadMbapHeader(std::span<const std::uint8_t> frame);

}  // namespace panel::link
