// The simulator's I/O: the pseudo-terminal, the optional symlink and control
// FIFO, the termination signals and the poll() loop that feeds requests to
// the controller model and writes the answers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <random>
#include <string>

#include "controller_model.h"
#include "fault_modes.h"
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

  // Serves requests until a termination signal arrives.
  void Run();

 private:
  struct Pty {
    UniqueFd master;
    std::string slavePath;
  };
  static Pty OpenPty(std::uint32_t baud);
  Simulator(const Options& startOptions, Pty pty);

  struct OutgoingAnswer {
    Clock::time_point due;
    Bytes bytes;
    std::size_t frameLength;              // the rest is filler
    std::optional<CarriedValues> values;  // for the values log
  };

  void Log(std::string_view kind, std::string_view text) const;
  void HandleControlInput();
  void HandleControlLine(std::string_view line);
  void ReadMaster(Clock::time_point now);
  void HandleRequest(const Request& request, Clock::time_point now);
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
