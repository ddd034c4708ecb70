// Modbus TCP framing for the controller simulator: requests cut out of a
// TCP byte stream by the length in their MBAP header, and the header
// itself, which the simulator's faults spoil on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtu_framing.h"

namespace sim {

// The MBAP header: transaction identifier, protocol identifier (0), the
// length of what follows (the unit identifier and the PDU), the unit.
inline constexpr std::size_t kMbapLengthOffset = 4;
inline constexpr std::size_t kMbapUnitOffset = 6;
inline constexpr std::size_t kMbapHeaderLength = 7;
// A length field below 2 (unit and function) or above 254 (1 + the 253
// bytes of the largest PDU) belongs to no Modbus frame.
inline constexpr std::uint16_t kMbapShortestLength = 2;
inline constexpr std::uint16_t kMbapLongestLength = 254;

// A Request from one whole MBAP frame: the unit identifier is its station,
// the PDU's fields its function, address and value; `frame` holds the
// frame as it came, header included (what libmodbus answers).
Request ParseMbapRequest(std::span<const std::uint8_t> frame);

// Cuts MBAP requests out of the stream of one connection. A header whose
// length belongs to no Modbus frame ends the stream's sense: everything
// buffered is dropped, and the next bytes are read as a new frame.
class MbapFramer {
 public:
  struct Result {
    std::vector<Request> requests;
    Bytes dropped;
  };
  Result Feed(std::span<const std::uint8_t> bytes);

 private:
  Bytes buffer;
};

// The transaction identifier and length field of an answer, set in place.
void SetMbapTransaction(Bytes& frame, std::uint16_t transactionId);
std::optional<std::uint16_t> MbapTransaction(std::span<const std::uint8_t> frame);
void SetMbapLength(Bytes& frame, std::uint16_t length);

}  // namespace sim
