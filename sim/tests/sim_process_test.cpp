// The real controller_sim binary over its pty: what a panel test sees.
// Waits are generous upper bounds; an answer normally takes a millisecond.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtu_framing.h"
#include "test_support.h"
#include "unique_fd.h"

namespace sim {
namespace {

using test::FromHex;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;       // for what must happen
// Spent in full by each check for silence, so raising it slows every such test, while kPatience
// costs time only on failure.
constexpr auto kQuietPeriod = 300ms;  // for what must not happen
// Station 1, function 3, first register 0, 0x14 = 20 registers, then the CRC with its low byte
// first. Block 2 differs in its start, 0x28 = 40.
constexpr const char* kReadBlock0 = "01 03 00 00 00 14 45 C5";
constexpr const char* kReadBlock2 = "01 03 00 28 00 14 C5 CD";
// Function 6 writes the value 1 to register 0x30 = 48. A successful write is answered with the
// same eight bytes.
constexpr const char* kRun = "01 06 00 30 00 01 48 05";
// Station, function and byte count make 3 bytes, 20 registers make 40, the CRC makes 2.
constexpr std::size_t kBlockAnswer = 45;
// Register 47 is the eighth of the block that starts at 40, so its high byte is at index 17 and
// its low byte at 18.
constexpr std::size_t kStatusOffset = 3 + 2 * 7;  // register 47 in block 2

// Owns one simulator process and the read end of its stdout. While pid is positive the child has
// not been reaped yet, and the destructor kills and reaps it, so a test that fails halfway leaves
// no process behind.
class SimProcess {
 public:
  // Returns only after the first line of output or its absence is known, so a test can open the
  // slave path at once. If the program cannot start, the child exits with 127, the pipe ends and
  // the path stays empty.
  explicit SimProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0)
      throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      // The original descriptors are closed after the copy, so stdout is the child's only hold on
      // the pipe and its exit gives the parent an end of file.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      std::string program = CONTROLLER_SIM_PATH;
      argv.push_back(program.data());
      // execv wants writable char pointers. All copies exist before the first pointer is taken,
      // and they must not be moved or resized until the call.
      std::vector<std::string> copies = args;
      for (std::string& arg : copies)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Leaves without running exit handlers or flushing stdio buffers inherited from the test
      // program, which would print its output twice.
      _exit(127);
    }
    // With this end still open in the parent, a dead child would never show as end of file and
    // ReadLine would wait out kPatience.
    close(fds[1]);
    out = UniqueFd(fds[0]);
    path = ReadLine();
  }

  // SIGKILL gives the simulator no chance to tidy up; links and FIFOs it leaves are removed with
  // the fixture's directory. The check on pid matters, since kill with -1 would address every
  // process the user may signal.
  ~SimProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  const std::string& SlavePath() const { return path; }
  // The next line on stdout after the slave path: a listener's address.
  std::string NextLine() { return ReadLine(); }

  // SIGTERM, then the exit status once it has ended.
  std::optional<int> Terminate() { return Signal(SIGTERM); }

  // Polls for the end of the child, so that one which ignores the signal yields nullopt after
  // kPatience and not a hang; it is then still owned and the destructor kills it. Call it only
  // while the child has not been reaped.
  std::optional<int> Signal(int signal) {
    kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Marks the child as reaped, so the destructor does not signal a process number the system
        // may have given away again.
        pid = -1;
        // A death by signal is reported the way a shell does: SIGKILL is 9, so 137. An ordinary
        // exit status is returned as it is.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

 private:
  // Takes one byte per read, so the start of the following line stays in the pipe for the next
  // call. At end of file or after kPatience it returns what has come so far, possibly nothing.
  std::string ReadLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // Short waits of 100 ms let the loop look at the deadline again while nothing arrives.
      pollfd slot{out.Get(), POLLIN, 0};
      if (poll(&slot, 1, 100) <= 0)
        continue;
      char c = 0;
      if (read(out.Get(), &c, 1) != 1)
        break;
      if (c == '\n')
        return line;
      line += c;
    }
    return line;
  }

  pid_t pid = -1;
  UniqueFd out;
  std::string path;
};

