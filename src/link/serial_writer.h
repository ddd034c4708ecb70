#pragma once

#include <cstdint>

namespace panel::link {

// The sending side of the serial component.
class SerialWriter {
 public:
  virtual ~SerialWriter() = default;
  // Copies and queues the bytes and returns at once; false, sending nothing,
  // when the port is closed or the length is 0.
  virtual bool WriteBytes(const std::uint8_t* data, std::uint16_t length) = 0;
};

}  // namespace panel::link
