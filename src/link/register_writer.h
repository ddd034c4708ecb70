// Where a parameter write or a program command goes: the controller link,
// on the line thread or, in the unit tests, right here.
#pragma once

#include <cstdint>

namespace panel::link {

class RegisterWriter {
 public:
  virtual ~RegisterWriter() = default;
  // Queues a Write Single Register for the line. Returns whether it was
  // taken (communication on, a station set, room in the queue); its outcome
  // is reported as a link event when it is known. `clamped`: the typed value
  // was beyond the limits and clamped.
  virtual bool WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped = false) = 0;
};

}  // namespace panel::link
