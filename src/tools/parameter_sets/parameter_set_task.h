// Backing up, comparing and restoring a parameter set through the running
// session: the same link, serial component and tables as the panel. The
// window and the command line both drive it; it reads and writes only by
// the poll's own rules.
//
// Every task reads one full poll cycle fresh: all three blocks asked for
// and decoded after the task began. A restore compares first, waits for the go-ahead,
// then writes the differing items one at a time, each once the one before
// it has been echoed, and reads one more fresh cycle back at the end.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "files/whole_file.h"
#include "link/link_events.h"
#include "session/panel_session.h"
#include "tools/parameter_sets/parameter_file.h"
#include "tools/parameter_sets/restore_plan.h"

namespace panel::tools {

using namespace std::chrono_literals;

// A fresh cycle normally takes three ticks (1.5 s). A controller that has
// answered nothing for link::kAnswerTimeout is taken as not answering...
using link::kAnswerTimeout;
// ...and one that answers but has not given a full cycle in this long, as
// not answering all of it. One lost answer costs the late-answer window
// (3 s) before its block is asked again, so a cycle with one loss still
// fits.
inline constexpr std::chrono::milliseconds kFreshCycleLimit = 15000ms;

enum class TaskKind : std::uint8_t { kBackup, kCompare, kRestore };

enum class TaskStage : std::uint8_t {
  kIdle,
  kReading,      // reading one fresh cycle
  kConfirming,   // a restore waits for Confirm()
  kWriting,      // a restore writes its items
  kReadingBack,  // a restore reads one fresh cycle back
};

// How a task ended.
enum class TaskOutcome : std::uint8_t {
  kVerified,      // everything read or written was verified; a compare found no difference
  kFileFault,     // the file cannot be read or written, or is no parameter set: nothing written
  kNotPolling,    // the port is closed, communication is off or the station is invalid
  kNoAnswer,      // no answer within kAnswerTimeout, or no full cycle within kFreshCycleLimit
  kStopped,       // a write was not echoed, was refused or did not go out
  kVerifyFailed,  // read back after the restore, an item does not hold the file's word
  kDifferences,   // a compare found items that differ
  kNotConfirmed,  // the restore was not confirmed: nothing written
  kCancelled,     // cancelled; a restore's items before it stay written
};

// Why a restore stopped at its item.
struct StopCause {
  link::LinkEventKind kind = link::LinkEventKind::kEchoGivenUp;  // or kWriteRefused, kEchoDiffers,
                                                                 // kNotSent, kWriteRequest
                                                                 // (port closed)
  std::uint8_t exceptionCode = 0;
  link::NotSentReason reason = link::NotSentReason::kNone;
  // kEchoDiffers: what the controller echoed.
  std::uint16_t echoedRegister = 0;
  std::uint16_t echoedValue = 0;
};

// What came instead of a fresh cycle, for kNoAnswer: the last answer the
// check refused (an exception reply, another station's answer...), and
// whether the line was lost meanwhile. Nothing of either: silence.
struct ReadTrouble {
  std::optional<link::AnswerCheck> refused;
  qsizetype refusedLength = 0;
  bool lineLost = false;
  QString lostWhere;
  bool Any() const { return refused.has_value() || lineLost; }
};
// The trouble in words ("the connection was lost (tcp://…)", "answers came
// that the check refused: …"); empty for none.
QString TroubleText(const ReadTrouble& trouble);

class ParameterSetTask : public QObject {
  Q_OBJECT

 public:
  // `session` must outlive the task.
  explicit ParameterSetTask(session::PanelSession& session, QObject* parent = nullptr);
  ~ParameterSetTask() override;

  // Each starts a task unless one is running (then it returns false). The
  // end is told by Finished, never before the call returns.
  bool Backup(const QString& path);
  bool Compare(const QString& path);
  bool Restore(const QString& path);
  // After ConfirmationNeeded: write the planned items, or nothing.
  void Confirm(bool write);
  // While reading: ends the task now. While writing: once the write on the
  // line has its outcome, no further item is written; what was written is
  // read back.
  void Cancel();

