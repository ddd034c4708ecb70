// Backup, compare and restore from the command line, for scripted
// commissioning and machines without a desktop: the same session, serial
// component and tables as the window, on a view without widgets. Needs
// only a QCoreApplication.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "comm/port_settings.h"
#include "tools/parameter_sets/parameter_set_task.h"

namespace panel::tools {

enum class SetCommand : std::uint8_t { kBackup, kCompare, kRestore };

struct CommandRequest {
  SetCommand command = SetCommand::kCompare;
  QString file;
  comm::PortSettings port;
  QString station;         // the station box's text
  bool assumeYes = false;  // restore without asking
};

// What the command prints and reads: a line for the user, the one-line
// reason of a failure, and the answer to the question before a restore
// (none at the end of the input).
struct CommandIo {
  std::function<void(const QString&)> out;
  std::function<void(const QString&)> err;
  std::function<std::optional<QString>()> readLine;
};

// Exit statuses. 1 is the command line parser's, for a bad command line.
inline constexpr int kExitVerified = 0;
inline constexpr int kExitBadCommandLine = 1;
inline constexpr int kExitFile = 2;
inline constexpr int kExitPortNotOpened = 3;
inline constexpr int kExitNoAnswer = 4;
inline constexpr int kExitRestoreStopped = 5;
inline constexpr int kExitVerifyFailed = 6;
inline constexpr int kExitDifferences = 7;
inline constexpr int kExitNotConfirmed = 8;

struct ExitStatus {
  int code;
  std::string_view meaning;
};
inline constexpr std::array<ExitStatus, 9> kExitStatuses{{
    {kExitVerified, "everything read or written was verified (compare: no difference)"},
    {kExitBadCommandLine, "bad command line"},
    {kExitFile, "the file cannot be read or written, or is no valid parameter set"},
    {kExitPortNotOpened, "the port cannot be opened"},
    {kExitNoAnswer, "no answer within 5 s, or no full poll cycle within 15 s"},
    {kExitRestoreStopped, "restore stopped at an item (no echo, exception reply, not sent)"},
    {kExitVerifyFailed, "verification failed: an item read back differs from the file"},
    {kExitDifferences, "compare: the controller differs from the file"},
    {kExitNotConfirmed, "restore not confirmed: nothing written"},
}};

// The exit status a task outcome gives.
int ExitCodeFor(TaskOutcome outcome);

// Opens the port, polls, runs the command and returns its exit status.
int RunParameterSetCommand(const CommandRequest& request, const CommandIo& io);

}  // namespace panel::tools