// O_NOCTTY keeps the pty from becoming the test's controlling terminal, O_NONBLOCK keeps a read
// from hanging, and O_CLOEXEC keeps simulators started later from holding the port open.
UniqueFd OpenPort(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// Expects one write to take all bytes. The assertion leaves only this function, so the calling
// test carries on after a failure.
void Send(const UniqueFd& port, const Bytes& bytes) {
  ASSERT_EQ(write(port.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads until `count` bytes are in or `wait` has passed.
Bytes Receive(const UniqueFd& port, std::size_t count, std::chrono::milliseconds wait = kPatience) {
  Bytes bytes;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::array<std::uint8_t, 8192> buffer{};
  while (bytes.size() < count) {
    // Rounded up, so a remainder of 0.4 ms still becomes a wait of 1 ms and does not end the loop
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd slot{port.Get(), POLLIN, 0};
    if (poll(&slot, 1, static_cast<int>(left.count())) <= 0)
      continue;
    // Never asks for more than is still missing, so bytes beyond the count stay in the port for
    // the next call. End of file and errors are not reported; they show as a short result once the
    // wait is over.
    const ssize_t n =
        read(port.Get(), buffer.data(), std::min(buffer.size(), count - bytes.size()));
    if (n > 0)
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  return bytes;
}

// Does not clear the input first: bytes left over from an earlier exchange would count as the
// start of this answer. The length is for the caller to check.
Bytes Ask(const UniqueFd& port, const char* request, std::size_t answerLength) {
  Send(port, FromHex(request));
  return Receive(port, answerLength);
}

// Without O_NONBLOCK the open waits until the simulator has the FIFO open for reading. The newline
// is what ends a command.
void Control(const std::string& fifo, const std::string& line) {
  UniqueFd writer(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.Valid()) << fifo;
  const std::string text = line + "\n";
  ASSERT_EQ(write(writer.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Reads until the line has been quiet for `quiet`, at most kPatience long;
// true when it fell quiet.
bool Drain(const UniqueFd& port, std::chrono::milliseconds quiet) {
  // SIZE_MAX is never reached, so each round listens for the whole quiet period, and an empty
  // round means silence. The last round may run past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Receive(port, SIZE_MAX, quiet).empty())
      return true;
  }
  return false;
}

// What the panel's serial port does when it opens at a baud rate.
void SetPortSpeed(const UniqueFd& port, speed_t speed) {
  // Reads the settings first so that only the speed changes. A pty carries bytes at any speed; the
  // rate is just a stored setting, so being deaf at the wrong one is up to the simulator.
  termios settings{};
  ASSERT_EQ(tcgetattr(port.Get(), &settings), 0);
  ASSERT_EQ(cfsetspeed(&settings, speed), 0);
  ASSERT_EQ(tcsetattr(port.Get(), TCSANOW, &settings), 0);
}

// A connection to "tcp://127.0.0.1:PORT" or "rtu+tcp://127.0.0.1:PORT".
UniqueFd ConnectTo(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos)
    return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid() || connect(socket.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return {};
  return socket;
}

// What comes until the far end closes the connection, if it does within
// kPatience.
std::optional<Bytes> ReadUntilClosed(const UniqueFd& socket) {
  // The optional tells a connection closed without a byte, an empty result, from one that stayed
  // open, nullopt.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::array<std::uint8_t, 4096> buffer{};
  Bytes bytes;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd slot{socket.Get(), POLLIN, 0};
    if (poll(&slot, 1, 100) <= 0)
      continue;
    const ssize_t n = read(socket.Get(), buffer.data(), buffer.size());
    // A peer that closes with unread input may send a reset in place of an orderly end, so both
    // count as closed.
    if (n == 0 || (n < 0 && errno == ECONNRESET))
      return bytes;
    if (n > 0)
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  return std::nullopt;
}

// Gives each test its own directory, so links, FIFOs and logs of tests running side by side cannot
// collide.
class SimProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/controller_sim_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // Runs after the test body, when its SimProcess objects are already gone and nothing is using
  // the files.
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string dir;
};

TEST_F(SimProcessTest, ReadsRegistersAndRunsAProgram) {
  SimProcess sim({});
  ASSERT_EQ(sim.SlavePath().rfind("/dev/pts/", 0), 0U) << sim.SlavePath();
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());

  const Bytes block0 = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(block0.size(), kBlockAnswer);
  EXPECT_TRUE(HasValidCrc(block0));
  EXPECT_EQ(block0[2], 40);
  // Registers travel high byte first. Register 0 is at index 3, so the set point in register 1 is
  // at 5 and 6, in tenths: 1000 is 100.0.
  EXPECT_EQ((block0[5] << 8) | block0[6], 1000) << "SP 100.0";

  const Bytes echo = Ask(port, kRun, 8);
  EXPECT_EQ(echo, FromHex(kRun));

  const Bytes block2 = Ask(port, kReadBlock2, kBlockAnswer);
  ASSERT_EQ(block2.size(), kBlockAnswer);
  EXPECT_TRUE(HasValidCrc(block2));
  EXPECT_NE(block2[kStatusOffset] & 0x80, 0) << "PRO, bit 15 of register 47";
}

// Each fault is switched on, observed and switched off again before the next. The order matters in
// places: the set point written while echoes are off stays 50.0 from then on.
TEST_F(SimProcessTest, FaultsSwitchAtRunTime) {
  const std::string fifo = dir + "/control";
  SimProcess sim({"--control", fifo});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());

  Control(fifo, "bad-crc on");
  Bytes answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_FALSE(HasValidCrc(answer));
  // The CRC covers the first 43 bytes and goes out low byte first. The fault inverts only the high
  // byte, so index 43 is still right and index 44 is not.
  const std::uint16_t crc = ModbusCrc16(std::span(answer).first(kBlockAnswer - 2));
  EXPECT_EQ(answer[43], crc & 0xFF);
  EXPECT_EQ(answer[44], (crc >> 8) ^ 0xFF);
  Control(fifo, "bad-crc off");
  EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer)));

  Control(fifo, "silent on");
  Send(port, FromHex(kReadBlock0));
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty());
  Control(fifo, "silent off");
  EXPECT_EQ(Ask(port, kReadBlock0, kBlockAnswer).size(), kBlockAnswer);

  Control(fifo, "no-echo on");
  // Register 1 gets 0x01F4 = 500. The missing echo must not mean a missing write, which the
  // following read proves.
  Send(port, FromHex("01 06 00 01 01 F4 D8 1D"));  // SP 50.0
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty());
  Control(fifo, "no-echo off");
  answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_EQ((answer[5] << 8) | answer[6], 500) << "the unechoed write took effect";

  Control(fifo, "chunk-bytes 300");
  // The 300 extra bytes follow a complete answer, 345 in all, and the first 45 still form a valid
  // frame.
  answer = Ask(port, kReadBlock0, kBlockAnswer + 300);
  ASSERT_EQ(answer.size(), kBlockAnswer + 300);
  EXPECT_TRUE(HasValidCrc(std::span(answer).first(kBlockAnswer)));
  Control(fifo, "chunk-bytes 0");

  Control(fifo, "delay-ms 400");
  // One request, two reads: the first finds nothing after 100 ms, the second picks up the same
  // held answer.
  Send(port, FromHex(kReadBlock0));
  EXPECT_TRUE(Receive(port, 1, 100ms).empty()) << "held for 400 ms";
  EXPECT_EQ(Receive(port, kBlockAnswer).size(), kBlockAnswer);
  Control(fifo, "delay-ms 0");

  Control(fifo, "error-bits 0x21");
  answer = Ask(port, kReadBlock2, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_EQ(answer[kStatusOffset + 1] & 0x3F, 0x21);

  Control(fifo, "noise-ms 20");
  EXPECT_FALSE(Receive(port, 1).empty()) << "noise without any request";
  Control(fifo, "noise-ms 0");
  // Noise already under way has to arrive before it can be drained, and only then does silence
  // prove that the switch worked.
  std::this_thread::sleep_for(kQuietPeriod);
  Receive(port, SIZE_MAX, 50ms);  // drain bursts sent before the switch
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty());
}