  bool Running() const { return stage != TaskStage::kIdle; }
  TaskKind Kind() const { return kind; }
  TaskStage Stage() const { return stage; }
  const QString& Path() const { return path; }
  const ParameterSet& File() const { return file; }
  const FileError& FileProblem() const { return fileError; }
  // How reading the file, or saving the backup, went; a failure names its
  // cause.
  const files::FileResult& FileAccess() const { return fileAccess; }
  const Comparison& Items() const { return comparison; }
  bool HasItems() const { return hasItems; }
  // The registers the restore writes, in order, and how many are written.
  const std::vector<std::uint8_t>& Plan() const { return plan; }
  std::size_t WritesDone() const { return writesDone; }
  // The planned items written (echoed), and those not written because the
  // restore stopped or was cancelled before them, in the order planned.
  QStringList WrittenItems() const;
  QStringList NotWrittenItems() const;
  // The item the restore stopped at, and why.
  std::optional<std::uint8_t> StoppedAt() const { return stoppedAt; }
  const StopCause& Cause() const { return cause; }
  // Why polling cannot run, for kNotPolling.
  link::NotSentReason NotPollingReason() const { return notPolling; }
  // How long the last fresh cycle took to read.
  std::chrono::milliseconds CycleTime() const { return cycleTime; }
  // kNoAnswer: true when nothing answered within kAnswerTimeout; false
  // when answers came but no full cycle within kFreshCycleLimit.
  bool Silent() const { return silent; }
  // kNoAnswer: what the line brought instead of the answers.
  const ReadTrouble& Trouble() const { return trouble; }
  // The read-back after the restore's writes got no full cycle in time:
  // what the controller holds now is unknown, and no item was judged.
  bool ReadBackUnanswered() const { return readBackUnanswered; }

 signals:
  void StageChanged(panel::tools::TaskStage stage);
  // Blocks read (of 3) while reading, items written (of the plan) while
  // writing.
  void Progress(int done, int total);
  void ItemsChanged();
  // A restore has compared and has items to write: answer with Confirm().
  void ConfirmationNeeded();
  // One item's write has its outcome: echoed, or the item the restore
  // stopped at.
  void ItemDone(std::uint8_t reg);
  void Finished(panel::tools::TaskOutcome outcome);

 private:
  bool Begin(TaskKind taskKind, const QString& filePath);
  bool LoadFile();
  void StartReading(TaskStage readingStage);
  void OnLineActivity(const session::LineRecord& record);
  void OnCycleRead();
  void OnCycleTimeout(bool silence);
  void SaveBackup();
  void WriteNext();
  void OnWriteOutcome();
  void StopWriting();
  void Finish(TaskOutcome outcome);
  void SetStage(TaskStage next);
  RegisterWords ControllerWords() const;

  session::PanelSession& session;
  QTimer answerTimer;
  QTimer cycleTimer;
  std::chrono::steady_clock::time_point cycleStartedAt;

  TaskKind kind = TaskKind::kCompare;
  TaskStage stage = TaskStage::kIdle;
  QString path;
  ParameterSet file;
  FileError fileError;
  files::FileResult fileAccess;
  Comparison comparison;
  bool hasItems = false;
  std::vector<std::uint8_t> plan;
  std::size_t writesDone = 0;
  std::optional<std::uint8_t> stoppedAt;
  StopCause cause;
  link::NotSentReason notPolling = link::NotSentReason::kNone;
  std::chrono::milliseconds cycleTime{0};
  bool cancelRequested = false;
  bool silent = false;
  bool readBackUnanswered = false;
  ReadTrouble trouble;

  // The blocks asked for, and decoded, since the fresh cycle began (bits 0
  // to 2).
  unsigned blocksAsked = 0;
  unsigned blocksRead = 0;
  // The write on the line and its outcome, once known.
  std::optional<std::uint8_t> awaitedRegister;
  std::uint16_t awaitedWord = 0;
  std::optional<StopCause> writeFailure;
  bool writeEchoed = false;
};

}  // namespace panel::tools
