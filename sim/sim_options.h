// Command line of controller_sim.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control_commands.h"
#include "controller_model.h"

namespace sim {

struct Options {
  static constexpr int kDefaultStation = 1;

  // The stations answered, each once, in the order given. They share one
  // controller: a write to any of them changes what all of them read.
  std::vector<std::uint8_t> stations{kDefaultStation};
  // The speed answered at, and the one the pty's line starts at.
  std::uint32_t baud = kDefaultBaud;
  ModelConfig model;
  // Fault switches given on the command line, applied before the first
  // request exactly as the same control commands would be.
  std::vector<ControlCommand> startCommands;
  // Also listen on 127.0.0.1 at these TCP ports (0: a free one): for Modbus
  // TCP, and for RTU frames through a socket.
  std::optional<std::uint16_t> modbusTcpPort;
  std::optional<std::uint16_t> rtuTcpPort;
  std::string linkPath;
  std::string controlPath;
  std::string valuesLogPath;  // see value_log.h; empty = none
  bool log = false;
  bool help = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
};

// `args` without the program name. Options are long only, "--name value" or
// "--name=value".
ParsedOptions ParseOptions(std::span<const std::string_view> args);

std::string HelpText(std::string_view program);

}  // namespace sim
