#include "simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "line_speed.h"

namespace sim {

namespace {

// While no one has the slave side open, the master reports POLLHUP (and
// read() gives EIO) at once, so it is left out of poll() this long before
// it is looked at again: 50 wake-ups a second instead of a busy loop.
constexpr std::chrono::milliseconds kHangupRetry{20};
constexpr std::size_t kReadChunk = 4096;
// Unsent output beyond this is dropped: a reader that never reads must not
// make the simulator grow without end.
constexpr std::size_t kMaxQueuedOutput = 1 << 20;
constexpr std::size_t kMaxControlLine = 256;
// The flood writes blocks of this size, and at most kMaxFloodPerWake bytes
// before the loop looks at its other descriptors again.
constexpr std::size_t kFloodBlock = 4096;
constexpr std::size_t kMaxFloodPerWake = 64 * 1024;
static_assert(kFloodBlock % sizeof(std::uint32_t) == 0, "whole random words per block");
constexpr int kMinNoiseBurst = 1;
constexpr int kMaxNoiseBurst = 8;
// Line noise gets its own stream, so switching noise on does not change the
// PV noise that a seed gives.
constexpr std::uint32_t kLineNoiseSeedSalt = 0x9E3779B9U;
constexpr mode_t kFifoMode = 0600;
constexpr mode_t kValuesLogMode = 0644;
constexpr const char* kProgramName = "controller_sim";
// The listeners take connections from this machine only.
constexpr const char* kListenAddress = "127.0.0.1";
constexpr int kListenBacklog = 4;
// Connections beyond this many are closed as soon as they are taken.
constexpr std::size_t kMaxConnections = 8;

const char* FramingName(RequestFraming framing) {
  return framing == RequestFraming::kMbap ? "Modbus TCP" : "RTU over TCP";
}

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void Warn(const std::string& text) {
  const std::string line = std::string(kProgramName) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

UniqueFd BlockTerminationSignals() {
  // A reader of stderr that went away must not end the simulator.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    throw SystemError("sigprocmask");
  }
  UniqueFd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.Valid())
    throw SystemError("signalfd");
  return fd;
}

}  // namespace

OwnedPath::OwnedPath(std::string ownedPath, std::string target, bool link)
    : path(std::move(ownedPath)), linkTarget(std::move(target)), isLink(link) {
  struct stat info {};
  if (!isLink && lstat(path.c_str(), &info) == 0) {
    device = info.st_dev;
    inode = info.st_ino;
  }
}

OwnedPath::~OwnedPath() {
  Remove();
}

OwnedPath::OwnedPath(OwnedPath&& other) noexcept
    : path(std::exchange(other.path, {})),
      linkTarget(std::move(other.linkTarget)),
      isLink(other.isLink),
      device(other.device),
      inode(other.inode) {}

OwnedPath& OwnedPath::operator=(OwnedPath&& other) noexcept {
  if (this != &other) {
    Remove();
    path = std::exchange(other.path, {});
    linkTarget = std::move(other.linkTarget);
    isLink = other.isLink;
    device = other.device;
    inode = other.inode;
  }
  return *this;
}

void OwnedPath::Remove() {
  if (path.empty())
    return;
  bool stillOurs = false;
  if (isLink) {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    stillOurs = length >= 0 &&
                std::string_view(target.data(), static_cast<std::size_t>(length)) == linkTarget;
  } else {
    struct stat info {};
    stillOurs = lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
  }
  if (stillOurs)
    unlink(path.c_str());
  path.clear();
}