TEST_F(SimProcessTest, AnswersForEveryStationGiven) {
  SimProcess sim({"--station", "1", "--station", "2"});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());
  // The second request differs only in its station and therefore in its CRC.
  for (const char* request : {kReadBlock0, "02 03 00 00 00 14 45 F6"}) {
    SCOPED_TRACE(request);
    const Bytes answer = Ask(port, request, kBlockAnswer);
    ASSERT_EQ(answer.size(), kBlockAnswer);
    EXPECT_TRUE(HasValidCrc(answer));
    EXPECT_EQ(answer[0], FromHex(request)[0]) << "answered as the station asked";
  }
  // The CRC fits, so the station number is the only reason to stay silent.
  Send(port, FromHex("03 03 00 00 00 14 44 27"));
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty()) << "station 3 is not on the bus";
}

TEST_F(SimProcessTest, RefusesWritesAndAnswersAsAnotherStation) {
  const std::string fifo = dir + "/control";
  SimProcess sim({"--control", fifo, "--exception-write", "4"});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());

  const char* const kWriteSp = "01 06 00 01 01 F4 D8 1D";  // SP 50.0
  // An exception answer is the function with its top bit set, 0x06 | 0x80 = 0x86, then the code
  // and the CRC, five bytes in all.
  EXPECT_EQ(Ask(port, kWriteSp, 5), FromHex("01 86 04 43 A3")) << "exception 04";
  Control(fifo, "exception-write 0");
  Bytes answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_EQ((answer[5] << 8) | answer[6], 1000) << "the refused write did not take effect";

  Control(fifo, "foreign-station 5");
  answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  // The request went to station 1. The CRC is valid for the changed station byte, so a reader can
  // reject the answer only by its address.
  EXPECT_EQ(answer[0], 5);
  EXPECT_TRUE(HasValidCrc(answer));
  Control(fifo, "foreign-station 0");
  EXPECT_EQ(Ask(port, kWriteSp, 8), FromHex(kWriteSp));
}

