// The line settings the operator can change, as they travel to the port.
#pragma once

#include <cstdint>

namespace panel::comm {

enum class Parity : std::uint8_t { kNone, kEven, kOdd };

inline constexpr std::int32_t kDefaultBaudRate = 9600;

// Baud rate and parity. The rest of the framing never changes: 8 data bits,
// 1 stop bit, no flow control.
struct LineSettings {
  std::int32_t baudRate = kDefaultBaudRate;
  Parity parity = Parity::kNone;
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

}  // namespace panel::comm
