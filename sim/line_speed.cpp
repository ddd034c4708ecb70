#include "line_speed.h"

// The kernel's own termios2 (with the speeds as numbers); glibc's
// <termios.h> declares a different struct termios, so it stays out of
// this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim {

namespace {

struct SpeedConstant {
  std::uint32_t baud;
  tcflag_t constant;
};
constexpr SpeedConstant kSpeedConstants[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

std::optional<std::uint32_t> ReadLineSpeed(int ptyMaster) {
  termios2 settings{};
  if (ioctl(ptyMaster, TCGETS2, &settings) != 0)
    return std::nullopt;
  return settings.c_ospeed;
}

bool SetLineSpeed(int fd, std::uint32_t baud) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0)
    return false;
  // A rate with a B-constant is set as that constant, so programs that read
  // the speed with cfgetospeed() see it; any other rate as BOTHER with the
  // number. The input speed follows the output speed (CIBAUD 0).
  tcflag_t constant = BOTHER;
  for (const SpeedConstant& entry : kSpeedConstants) {
    if (entry.baud == baud)
      constant = entry.constant;
  }
  settings.c_cflag = (settings.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | constant;
  settings.c_ospeed = baud;
  settings.c_ispeed = baud;
  return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace sim