// Moves the port and the simulator apart and together again in turn. Silence alone would not show
// that a request was ignored, so the first mismatched request is a write whose effect is looked
// for afterwards.
TEST_F(SimProcessTest, AnswersOnlyAtItsOwnBaudRate) {
  const std::string fifo = dir + "/control";
  SimProcess sim({"--control", fifo, "--baud", "19200"});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());
  EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer))) << "the pty starts at 19200";

  const char* const kWriteSp = "01 06 00 01 01 F4 D8 1D";  // SP 50.0
  SetPortSpeed(port, B9600);
  Send(port, FromHex(kWriteSp));
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty()) << "deaf at 9600";

  // The port is already at 9600; now the simulator follows, and the still unchanged set point
  // shows that the earlier write was lost.
  Control(fifo, "baud 9600");
  Bytes answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_EQ((answer[5] << 8) | answer[6], 1000) << "the write at the wrong speed was not applied";

  SetPortSpeed(port, B38400);
  Send(port, FromHex(kReadBlock0));
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty()) << "deaf at 38400";
  SetPortSpeed(port, B9600);
  EXPECT_EQ(Ask(port, kWriteSp, 8), FromHex(kWriteSp));
}

TEST_F(SimProcessTest, FloodsTheLineAndStillServesRequests) {
  // Several times what a pty holds: the flood keeps coming as it is read.
  constexpr std::size_t kFloodSample = 512 * 1024;
  const std::string fifo = dir + "/control";
  SimProcess sim({"--control", fifo});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());
  EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer)));

  Control(fifo, "flood on");
  EXPECT_EQ(Receive(port, kFloodSample).size(), kFloodSample);

  // A write sent into the flood is applied, and its echo is somewhere in
  // the stream, in one piece.
  const Bytes write = FromHex("01 06 00 01 01 F4 D8 1D");  // SP 50.0
  // The echo can be anywhere in the flood, so it is searched for in a sliding window and not read
  // at a fixed place.
  Send(port, write);
  Bytes window;
  bool echoed = false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!echoed && std::chrono::steady_clock::now() < deadline) {
    const Bytes chunk = Receive(port, 64 * 1024, 200ms);
    window.insert(window.end(), chunk.begin(), chunk.end());
    echoed = std::search(window.begin(), window.end(), write.begin(), write.end()) != window.end();
    // Keep only what could be the start of an echo cut by the chunk end.
    if (window.size() >= write.size())
      window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(write.size() - 1));
  }
  EXPECT_TRUE(echoed);

  Control(fifo, "flood off");
  // Flood bytes still in the pty would otherwise be taken for the answer to the next request.
  ASSERT_TRUE(Drain(port, kQuietPeriod)) << "the flood goes on";
  const Bytes answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_TRUE(HasValidCrc(answer));
  EXPECT_EQ((answer[5] << 8) | answer[6], 500);
}

