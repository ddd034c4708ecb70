// Text commands that switch faults and set registers while the simulator
// runs, one per line on the control FIFO. The fault options on the command
// line are the same commands applied at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller_model.h"
#include "fault_modes.h"

namespace sim {

struct ControlCommand {
  enum class Kind {
    kSilent,
    kBadCrc,
    kNoEcho,
    kLocked,
    kManual,
    kDelayMs,
    kNoiseMs,
    kErrorBits,
    kChunkBytes,
    kSet,
    kForeignStation,
    kExceptionWrite,
    kBaud,
    kFlood,
    kGarbage,
    kMbapLength,
    kWrongTid,
    kCloseMidFrame,
    kBurst,
    kDrop,
    kSegmentBytes,
    kSegmentMs,
    kAbsentException,
    kEchoOther,
    kWrongProtocol,
  };
  Kind kind = Kind::kSilent;
  std::uint32_t value = 0;    // 1/0 for on/off, else the number (kNoMbapLength: off)
  std::uint16_t address = 0;  // register, for kSet
};

struct ParsedControl {
  std::optional<ControlCommand> command;  // empty for a blank line too
  std::string error;                      // set when the line is refused
};

// mbap-length off.
inline constexpr std::uint32_t kNoMbapLength = 0x10000;
// The largest burst of random bytes one command sends.
inline constexpr std::uint32_t kMaxBurstBytes = 64U << 20;

// One line, without its newline. Blank lines and lines starting with '#'
// give neither a command nor an error.
ParsedControl ParseControlCommand(std::string_view line);

// Applies the command; returns what was done, for the log.
std::string ApplyControlCommand(const ControlCommand& command, FaultSettings& faults,
                                ControllerModel& model);

// Decimal, or hexadecimal after "0x"; nothing when not a number in 0..max.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max);

// A standard baud rate, 1200 to 115200; nothing for any other text.
std::optional<std::uint32_t> ParseBaud(std::string_view text);

// The command list for --help.
std::string_view ControlCommandHelp();

}  // namespace sim
