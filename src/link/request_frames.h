// The two requests the panel sends. Both are 8 bytes, sealed with the CRC
// over bytes 0 to 5, low byte first. Register numbers and counts are single
// bytes: the high bytes on the wire are always 0.
#pragma once

#include <array>
#include <cstdint>

namespace panel::link {

inline constexpr std::size_t kRequestLength = 8;
using RequestFrame = std::array<std::uint8_t, kRequestLength>;

// Where a request's fields stand in its frame.
inline constexpr std::size_t kRequestStation = 0;
inline constexpr std::size_t kRequestFunction = 1;
inline constexpr std::size_t kRequestAddressLow = 3;  // start register or written register
inline constexpr std::size_t kRequestValueHigh = 4;   // register count or written value
inline constexpr std::size_t kRequestValueLow = 5;

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;

RequestFrame BuildReadRequest(std::uint8_t station, std::uint8_t start, std::uint8_t count);
// The value goes out high byte first, whatever its sign.
RequestFrame BuildWriteRequest(std::uint8_t station, std::uint8_t reg, std::uint16_t value);

}  // namespace panel::link