TEST_F(SimProcessTest, EndsOnSigtermWhileFloodingALineNobodyReads) {
  SimProcess sim({"--flood"});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());
  EXPECT_FALSE(Receive(port, 1).empty()) << "no flood";
  std::this_thread::sleep_for(kQuietPeriod);  // read no more: the pty fills up
  // Nobody empties the pty, so an exit with 0 shows that the simulator does not get stuck writing
  // to it. A hang gives nullopt, which is unequal to 0.
  EXPECT_EQ(sim.Terminate(), 0);
}

double Seconds(std::chrono::nanoseconds sinceEpoch) {
  return std::chrono::duration<double>(sinceEpoch).count();
}

// Records what came over the line and when, then compares it line by line with the log. The short
// time constant makes PV move visibly between two reads.
TEST_F(SimProcessTest, ValuesLogHasWhatEachBlockZeroAnswerCarried) {
  // Timestamps are printed to the microsecond; the bounds allow for that.
  constexpr double kStampSlack = 0.001;
  const std::string fifo = dir + "/control";
  const std::string valuesPath = dir + "/values";
  SimProcess sim({"--control", fifo, "--values-log", valuesPath, "--tau-s", "0.5"});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());

  struct Exchange {
    const char* setup;  // control line before the read, or nothing
    Bytes answer;
    double monotonicFrom, monotonicTo, wallFrom, wallTo;
  };
  std::vector<Exchange> exchanges;
  // The settings add up, since none is switched off: from the third exchange on the CRC is bad,
  // from the fourth the station is 3 as well, and the fifth also has the delay.
  for (const char* setup : {"", "", "bad-crc on", "foreign-station 3", "delay-ms 200"}) {
    SCOPED_TRACE(setup);
    if (*setup != '\0')
      Control(fifo, setup);
    Exchange exchange{setup, {}, 0, 0, 0, 0};
    // Both clocks are read before the request and after the answer, so the logged stamps must fall
    // between the two readings.
    exchange.monotonicFrom = Seconds(std::chrono::steady_clock::now().time_since_epoch());
    exchange.wallFrom = Seconds(std::chrono::system_clock::now().time_since_epoch());
    exchange.answer = Ask(port, kReadBlock0, kBlockAnswer);
    exchange.monotonicTo = Seconds(std::chrono::steady_clock::now().time_since_epoch());
    exchange.wallTo = Seconds(std::chrono::system_clock::now().time_since_epoch());
    ASSERT_EQ(exchange.answer.size(), kBlockAnswer);
    exchanges.push_back(exchange);
    // Other blocks are not in the values log.
    EXPECT_EQ(Ask(port, kReadBlock2, kBlockAnswer).size(), kBlockAnswer);
    std::this_thread::sleep_for(100ms);  // PV moves on
  }

  // The simulator is still running, so its lines must have reached the file without waiting for
  // its exit.
  std::ifstream file(valuesPath);
  std::string line;
  std::size_t index = 0;
  while (std::getline(file, line)) {
    SCOPED_TRACE(line);
    ASSERT_LT(index, exchanges.size()) << "more lines than answers";
    const Exchange& sent = exchanges[index++];
    double monotonic = 0, wall = 0;
    unsigned station = 0;
    int pv = 0, sp = 0;
    // Room for "bad" and the terminating zero; the width in %3s keeps longer text from overrunning
    // it.
    char crc[4] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf station=%u pv=%d sp=%d crc=%3s", &monotonic, &wall,
                          &station, &pv, &sp, crc),
              6);
    EXPECT_EQ(station, sent.answer[0]);
    // Register values are signed 16-bit numbers: the bytes FF F6 mean -10, not 65526.
    EXPECT_EQ(pv, static_cast<std::int16_t>((sent.answer[3] << 8) | sent.answer[4]));
    EXPECT_EQ(sp, static_cast<std::int16_t>((sent.answer[5] << 8) | sent.answer[6]));
    EXPECT_STREQ(crc, HasValidCrc(sent.answer) ? "ok" : "bad");
    EXPECT_GE(monotonic, sent.monotonicFrom - kStampSlack);
    EXPECT_LE(monotonic, sent.monotonicTo + kStampSlack);
    EXPECT_GE(wall, sent.wallFrom - kStampSlack);
    EXPECT_LE(wall, sent.wallTo + kStampSlack);
    if (std::string_view(sent.setup) == "delay-ms 200") {
      // A stamp taken when the request came in would lie about 0.2 s too early and fail here.
      EXPECT_GE(monotonic, sent.monotonicFrom + 0.2 - kStampSlack) << "stamped as it went out";
    }
  }
  // The loop catches surplus lines, this catches missing ones.
  EXPECT_EQ(index, exchanges.size());
  ASSERT_EQ(exchanges.size(), 5U);
  EXPECT_NE(exchanges[0].answer[4], exchanges[1].answer[4]) << "PV did not move";
  EXPECT_FALSE(HasValidCrc(exchanges[2].answer));
  EXPECT_EQ(exchanges[3].answer[0], 3);
}

