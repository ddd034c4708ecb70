// The values log (--values-log PATH): one line for each answer to a read of
// block 0 that goes on the line, with the PV and SP it carried, so a test
// can compare what the panel recorded with what the controller sent.
//
//   <monotonic s> <wall-clock s> station=<N> pv=<PV> sp=<SP> crc=ok|bad
//
// monotonic: steady_clock (CLOCK_MONOTONIC), the clock of the --log lines;
// wall-clock: system_clock, seconds since 1970-01-01 UTC; both with six
// decimals, taken when the answer is handed to the pty. PV and SP are the
// registers as signed 16-bit numbers (tenths of a degree while DP is 1).
// station is the address the answer carried (another one under
// foreign-station); crc=bad marks an answer spoiled by bad-crc, which a
// master throws away.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rtu_framing.h"

namespace sim {

struct CarriedValues {
  std::uint8_t station = 0;
  std::int16_t pv = 0;
  std::int16_t sp = 0;
  bool crcOk = false;
};

// PV and SP as `answer` carries them when it answers a read that starts at
// register 0 and covers both; nothing for any other request or answer (an
// exception, a write, a frame cut short).
std::optional<CarriedValues> BlockZeroValues(const Request& request,
                                             std::span<const std::uint8_t> answer);

// One line of the values log, newline included.
std::string ValueLine(Clock::time_point monotonic, std::chrono::system_clock::time_point wall,
                      const CarriedValues& values);

}  // namespace sim