Simulator::Pty Simulator::OpenPty(std::uint32_t baud) {
  Pty pty;
  pty.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master.Valid())
    throw SystemError("posix_openpt");
  if (grantpt(pty.master.Get()) != 0)
    throw SystemError("grantpt");
  if (unlockpt(pty.master.Get()) != 0)
    throw SystemError("unlockpt");
  std::array<char, PATH_MAX> name{};
  if (ptsname_r(pty.master.Get(), name.data(), name.size()) != 0) {
    throw SystemError("ptsname_r");
  }
  pty.slavePath = name.data();
  const int flags = fcntl(pty.master.Get(), F_GETFL);
  if (flags < 0 || fcntl(pty.master.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw SystemError("fcntl O_NONBLOCK");
  }

  // Raw mode on the slave side, so the line discipline neither echoes nor
  // edits the frames. The setting lives in the pty as long as the master is
  // open and survives the panel closing and reopening the slave, so the
  // slave is not kept open here. Keeping it open would hide those closes
  // (no POLLHUP) and let answers and noise pile up in the slave's input
  // queue while no one listens, to be read as stale bytes by the next open.
  UniqueFd slave(open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.Valid())
    throw SystemError("open " + pty.slavePath);
  termios settings{};
  if (tcgetattr(slave.Get(), &settings) != 0)
    throw SystemError("tcgetattr");
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(slave.Get(), TCSANOW, &settings) != 0) {
    throw SystemError("tcsetattr");
  }
  // The line speed a port opened without setting its own starts at; the
  // answers wait for the speed to match the simulator's.
  if (!SetLineSpeed(slave.Get(), baud))
    throw SystemError("set line speed");
  return pty;
}

Simulator::Simulator(const Options& startOptions)
    : Simulator(startOptions, OpenPty(startOptions.baud)) {}

Simulator::Simulator(const Options& startOptions, Pty pty)
    : options(startOptions),
      signals(BlockTerminationSignals()),
      master(std::move(pty.master)),
      slavePath(std::move(pty.slavePath)),
      model(options.model, Clock::now()),
      replyEngine(slavePath.c_str(), static_cast<int>(options.baud)),
      lineNoise(options.model.seed ^ kLineNoiseSeedSalt) {
  faults.baud = options.baud;
  for (const ControlCommand& command : options.startCommands) {
    Log("option", ApplyControlCommand(command, faults, model));
  }

  if (!options.linkPath.empty()) {
    struct stat info {};
    if (lstat(options.linkPath.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
      throw std::runtime_error(options.linkPath + " exists and is not a symlink");
    }
    // A new link under a temporary name, renamed over the old one: the name
    // never points nowhere while a stale link is replaced.
    const std::string temporary = options.linkPath + ".new." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(slavePath.c_str(), temporary.c_str()) != 0) {
      throw SystemError("symlink " + temporary);
    }
    if (rename(temporary.c_str(), options.linkPath.c_str()) != 0) {
      const auto error = SystemError("rename to " + options.linkPath);
      unlink(temporary.c_str());
      throw error;
    }
    link = OwnedPath(options.linkPath, slavePath, true);
  }

  if (!options.controlPath.empty()) {
    const char* path = options.controlPath.c_str();
    if (mkfifo(path, kFifoMode) != 0 && errno != EEXIST) {
      throw SystemError("mkfifo " + options.controlPath);
    }
    struct stat info {};
    if (lstat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
      throw std::runtime_error(options.controlPath + " exists and is not a FIFO");
    }
    fifo = OwnedPath(options.controlPath, {}, false);
    controlRead = UniqueFd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!controlRead.Valid())
      throw SystemError("open " + options.controlPath);
    controlKeepOpen = UniqueFd(open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!controlKeepOpen.Valid())
      throw SystemError("open " + options.controlPath);
  }

  if (!options.valuesLogPath.empty()) {
    // O_APPEND: each line goes out in one write(), whole, even if another
    // process appends to the same file.
    valuesLog = UniqueFd(open(options.valuesLogPath.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kValuesLogMode));
    if (!valuesLog.Valid())
      throw SystemError("open " + options.valuesLogPath);
  }

  if (options.modbusTcpPort)
    listeners.push_back(Listen(RequestFraming::kMbap, *options.modbusTcpPort));
  if (options.rtuTcpPort)
    listeners.push_back(Listen(RequestFraming::kRtu, *options.rtuTcpPort));
  for (const std::string& address : Addresses())
    Log("info", "listening at " + address);

  std::string stations;
  for (const std::uint8_t station : options.stations) {
    stations += (stations.empty() ? "" : ",") + std::to_string(station);
  }
  Log("info",
      "slave " + slavePath + " station " + stations + " baud " + std::to_string(options.baud));
}

std::vector<std::string> Simulator::Addresses() const {
  std::vector<std::string> addresses;
  for (const Listener& listener : listeners) {
    addresses.push_back(std::string(listener.framing == RequestFraming::kMbap ? "tcp" : "rtu+tcp") +
                        "://" + kListenAddress + ":" + std::to_string(listener.port));
  }
  return addresses;
}