TEST_F(SimProcessTest, ResynchronisesAfterNoiseOnTheLine) {
  SimProcess sim({});
  const UniqueFd port = OpenPort(sim.SlavePath());
  ASSERT_TRUE(port.Valid());
  // Sent with no pause before the request, so the simulator has to find where the real frame
  // begins.
  Send(port, FromHex("FF 00 13 37"));
  const Bytes answer = Ask(port, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(answer.size(), kBlockAnswer);
  EXPECT_TRUE(HasValidCrc(answer));

  Send(port, FromHex("01 03 00"));  // a request cut short
  // The pause separates the fragment from the next request; without it the two would run together
  // as one stream of bytes.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer)));
}

TEST_F(SimProcessTest, SurvivesThePortBeingClosedAndReopened) {
  // Long enough for the simulator to see the close, far shorter than an
  // operator takes to close and reopen a port.
  constexpr auto kReopenPause = 500ms;
  SimProcess sim({});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0)
      std::this_thread::sleep_for(kReopenPause);
    // Closed at the end of each round, when the pause above begins in the next.
    const UniqueFd port = OpenPort(sim.SlavePath());
    ASSERT_TRUE(port.Valid());
    EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer)));
    // An answer left unread must not greet the next open.
    Send(port, FromHex(kReadBlock0));
    // Gives the answer time to reach the port, so that there really is something unread when it
    // closes.
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(kReopenPause);
  const UniqueFd port = OpenPort(sim.SlavePath());
  EXPECT_TRUE(Receive(port, 1, kQuietPeriod).empty()) << "stale bytes after reopen";
}

TEST_F(SimProcessTest, SigtermRemovesTheLinkAndTheFifo) {
  const std::string link = dir + "/ttySIM";
  const std::string fifo = dir + "/control";
  SimProcess sim({"--link", link, "--control", fifo});
  EXPECT_EQ(std::filesystem::read_symlink(link), sim.SlavePath());
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  const UniqueFd port = OpenPort(link);
  ASSERT_TRUE(port.Valid());
  EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer)));

  EXPECT_EQ(sim.Terminate(), 0);
  // symlink_status looks at the link itself. A plain exists follows it and would report a leftover
  // link as gone once its pty has vanished.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fifo)));
}

TEST_F(SimProcessTest, ASuccessorTakesOverAStaleLink) {
  const std::string link = dir + "/ttySIM";
  SimProcess first({"--link", link});
  ASSERT_EQ(first.Signal(SIGKILL), 128 + SIGKILL);  // no cleanup: the link stays
  ASSERT_TRUE(std::filesystem::is_symlink(link));

  // The link now points to a pty of a dead process; the new simulator must replace it with its own
  // path.
  SimProcess second({"--link", link});
  EXPECT_EQ(std::filesystem::read_symlink(link), second.SlavePath());
  const UniqueFd port = OpenPort(link);
  ASSERT_TRUE(port.Valid());
  EXPECT_TRUE(HasValidCrc(Ask(port, kReadBlock0, kBlockAnswer)));
}

