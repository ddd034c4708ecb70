/*
 * Builds a table at compile time with one entry per byte value, so that ModbusCrc16 needs one
 * lookup per byte instead of eight shift steps.
 */
#include "link/modbus_crc.h"

#include <array>

namespace panel::link {
namespace {

constexpr std::uint16_t kPolynomial = 0xA001;  // 0x8005 bit-reversed

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ kPolynomial)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t ModbusCrc16(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    // The low CRC byte XORed with the data byte picks the entry; the high byte moves down. A
    // length of 0 leaves 0xFFFF.
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFFU]);
  }
  return crc;
}

}  // namespace panel::link
