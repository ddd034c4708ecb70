// The simulator's I/O: the pseudo-terminal, the TCP listeners and their
// connections, the optional symlink and control FIFO, the termination
// signals and the poll() loop that feeds requests to the controller model
// and writes the answers where the requests came from.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "controller_model.h"
#include "fault_modes.h"
#include "mbap_framing.h"
#include "reply_engine.h"
#include "rtu_framing.h"
#include "sim_options.h"
#include "unique_fd.h"
#include "value_log.h"

namespace sim {

// A path this process created; removed at exit only while it still is the
// one created (a successor may have replaced it meanwhile).
class OwnedPath {
 public:
  OwnedPath() = default;
  OwnedPath(std::string path, std::string linkTarget, bool isLink);
  ~OwnedPath();
  OwnedPath(OwnedPath&& other) noexcept;
  OwnedPath& operator=(OwnedPath&& other) noexcept;
  OwnedPath(const OwnedPath&) = delete;
  OwnedPath& operator=(const OwnedPath&) = delete;

 private:
  void Remove();

  std::string path;
  std::string linkTarget;  // for a symlink: what it must still point to
  bool isLink = false;
  dev_t device = 0;  // for a FIFO: the inode it must still be
  ino_t inode = 0;
};

class Simulator {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP (they are taken from a signalfd) and
  // ignores SIGPIPE, then
  // creates the pty, the link and the control FIFO. Throws
  // std::runtime_error when any of them fails.
  explicit Simulator(const Options& startOptions);

  const std::string& SlavePath() const { return slavePath; }
  // The port texts of the TCP listeners, as a panel opens them
  // ("tcp://127.0.0.1:5020"), in the order of the options.
  std::vector<std::string> Addresses() const;

  // Serves requests until a termination signal arrives.
  void Run();

 private:
  struct Pty {
    UniqueFd master;
    std::string slavePath;
  };
  static Pty OpenPty(std::uint32_t baud);
  Simulator(const Options& startOptions, Pty pty);

  // Where a request came from and its answer goes: the pty, or a TCP
  // connection by its number.
  using Origin = std::uint64_t;
  static constexpr Origin kPtyOrigin = 0;

  struct OutgoingAnswer {
    Clock::time_point due;
    Bytes bytes;
    std::size_t frameLength;              // the rest is filler
    std::optional<CarriedValues> values;  // for the values log
    Origin to = kPtyOrigin;
    bool closeMidFrame = false;  // a connection closes halfway through it
  };
  void QueueInPieces(OutgoingAnswer outgoing);

  // A socket listening on 127.0.0.1 (made by libmodbus), for one framing.
  struct Listener {
    RequestFraming framing;
    UniqueFd fd;
    std::uint16_t port;
  };
  // One accepted TCP connection.
  struct Connection {
    Origin id;
    RequestFraming framing;
    UniqueFd fd;
    RequestFramer rtuFramer;
    MbapFramer mbapFramer;
    Bytes output;
    std::uint64_t burstLeft = 0;  // random bytes still to send
    bool closeWhenWritten = false;
    // Modbus TCP: the last request's transaction identifier, which the
    // next must follow.
    std::optional<std::uint16_t> lastTransaction;
  };
  // What a Modbus TCP master got wrong in a request's header, for the log.
  void CheckMasterHeader(Connection& connection, const Request& request);

  void Log(std::string_view kind, std::string_view text) const;
  void HandleControlInput();
  void HandleControlLine(std::string_view line);
  void ReadMaster(Clock::time_point now);
  void HandleRequest(const Request& request, Clock::time_point now, Origin from);
  static Listener Listen(RequestFraming framing, std::uint16_t port);
  void Accept(const Listener& listener);
  void ReadConnection(Connection& connection, Clock::time_point now);
  void FlushConnection(Connection& connection);
  void WriteBurst(int fd, std::uint64_t& left, std::string_view where);
  void CloseConnection(Origin id, std::string_view why);
  Connection* FindConnection(Origin id);
  void CarryOutActions();
  void SendAnswer(const OutgoingAnswer& answer);
  void NoteLineSpeed(std::optional<std::uint32_t> lineBaud);
  void SendDueAnswers(Clock::time_point now);
  void SendNoiseIfDue(Clock::time_point now);
  void Enqueue(const Bytes& bytes);
  void FlushOutput();
  bool Flooding() const { return faults.flood && attached; }
  void Flood();
  void ReportFloodEnd();
  void MarkAttached();
  void MarkDetached(Clock::time_point now);
  void DiscardStaleSlaveInput() const;
  int PollTimeoutMs(Clock::time_point now) const;

  Options options;
  UniqueFd signals;
  UniqueFd master;
  std::string slavePath;
  OwnedPath link;
  OwnedPath fifo;
  UniqueFd controlRead;
  UniqueFd controlKeepOpen;  // our own writer: no POLLHUP between clients
  std::string controlLine;
  UniqueFd valuesLog;

  ControllerModel model;
  FaultSettings faults;
  RequestFramer framer;
  ReplyEngine replyEngine;
  ReplyEngine mbapReplies{RequestFraming::kMbap};
  std::vector<Listener> listeners;
  std::vector<Connection> connections;
  Origin lastConnection = kPtyOrigin;
  std::uint64_t ptyBurstLeft = 0;

  bool attached = false;  // someone has the slave side open
  std::optional<Clock::time_point> masterRetryAt;
  std::deque<OutgoingAnswer> delayedAnswers;
  Bytes output;  // bytes waiting for room in the pty
  std::optional<Clock::time_point> nextNoiseAt;
  std::chrono::milliseconds scheduledNoisePeriod{0};
  std::mt19937 lineNoise;
  std::uint64_t floodBytes = 0;  // written since the flood began

  // What was last logged about the line speed, to log only changes.
  struct LineSpeedState {
    std::uint32_t line;
    std::uint32_t own;
    bool mismatch;
    bool operator==(const LineSpeedState&) const = default;
  };
  std::optional<LineSpeedState> loggedLineSpeed;
};

}  // namespace sim