TEST_F(SimProcessTest, RefusesToReplaceAFileThatIsNoLink) {
  const std::string notALink = dir + "/file";
  { UniqueFd file(open(notALink.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }
  SimProcess sim({"--link", notALink});
  EXPECT_EQ(sim.SlavePath(), "") << "nothing printed";
  // The simulator has already ended by itself but is not reaped yet, so the signal changes nothing
  // and its own exit status 1 is collected.
  EXPECT_EQ(sim.Terminate(), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(notALink));
}

// Behind sockets the same controller answers as on the pty: Modbus TCP
// with the request's transaction identifier, RTU frames through a socket
// with their CRC; a write through one is read through the others. A drop
// closes every connection, and the listeners take new ones.
TEST_F(SimProcessTest, ServesModbusTcpAndRtuThroughSocketsBesideThePty) {
  const std::string fifo = dir + "/control";
  SimProcess sim({"--tcp", "0", "--rtu-tcp", "0", "--control", fifo});
  // The constructor has taken the slave path, so the Modbus TCP address comes next and the RTU
  // address after it.
  const std::string modbusTcp = sim.NextLine();
  const std::string rtuTcp = sim.NextLine();
  ASSERT_EQ(modbusTcp.rfind("tcp://127.0.0.1:", 0), 0U) << modbusTcp;
  ASSERT_EQ(rtuTcp.rfind("rtu+tcp://127.0.0.1:", 0), 0U) << rtuTcp;
  UniqueFd gateway = ConnectTo(modbusTcp);
  UniqueFd server = ConnectTo(rtuTcp);
  ASSERT_TRUE(gateway.Valid());
  ASSERT_TRUE(server.Valid());

  // The answer has a 7-byte header, function, byte count and 40 data bytes, 49 in all and no CRC.
  // Its length field 0x2B = 43 counts from the station byte on.
  const Bytes mbap = Ask(gateway, "12 34 00 00 00 06 01 03 00 00 00 14", 49);
  ASSERT_EQ(mbap.size(), 49U);
  EXPECT_EQ(Bytes(mbap.begin(), mbap.begin() + 9), FromHex("12 34 00 00 00 2B 01 03 28"));
  EXPECT_EQ(Ask(gateway, "00 05 00 00 00 06 01 06 00 01 02 9A", 12),
            FromHex("00 05 00 00 00 06 01 06 00 01 02 9A"));
  const Bytes rtu = Ask(server, kReadBlock0, kBlockAnswer);
  ASSERT_EQ(rtu.size(), kBlockAnswer);
  EXPECT_TRUE(HasValidCrc(rtu));
  EXPECT_EQ(rtu[5], 0x02);  // SP as written through the gateway
  EXPECT_EQ(rtu[6], 0x9A);

  Control(fifo, "close-mid-frame on");
  Send(gateway, FromHex("00 06 00 00 00 06 01 03 00 00 00 14"));
  const std::optional<Bytes> half = ReadUntilClosed(gateway);
  ASSERT_TRUE(half);
  // Half of 49 rounds down to 24 bytes, yet the header still announces the full length, so a
  // client is left waiting for the rest.
  EXPECT_EQ(half->size(), 49U / 2);
  EXPECT_EQ(Bytes(half->begin(), half->begin() + 6), FromHex("00 06 00 00 00 2B"));
  Control(fifo, "close-mid-frame off");

  Control(fifo, "drop");
  // The server connection was idle, so an empty result is fine; what counts is that it was closed.
  EXPECT_TRUE(ReadUntilClosed(server));
  gateway = ConnectTo(modbusTcp);
  ASSERT_TRUE(gateway.Valid());
  EXPECT_EQ(Ask(gateway, "00 07 00 00 00 06 01 06 00 01 02 9B", 12),
            FromHex("00 07 00 00 00 06 01 06 00 01 02 9B"));
  EXPECT_EQ(sim.Terminate(), 0);
}

}  // namespace
}  // namespace sim