// libmodbus makes the listening socket (address reuse, close-on-exec);
// the poll loop takes its connections without blocking.
Simulator::Listener Simulator::Listen(RequestFraming framing, std::uint16_t port) {
  modbus_t* context = modbus_new_tcp(kListenAddress, port);
  if (context == nullptr)
    throw SystemError("modbus_new_tcp");
  const int fd = modbus_tcp_listen(context, kListenBacklog);
  modbus_free(context);
  if (fd < 0)
    throw SystemError(std::string("listen on ") + kListenAddress + ":" + std::to_string(port));
  Listener listener{framing, UniqueFd(fd), port};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    throw SystemError("fcntl O_NONBLOCK");
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    throw SystemError("getsockname");
  listener.port = ntohs(bound.sin_port);
  return listener;
}

void Simulator::Accept(const Listener& listener) {
  while (true) {
    const int fd = accept4(listener.fd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR)
        continue;
      return;  // EAGAIN: none waiting
    }
    std::size_t live = 0;
    for (const Connection& connection : connections)
      live += connection.fd.Valid() ? 1 : 0;
    if (live >= kMaxConnections) {
      close(fd);
      Log("note", "connection refused: " + std::to_string(live) + " already open");
      continue;
    }
    // Answers go out as they are written, not held back to be joined.
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Connection connection{++lastConnection, listener.framing, UniqueFd(fd), {}, {}, {}, 0, false,
                          std::nullopt};
    Log("info", "connection " + std::to_string(connection.id) + " opened (" +
                    FramingName(listener.framing) + ")");
    connections.push_back(std::move(connection));
  }
}

Simulator::Connection* Simulator::FindConnection(Origin id) {
  for (Connection& connection : connections) {
    if (connection.id == id && connection.fd.Valid())
      return &connection;
  }
  return nullptr;
}

// Closes the connection at once; what was queued for it goes with it. It
// leaves the list at the top of the next pass of the loop.
void Simulator::CloseConnection(Origin id, std::string_view why) {
  Connection* connection = FindConnection(id);
  if (connection == nullptr)
    return;
  connection->fd.Reset();
  connection->output.clear();
  connection->burstLeft = 0;
  std::erase_if(delayedAnswers, [id](const OutgoingAnswer& answer) { return answer.to == id; });
  Log("info", "connection " + std::to_string(id) + " closed: " + std::string(why));
}

void Simulator::ReadConnection(Connection& connection, Clock::time_point now) {
  const Origin id = connection.id;
  std::array<std::uint8_t, kReadChunk> buffer{};
  while (true) {
    Connection* open = FindConnection(id);
    if (open == nullptr)
      return;  // closed by an answer to a request before
    const ssize_t n = read(open->fd.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0) {
      CloseConnection(id, "closed by the far end");
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        CloseConnection(id, std::strerror(errno));
      return;
    }
    if (controlRead.Valid())
      HandleControlInput();  // as for the pty: a fault switched first applies
    const auto bytes = std::span(buffer.data(), static_cast<std::size_t>(n));
    std::vector<Request> requests;
    if (open->framing == RequestFraming::kMbap) {
      MbapFramer::Result result = open->mbapFramer.Feed(bytes);
      if (!result.dropped.empty())
        Log("drop", HexBytes(result.dropped));
      requests = std::move(result.requests);
    } else {
      RequestFramer::Result result = open->rtuFramer.Feed(bytes, now);
      if (!result.dropped.empty())
        Log("drop", HexBytes(result.dropped));
      requests = std::move(result.requests);
    }
    for (const Request& request : requests) {
      if (open->framing == RequestFraming::kMbap)
        CheckMasterHeader(*open, request);
      HandleRequest(request, now, id);
    }
  }
}

