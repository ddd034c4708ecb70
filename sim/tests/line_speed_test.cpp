/*
 * Checks that the speed of a serial line can be read and set through a file descriptor, using a
 * pseudo-terminal pair in place of hardware. One test sets the speed on the slave with plain
 * termios and reads it on the master; another uses SetLineSpeed and reads both ends. Where no pair
 * can be opened, these tests are skipped and do not fail.
 */
#include "line_speed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>

#include "unique_fd.h"

namespace sim {
namespace {

// A pty pair: the simulator's end and the end a master program opens.
struct PtyPair {
  // Any failing step returns early and leaves slave invalid, which is why the tests check only
  // that end. The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the pair
  // from becoming the controlling terminal of the test process.
  PtyPair() {
    master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0)
      return;
    std::array<char, PATH_MAX> name{};
    if (ptsname_r(master.Get(), name.data(), name.size()) != 0)
      return;
    slave = UniqueFd(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  UniqueFd master;
  UniqueFd slave;
};

// What serial libraries do: a B-constant through tcsetattr.
bool SetWithTermios(int fd, speed_t speed) {
  termios settings{};
  // The current settings are fetched first, so that only the speeds change when they are written
  // back.
  return tcgetattr(fd, &settings) == 0 && cfsetspeed(&settings, speed) == 0 &&
         tcsetattr(fd, TCSANOW, &settings) == 0;
}

TEST(ReadLineSpeed, SeesWhatTheSlaveSideSet) {
  PtyPair pty;
  if (!pty.slave.Valid())
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  const struct {
    speed_t constant;
    std::uint32_t baud;
  } rows[] = {{B4800, 4800}, {B19200, 19200}, {B115200, 115200}, {B9600, 9600}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baud);
    ASSERT_TRUE(SetWithTermios(pty.slave.Get(), row.constant));
    EXPECT_EQ(ReadLineSpeed(pty.master.Get()), row.baud);
  }
}

TEST(SetLineSpeed, AnyRateReadsBackAsSet) {
  PtyPair pty;
  if (!pty.slave.Valid())
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  // 12345 has no B-constant, so it gets through only if arbitrary rates are supported.
  for (const std::uint32_t baud : {38400U, 12345U, 9600U}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(SetLineSpeed(pty.slave.Get(), baud));
    EXPECT_EQ(ReadLineSpeed(pty.master.Get()), baud);
    EXPECT_EQ(ReadLineSpeed(pty.slave.Get()), baud);
  }
  // A standard rate set this way is the B-constant to the rest of the system.
  ASSERT_TRUE(SetLineSpeed(pty.slave.Get(), 19200));
  termios settings{};
  ASSERT_EQ(tcgetattr(pty.slave.Get(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B19200));
}

TEST(ReadLineSpeed, NothingForWhatIsNoTerminal) {
  // A pipe is a valid descriptor without terminal settings, and -1 is no descriptor at all. Both
  // must give an empty result, not a speed.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const UniqueFd read(fds[0]);
  const UniqueFd write(fds[1]);
  EXPECT_FALSE(ReadLineSpeed(read.Get()));
  EXPECT_FALSE(ReadLineSpeed(-1));
  EXPECT_FALSE(SetLineSpeed(read.Get(), 9600));
}

}  // namespace
}  // namespace sim
