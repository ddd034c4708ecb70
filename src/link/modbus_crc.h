#pragma once

#include <cstddef>
#include <cstdint>

namespace panel::link {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final
// inversion. A frame carries it low byte first.
std::uint16_t ModbusCrc16(const std::uint8_t* bytes, std::size_t length);

}  // namespace panel::link
