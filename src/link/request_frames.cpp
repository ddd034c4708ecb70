/*
 * Both builders pass their fields to Seal, which lays out the whole frame and adds the CRC; they
 * differ only in function code and in what the last word means.
 */
#include "link/request_frames.h"

#include "link/modbus_crc.h"

namespace panel::link {
namespace {

RequestFrame Seal(std::uint8_t station, std::uint8_t function, std::uint8_t address,
                  std::uint16_t word) {
  RequestFrame frame{station,
                     function,
                     0x00,
                     address,
                     static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word & 0xFFU),
                     0,
                     0};
  // Needs the six fields in place first: changing one afterwards would leave the CRC stale.
  const std::uint16_t crc = ModbusCrc16(frame.data(), 6);
  frame[6] = static_cast<std::uint8_t>(crc & 0xFFU);
  frame[7] = static_cast<std::uint8_t>(crc >> 8);
  return frame;
}

}  // namespace

RequestFrame BuildReadRequest(std::uint8_t station, std::uint8_t start, std::uint8_t count) {
  // The count widens to 16 bits, so 20 goes out as 0x00 0x14.
  return Seal(station, kReadHoldingRegisters, start, count);
}

RequestFrame BuildWriteRequest(std::uint8_t station, std::uint8_t reg, std::uint16_t value) {
  return Seal(station, kWriteSingleRegister, reg, value);
}

}  // namespace panel::link