// A master numbers each request of a connection anew (here: one above the
// one before, as the panel does) and sends protocol identifier 0; what it
// gets wrong is logged as the master's fault, for the tests to see.
void Simulator::CheckMasterHeader(Connection& connection, const Request& request) {
  const std::optional<std::uint16_t> transaction = MbapTransaction(request.frame);
  if (!transaction)
    return;
  if (connection.lastTransaction &&
      *transaction != static_cast<std::uint16_t>(*connection.lastTransaction + 1)) {
    Log("master", "transaction identifier " + std::to_string(*transaction) + " after " +
                      std::to_string(*connection.lastTransaction));
  }
  connection.lastTransaction = transaction;
  if (request.frame.size() > 3 && (request.frame[2] != 0 || request.frame[3] != 0))
    Log("master", "protocol identifier not 0");
}

void Simulator::FlushConnection(Connection& connection) {
  std::size_t written = 0;
  while (written < connection.output.size()) {
    const ssize_t n = write(connection.fd.Get(), connection.output.data() + written,
                            connection.output.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      CloseConnection(connection.id, std::strerror(errno));
      return;
    }
  }
  connection.output.erase(connection.output.begin(),
                          connection.output.begin() + static_cast<std::ptrdiff_t>(written));
  if (!connection.output.empty())
    return;
  if (connection.burstLeft > 0)
    WriteBurst(connection.fd.Get(), connection.burstLeft,
               "connection " + std::to_string(connection.id));
  if (connection.closeWhenWritten)
    CloseConnection(connection.id, "halfway through an answer (close-mid-frame)");
}

// Random blocks straight into `fd` until it is full, this wake's share is
// written, or `left` is used up.
void Simulator::WriteBurst(int fd, std::uint64_t& left, std::string_view where) {
  std::array<std::uint8_t, kFloodBlock> block{};
  std::size_t written = 0;
  while (left > 0 && written < kMaxFloodPerWake) {
    for (std::size_t i = 0; i < block.size(); i += sizeof(std::uint32_t)) {
      const std::uint32_t word = lineNoise();
      std::memcpy(block.data() + i, &word, sizeof word);
    }
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    const ssize_t n = write(fd, block.data(), size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    written += static_cast<std::size_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  if (left == 0 && written > 0)
    Log("fault", "burst: the last random bytes written to " + std::string(where));
}

// The once-only actions of control commands: a burst, dropped connections.
void Simulator::CarryOutActions() {
  if (faults.burstBytes > 0) {
    if (attached) {
      ptyBurstLeft += faults.burstBytes;
    }
    for (Connection& connection : connections) {
      if (connection.fd.Valid())
        connection.burstLeft += faults.burstBytes;
    }
    Log("fault", "burst: " + std::to_string(faults.burstBytes) + " random bytes on every line");
    faults.burstBytes = 0;
  }
  if (faults.dropConnections) {
    faults.dropConnections = false;
    for (Connection& connection : connections)
      CloseConnection(connection.id, "dropped (control)");
  }
}

void Simulator::Log(std::string_view kind, std::string_view text) const {
  if (!options.log)
    return;
  const std::chrono::duration<double> stamp = Clock::now().time_since_epoch();
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%.6f ", stamp.count());
  std::string line = prefix;
  line.append(kind).append(" ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Simulator::Run() {
  std::vector<pollfd> slots;
  while (true) {
    Clock::time_point now = Clock::now();
    std::erase_if(connections, [](const Connection& connection) { return !connection.fd.Valid(); });
    if (const Bytes dropped = framer.Expire(now); !dropped.empty()) {
      Log("drop", HexBytes(dropped));
    }
    for (Connection& connection : connections) {
      if (const Bytes dropped = connection.rtuFramer.Expire(now); !dropped.empty())
        Log("drop", HexBytes(dropped));
    }
    CarryOutActions();
    SendDueAnswers(now);
    SendNoiseIfDue(now);
    ReportFloodEnd();

    // The signals, the control FIFO and the pty's master first; then the
    // listeners, then the connections, in the order of their lists.
    enum Slot { kSignals, kControl, kMaster, kFixedSlots };
    slots.assign(kFixedSlots, pollfd{-1, 0, 0});
    slots[kSignals] = {signals.Get(), POLLIN, 0};
    slots[kControl] = {controlRead.Valid() ? controlRead.Get() : -1, POLLIN, 0};
    const bool watchMaster = !masterRetryAt || now >= *masterRetryAt;
    // A full pty is not writable: a flood nobody reads costs no wake-ups.
    // The flood asks for POLLOUT before anyone is known to have the slave
    // open too, so a port opened before the first poll() is noticed.
    const bool wantsToWrite = !output.empty() || faults.flood || ptyBurstLeft > 0;
    const short masterEvents = static_cast<short>(POLLIN | (wantsToWrite ? POLLOUT : 0));
    slots[kMaster] = {watchMaster ? master.Get() : -1, masterEvents, 0};
    for (const Listener& listener : listeners)
      slots.push_back({listener.fd.Get(), POLLIN, 0});
    for (const Connection& connection : connections) {
      const bool writes = !connection.output.empty() || connection.burstLeft > 0;
      slots.push_back(
          {connection.fd.Get(), static_cast<short>(POLLIN | (writes ? POLLOUT : 0)), 0});
    }

    if (poll(slots.data(), slots.size(), PollTimeoutMs(now)) < 0) {
      if (errno == EINTR)
        continue;
      throw SystemError("poll");
    }
    now = Clock::now();

    if (slots[kSignals].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signals.Get(), &info, sizeof info) == sizeof info) {
        Log("info", "signal " + std::to_string(info.ssi_signo) + ", ending");
      }
      return;
    }
    if (slots[kControl].revents & POLLIN)
      HandleControlInput();

    // The connections as they were polled (the list may grow and close on
    // the way), then new ones.
    std::vector<std::pair<Origin, short>> woken;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      const short revents = slots[kFixedSlots + listeners.size() + i].revents;
      if (revents != 0)
        woken.emplace_back(connections[i].id, revents);
    }
    for (const auto& [id, revents] : woken) {
      if (Connection* connection = FindConnection(id); connection && (revents & ~POLLOUT) != 0)
        ReadConnection(*connection, now);
      if (Connection* connection = FindConnection(id); connection && (revents & POLLOUT) != 0)
        FlushConnection(*connection);
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (slots[kFixedSlots + i].revents & POLLIN)
        Accept(listeners[i]);
    }

    if (!watchMaster)
      continue;

    masterRetryAt.reset();
    const short revents = slots[kMaster].revents;
    const bool hungUp = (revents & (POLLHUP | POLLERR)) != 0;
    if (!hungUp)
      MarkAttached();
    // Requests still in the pty when the panel closed are read all the
    // same: a write among them takes effect.
    if (revents & POLLIN)
      ReadMaster(now);
    if (hungUp) {
      MarkDetached(now);
    } else if (revents & POLLOUT) {
      FlushOutput();
      if (output.empty() && Flooding())
        Flood();
      if (output.empty() && ptyBurstLeft > 0)
        WriteBurst(master.Get(), ptyBurstLeft, "the pty");
    }
  }
}

