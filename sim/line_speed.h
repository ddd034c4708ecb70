// The line speed that the program on the slave side of the pty set.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

// The slave's output speed in bit/s, read through the pty master: on Linux
// the master's terminal ioctls reach the slave's settings. The kernel keeps
// the speed as a number, so a rate without a B-constant reads back as it
// was set. Nothing when the descriptor is no terminal.
std::optional<std::uint32_t> ReadLineSpeed(int ptyMaster);

// Sets both speeds of the terminal `fd` to `baud` bit/s, any rate; false
// when the ioctl fails.
bool SetLineSpeed(int fd, std::uint32_t baud);

}  // namespace sim