void Simulator::HandleControlInput() {
  std::array<char, kReadChunk> buffer{};
  while (true) {
    const ssize_t n = read(controlRead.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    for (char c : std::string_view(buffer.data(), static_cast<std::size_t>(n))) {
      if (c == '\n') {
        HandleControlLine(controlLine);
        controlLine.clear();
      } else if (controlLine.size() < kMaxControlLine) {
        controlLine += c;
      }
    }
  }
}

void Simulator::HandleControlLine(std::string_view line) {
  const ParsedControl parsed = ParseControlCommand(line);
  if (!parsed.error.empty()) {
    Warn("control: " + parsed.error);
    return;
  }
  if (!parsed.command)
    return;
  model.Advance(Clock::now());
  Log("control", ApplyControlCommand(*parsed.command, faults, model));
}

void Simulator::ReadMaster(Clock::time_point now) {
  std::array<std::uint8_t, kReadChunk> buffer{};
  while (true) {
    const ssize_t n = read(master.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // EAGAIN: drained; EIO: the slave side closed
    // A control line written before these bytes is in the FIFO by now; it
    // is applied first, so a test that switches a fault and then sends a
    // request always sees the fault applied to that request.
    if (controlRead.Valid())
      HandleControlInput();
    RequestFramer::Result result =
        framer.Feed(std::span(buffer.data(), static_cast<std::size_t>(n)), now);
    if (!result.dropped.empty())
      Log("drop", HexBytes(result.dropped));
    for (const Request& request : result.requests)
      HandleRequest(request, now, kPtyOrigin);
  }
}

void Simulator::HandleRequest(const Request& request, Clock::time_point now, Origin from) {
  Log("rx", HexBytes(request.frame));
  model.Advance(now);
  // Only the pty has a line speed; a socket carries every request.
  std::optional<std::uint32_t> lineBaud;
  if (from == kPtyOrigin) {
    lineBaud = ReadLineSpeed(master.Get());
    NoteLineSpeed(lineBaud);
  }
  const AnswerPlan plan = PlanAnswer(faults, options.stations, request, lineBaud);
  if (!plan.note.empty())
    Log("note", plan.note);
  if (plan.apply && request.function == kFcWriteSingleRegister) {
    model.Write(request.address,
                static_cast<std::uint16_t>(request.value + (plan.echoOther ? 1 : 0)));
    if (plan.echoOther)
      Log("fault", "echo-other: written and echoed one above the value asked");
  }
  if (!plan.answer)
    return;

  const bool mbap = request.framing == RequestFraming::kMbap;
  Bytes answer;
  if (plan.exceptionCode != 0) {
    answer = mbap ? mbapReplies.Exception(request, plan.exceptionCode)
                  : ExceptionFrame(request.station, request.function, plan.exceptionCode);
    if (std::find(options.stations.begin(), options.stations.end(), request.station) ==
        options.stations.end()) {
      Log("fault", "absent-exception " + std::to_string(plan.exceptionCode) +
                       ": answered for a station that is not here");
    } else {
      Log("fault", "exception-write " + std::to_string(plan.exceptionCode) +
                       ": write refused, not applied");
    }
  } else {
    answer = (mbap ? mbapReplies : replyEngine).Answer(request, model.Registers());
  }
  if (answer.empty()) {
    Log("note", "libmodbus gave no answer");
    return;
  }
  if (plan.answerStation != 0 && plan.answerStation != request.station) {
    Log("fault", "foreign-station: answered as station " + std::to_string(plan.answerStation));
  }
  if (plan.corruptCrc)
    Log("fault", "bad-crc: last CRC byte inverted");
  if (plan.wrongTransaction)
    Log("fault", "wrong-tid: transaction identifier one above the request's");
  if (plan.mbapLength)
    Log("fault", "mbap-length: length field " + std::to_string(*plan.mbapLength));
  OutgoingAnswer outgoing{now + plan.delay,  ShapeAnswer(answer, plan), answer.size(), {}, from,
                          plan.closeMidFrame};
  if (plan.garbage) {
    for (std::uint8_t& byte : outgoing.bytes)
      byte = static_cast<std::uint8_t>(lineNoise());
    Log("fault", "garbage: the answer replaced by random bytes");
  } else if (valuesLog.Valid() && !mbap) {
    outgoing.values =
        BlockZeroValues(request, std::span(outgoing.bytes.data(), outgoing.frameLength));
  }
  if (plan.delay.count() > 0) {
    Log("fault", "delay-ms " + std::to_string(plan.delay.count()) + ": answer held");
  }
  QueueInPieces(std::move(outgoing));
  SendDueAnswers(now);
}

// An answer goes out whole, or in pieces of segment-bytes, segment-ms
// apart, each piece queued as an answer of its own.
void Simulator::QueueInPieces(OutgoingAnswer outgoing) {
  const std::size_t piece = faults.segmentBytes;
  if (piece == 0 || outgoing.bytes.size() <= piece) {
    delayedAnswers.push_back(std::move(outgoing));
    return;
  }
  Log("fault", "segment-bytes " + std::to_string(piece) + ": " +
                   std::to_string(outgoing.bytes.size()) + " bytes in pieces " +
                   std::to_string(faults.segmentGap.count()) + " ms apart");
  const Bytes whole = std::move(outgoing.bytes);
  for (std::size_t at = 0; at < whole.size(); at += piece) {
    OutgoingAnswer part = outgoing;
    const std::size_t size = std::min(piece, whole.size() - at);
    part.bytes.assign(whole.begin() + static_cast<std::ptrdiff_t>(at),
                      whole.begin() + static_cast<std::ptrdiff_t>(at + size));
    part.frameLength = size;
    part.due = outgoing.due + faults.segmentGap * static_cast<std::int64_t>(at / piece);
    if (at != 0)
      part.values.reset();  // logged once, with the first piece
    part.closeMidFrame = outgoing.closeMidFrame && at + size >= whole.size();
    delayedAnswers.push_back(std::move(part));
  }
}

// Logs when requests stop or start being heard because of the line speed.
void Simulator::NoteLineSpeed(std::optional<std::uint32_t> lineBaud) {
  const bool mismatch = lineBaud && *lineBaud != faults.baud;
  const LineSpeedState state{lineBaud.value_or(0), faults.baud, mismatch};
  if (loggedLineSpeed && *loggedLineSpeed == state)
    return;
  const bool first = !loggedLineSpeed;
  loggedLineSpeed = state;
  if (!lineBaud) {
    Log("note", std::string("line speed unreadable, taken as matching: ") + std::strerror(errno));
  } else if (mismatch) {
    Log("info", "line at " + std::to_string(*lineBaud) + " bit/s, simulator at " +
                    std::to_string(faults.baud) + ": requests not heard");
  } else if (!first) {
    Log("info", "line at " + std::to_string(*lineBaud) + " bit/s: requests heard");
  }
}

void Simulator::SendDueAnswers(Clock::time_point now) {
  // In order of the requests: a shorter delay switched on later waits
  // behind a longer one already running.
  // Taken off the queue before it is sent: sending may close its
  // connection, which drops what is queued for it.
  while (!delayedAnswers.empty() && delayedAnswers.front().due <= now) {
    const OutgoingAnswer due = std::move(delayedAnswers.front());
    delayedAnswers.pop_front();
    SendAnswer(due);
  }
}

void Simulator::SendAnswer(const OutgoingAnswer& answer) {
  Connection* connection = nullptr;
  if (answer.to == kPtyOrigin) {
    if (!attached) {
      Log("note", "answer dropped: no one has the slave open");
      return;
    }
  } else if (connection = FindConnection(answer.to); connection == nullptr) {
    Log("note", "answer dropped: its connection is closed");
    return;
  }
  const std::span<const std::uint8_t> frame(answer.bytes.data(), answer.frameLength);
  Log("tx", HexBytes(frame));
  if (answer.values) {
    const std::string line =
        ValueLine(Clock::now(), std::chrono::system_clock::now(), *answer.values);
    if (write(valuesLog.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      Warn(std::string("values log: ") + std::strerror(errno));
  }
  if (answer.bytes.size() > answer.frameLength) {
    Log("fault", "chunk-bytes: " + std::to_string(answer.bytes.size() - answer.frameLength) +
                     " filler bytes after the answer");
  }
  if (connection == nullptr) {
    if (answer.closeMidFrame)
      Log("note", "close-mid-frame: the pty has no connection to close");
    Enqueue(answer.bytes);
    return;
  }
  Bytes bytes = answer.bytes;
  if (answer.closeMidFrame) {
    bytes.resize(bytes.size() / 2);
    connection->closeWhenWritten = true;
    Log("fault", "close-mid-frame: " + std::to_string(bytes.size()) + " bytes, then the close");
  }
  if (connection->output.size() + bytes.size() > kMaxQueuedOutput) {
    Log("note", std::to_string(bytes.size()) + " bytes dropped: output backlog full");
    return;
  }
  connection->output.insert(connection->output.end(), bytes.begin(), bytes.end());
  FlushConnection(*connection);
}

void Simulator::SendNoiseIfDue(Clock::time_point now) {
  if (faults.noisePeriod != scheduledNoisePeriod) {
    scheduledNoisePeriod = faults.noisePeriod;
    nextNoiseAt.reset();
    if (scheduledNoisePeriod.count() > 0)
      nextNoiseAt = now + scheduledNoisePeriod;
  }
  if (!nextNoiseAt || now < *nextNoiseAt)
    return;
  // No catching up after a stall: the next burst is one period from now.
  nextNoiseAt = std::max(*nextNoiseAt + scheduledNoisePeriod, now);
  // Noise on the pty while it is open (else only stale bytes for the next
  // open), and through the sockets that carry RTU frames.
  std::vector<Connection*> rtuConnections;
  for (Connection& connection : connections) {
    if (connection.fd.Valid() && connection.framing == RequestFraming::kRtu)
      rtuConnections.push_back(&connection);
  }
  if (!attached && rtuConnections.empty())
    return;
  std::uniform_int_distribution<int> length(kMinNoiseBurst, kMaxNoiseBurst);
  std::uniform_int_distribution<int> value(0, 0xFF);
  Bytes burst(static_cast<std::size_t>(length(lineNoise)));
  for (std::uint8_t& byte : burst)
    byte = static_cast<std::uint8_t>(value(lineNoise));
  Log("fault", "noise: " + HexBytes(burst));
  if (attached)
    Enqueue(burst);
  for (Connection* connection : rtuConnections) {
    connection->output.insert(connection->output.end(), burst.begin(), burst.end());
    FlushConnection(*connection);
  }
}

// Random blocks straight into the pty until it is full or this wake's
// share is written. Nothing is queued: what the pty does not take now is
// never made.
void Simulator::Flood() {
  std::array<std::uint8_t, kFloodBlock> block{};
  std::size_t written = 0;
  while (written < kMaxFloodPerWake) {
    for (std::size_t i = 0; i < block.size(); i += sizeof(std::uint32_t)) {
      const std::uint32_t word = lineNoise();
      std::memcpy(block.data() + i, &word, sizeof word);
    }
    const ssize_t n = write(master.Get(), block.data(), block.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;  // EAGAIN: full until the reader takes some
    written += static_cast<std::size_t>(n);
  }
  if (floodBytes == 0 && written > 0)
    Log("fault", "flood: random bytes on the line");
  floodBytes += written;
}

void Simulator::ReportFloodEnd() {
  if (floodBytes == 0 || Flooding())
    return;
  Log("fault", "flood: " + std::to_string(floodBytes) + " random bytes written");
  floodBytes = 0;
}

void Simulator::Enqueue(const Bytes& bytes) {
  if (output.size() + bytes.size() > kMaxQueuedOutput) {
    Log("note", std::to_string(bytes.size()) + " bytes dropped: output backlog full");
    return;
  }
  output.insert(output.end(), bytes.begin(), bytes.end());
  FlushOutput();
}

void Simulator::FlushOutput() {
  std::size_t written = 0;
  while (written < output.size()) {
    const ssize_t n = write(master.Get(), output.data() + written, output.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EAGAIN: wait for POLLOUT; EIO: dropped when the hangup shows
    }
  }
  output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(written));
}

void Simulator::MarkAttached() {
  if (attached)
    return;
  attached = true;
  Log("info", "slave opened");
}

void Simulator::MarkDetached(Clock::time_point now) {
  masterRetryAt = now + kHangupRetry;
  if (!attached)
    return;
  attached = false;
  Log("info", "slave closed");
  output.clear();
  ptyBurstLeft = 0;
  std::erase_if(delayedAnswers,
                [](const OutgoingAnswer& answer) { return answer.to == kPtyOrigin; });
  if (const Bytes dropped = framer.Reset(); !dropped.empty()) {
    Log("drop", HexBytes(dropped));
  }
  DiscardStaleSlaveInput();
}

// Bytes the panel did not read before it closed the port stay in the
// slave's input queue and would greet the next open as a stale chunk. Only
// a descriptor of the slave side can flush that queue.
void Simulator::DiscardStaleSlaveInput() const {
  UniqueFd slave(open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.Valid() || tcflush(slave.Get(), TCIFLUSH) != 0) {
    Log("note", std::string("stale input not flushed: ") + std::strerror(errno));
  }
}

int Simulator::PollTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> wake = framer.Deadline();
  const auto earliest = [&wake](std::optional<Clock::time_point> candidate) {
    if (candidate && (!wake || *candidate < *wake))
      wake = candidate;
  };
  if (!delayedAnswers.empty())
    earliest(delayedAnswers.front().due);
  earliest(nextNoiseAt);
  earliest(masterRetryAt);
  for (const Connection& connection : connections)
    earliest(connection.rtuFramer.Deadline());
  if (!wake)
    return -1;
  if (*wake <= now)
    return 0;
  // Rounded up, so poll() never wakes just before the deadline and spins.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
  return static_cast<int>(wait.count());
}

}  // namespace sim
