/*
 * Runs a backup, a compare or a restore as a state machine driven by the session's signals and two
 * timers. Begin resets the results, claims the line and has one fresh cycle read; OnLineActivity
 * counts its blocks and queues OnCycleRead, which saves, judges or plans. A restore then waits in
 * kConfirming, and WriteNext and OnWriteOutcome take turns until the plan is done, an item fails
 * or a cancel is seen, after which a second cycle is read back. Finish is the one way back to
 * kIdle, and the results stay readable until the next Begin.
 */
#include "tools/parameter_sets/parameter_set_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <bit>

#include "comm/port_settings.h"
#include "comm/port_text.h"
#include "session/line_texts.h"
#include "files/whole_file.h"

namespace panel::tools {

namespace {

// One bit for each poll block: three blocks give (1 << 3) - 1 = 7, the value blocksRead has when
// the cycle is complete.
constexpr unsigned kAllBlocks = (1U << link::kPollBlocks.size()) - 1U;
constexpr int kBlockCount = static_cast<int>(link::kPollBlocks.size());

// Qt::ISODate writes an offset such as +08:00 for a time that carries one, which a plain local
// time does not; the conversion keeps the clock reading and adds the offset.
QString NowWithOffset() {
  const QDateTime now = QDateTime::currentDateTime();
  return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

}  // namespace

// A lost line is told before a refused answer: the trouble may hold both, and the loss explains
// why nothing more came.
QString TroubleText(const ReadTrouble& trouble) {
  if (trouble.lineLost) {
    // The lost port is known here by its text alone, so its kind is parsed from that; whatever is
    // not meant as serial gets the connection wording.
    const bool network =
        comm::ParsePortText(trouble.lostWhere).meant != comm::LineKind::kSerial;
    return network ? ParameterSetTask::tr("连接已断开（%1）").arg(trouble.lostWhere)
                   : ParameterSetTask::tr("串口设备已消失（%1）").arg(trouble.lostWhere);
  }
  if (trouble.refused) {
    return ParameterSetTask::tr("收到的应答未通过校验：%1")
        .arg(session::LineTexts::CheckText(*trouble.refused, trouble.refusedLength));
  }
  return {};
}

ParameterSetTask::ParameterSetTask(session::PanelSession& session, QObject* parent)
    : QObject(parent), session(session) {
  // Single shot, as one expiry ends the read. A coarse timer may be off by 5 percent, which on the
  // 15 s limit would be 750 ms.
  for (QTimer* timer : {&answerTimer, &cycleTimer}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  answerTimer.setInterval(kAnswerTimeout);
  cycleTimer.setInterval(kFreshCycleLimit);
  // The flag says which limit ran out and is kept in silent.
  connect(&answerTimer, &QTimer::timeout, this, [this] { OnCycleTimeout(true); });
  connect(&cycleTimer, &QTimer::timeout, this, [this] { OnCycleTimeout(false); });
  connect(&session, &session::PanelSession::LineActivity, this, &ParameterSetTask::OnLineActivity);
  // A lost port does not end the read by itself: it is noted, and the timeout that follows can
  // then name it as the cause.
  connect(&session, &session::PanelSession::PortLost, this, [this](const QString& where) {
    if (stage == TaskStage::kReading || stage == TaskStage::kReadingBack) {
      trouble.lineLost = true;
      trouble.lostWhere = where;
    }
  });
}

// Destroyed in mid-task, it emits no Finished but still has to give the line back, or the session
// would stay marked busy.
ParameterSetTask::~ParameterSetTask() {
  if (Running()) {
    session.SetLineBusy({});
  }
}

bool ParameterSetTask::Backup(const QString& filePath) {
  return Begin(TaskKind::kBackup, filePath);
}

bool ParameterSetTask::Compare(const QString& filePath) {
  return Begin(TaskKind::kCompare, filePath);
}

bool ParameterSetTask::Restore(const QString& filePath) {
  return Begin(TaskKind::kRestore, filePath);
}

// The stage leaves kIdle before this returns, so a second Begin is refused from then on. The block
// masks and trouble are left to StartReading, because a restore needs them emptied twice.
bool ParameterSetTask::Begin(TaskKind taskKind, const QString& filePath) {
  if (Running()) {
    return false;
  }
  kind = taskKind;
  path = filePath;
  file = {};
  fileError = {};
  fileAccess = {};
  comparison = {};
  hasItems = false;
  plan.clear();
  writesDone = 0;
  stoppedAt.reset();
  cause = {};
  notPolling = link::NotSentReason::kNone;
  cycleTime = {};
  cancelRequested = false;
  silent = false;
  readBackUnanswered = false;
  awaitedRegister.reset();
  // The line is the task's until it ends: no search may take it meanwhile.
  session.SetLineBusy(tr("参数备份、比较或恢复正在进行，结束后再查找"));
  SetStage(TaskStage::kReading);
  emit ItemsChanged();
  // The first step runs from the event loop, so Finished never comes
  // before the caller has connected to it.
  QTimer::singleShot(0, this, [this] {
    if (stage != TaskStage::kReading) {
      return;  // cancelled meanwhile
    }
    if (kind != TaskKind::kBackup && !LoadFile()) {
      Finish(TaskOutcome::kFileFault);
      return;
    }
    // A target the backup may not replace is refused before any reading.
    if (kind == TaskKind::kBackup) {
      fileAccess = files::CheckWriteTarget(path);
      if (!fileAccess.Ok()) {
        Finish(TaskOutcome::kFileFault);
        return;
      }
    }
    // The first reason that applies is kept: with the port closed, communication and station are
    // not looked at.
    if (!session.PortIsOpen()) {
      notPolling = link::NotSentReason::kPortClosed;
    } else if (!session.CommunicationOn()) {
      notPolling = link::NotSentReason::kCommunicationOff;
    } else if (!session.Station()) {
      notPolling = link::NotSentReason::kStationInvalid;
    }
    if (notPolling != link::NotSentReason::kNone) {
      Finish(TaskOutcome::kNotPolling);
      return;
    }
    StartReading(TaskStage::kReading);
  });
  return true;
}

// A failure leaves its explanation in one of two places: fileError when the content is at fault,
// fileAccess when the file could not be read. The file member is replaced on success alone.
bool ParameterSetTask::LoadFile() {
  QByteArray bytes;
  const files::FileResult read = files::ReadWhole(path, kParameterFileLimit, &bytes);
  if (read.failure == files::FileResult::Failure::kTooLarge) {
    fileError.fault = FileFault::kTooLarge;  // no parameter file: said as the parser says it
    return false;
  }
  if (!read.Ok()) {
    fileAccess = read;
    return false;
  }
  ParseResult parsed = ParseParameterFile(bytes);
  if (const FileError* error = std::get_if<FileError>(&parsed)) {
    fileError = *error;
    return false;
  }
  file = std::get<ParameterSet>(std::move(parsed));
  return true;
}

// Serves the first read and the read-back alike. The masks are emptied and the start time is taken
// before the stage changes, so nothing from before this moment counts toward the new cycle.
void ParameterSetTask::StartReading(TaskStage readingStage) {
  blocksRead = 0;
  blocksAsked = 0;
  trouble = {};
  cycleStartedAt = session.Now().steady;
  // Each counted answer restarts answerTimer but not cycleTimer: a controller that keeps answering
  // one block still runs into the longer limit.
  answerTimer.start();
  cycleTimer.start();
  SetStage(readingStage);
  emit Progress(0, kBlockCount);
}

// Sorts the line's events by stage: a read request marks its block as asked, an answer marks it as
// read, a refused answer is remembered, and the rest can matter only to the write being waited
// for. The next step is queued, not started from here.
void ParameterSetTask::OnLineActivity(const session::LineRecord& record) {
  const link::LinkEvent& event = record.event;
  const bool reading = stage == TaskStage::kReading || stage == TaskStage::kReadingBack;
  if (reading && event.kind == link::LinkEventKind::kReadRequest && event.portTookFrame &&
      record.at.steady >= cycleStartedAt && event.block < link::kPollBlocks.size()) {
    // Only the answer to a request sent since the cycle began is fresh: an
    // answer on its way (or held before it is taken) when the cycle began
    // may be older than what the task must read.
    blocksAsked |= 1U << event.block;
    return;
  }
  // With blocks 0 and 2 answered, blocksRead is 5 and Progress tells 2 of 3. A repeated answer
  // sets the same bit again, and once all bits are set further answers are passed over, so
  // OnCycleRead is queued once for a cycle.
  if (reading && event.kind == link::LinkEventKind::kAnswer && blocksRead != kAllBlocks &&
      event.block < link::kPollBlocks.size() && (blocksAsked & (1U << event.block)) != 0) {
    blocksRead |= 1U << event.block;
    answerTimer.start();  // the controller answers
    emit Progress(std::popcount(blocksRead), kBlockCount);
    if (blocksRead == kAllBlocks) {
      answerTimer.stop();
      cycleTimer.stop();
      // Not from inside the link's handling of the chunk: the next step may
      // write, or wait for the operator.
      QMetaObject::invokeMethod(this, &ParameterSetTask::OnCycleRead, Qt::QueuedConnection);
    }
    return;
  }
  // Neither timer is touched: a controller that sends nothing but refused answers still ends as
  // silent, with the last of them kept for the message.
  if (reading && event.kind == link::LinkEventKind::kCheckFailed &&
      record.at.steady >= cycleStartedAt) {
    trouble.refused = event.check;
    trouble.refusedLength = record.bytes.size();
    return;
  }
  // Register and word must both match, so the outcome of a different write on the same session is
  // not taken for this one.
  if (stage != TaskStage::kWriting || !awaitedRegister || !event.write ||
      event.reg != *awaitedRegister || event.value != awaitedWord) {
    return;
  }
  switch (event.kind) {
    case link::LinkEventKind::kEcho:
      writeEchoed = true;
      break;
    case link::LinkEventKind::kWriteRefused:
      writeFailure = StopCause{.kind = event.kind, .exceptionCode = event.check.exceptionCode};
      break;
    case link::LinkEventKind::kEchoGivenUp:
      writeFailure = StopCause{.kind = event.kind};
      break;
    case link::LinkEventKind::kEchoDiffers:
      writeFailure = StopCause{.kind = event.kind,
                               .echoedRegister = event.check.echoedRegister,
                               .echoedValue = event.check.echoedValue};
      break;
    case link::LinkEventKind::kNotSent:
      writeFailure = StopCause{.kind = event.kind, .reason = event.reason};
      break;
    case link::LinkEventKind::kWriteRequest:
      if (event.portTookFrame) {
        return;  // on the line; its outcome comes later
      }
      writeFailure = StopCause{.kind = event.kind, .reason = link::NotSentReason::kPortClosed};
      break;
    default:
      return;  // not an outcome (a chunk that is not the echo, say)
  }
  // Cleared at once, so a second event about the same write is not taken for another outcome.
  // Queuing lets WriteRegister return first when it tells the outcome from inside, and keeps a
  // long plan from nesting call in call.
  awaitedRegister.reset();
  QMetaObject::invokeMethod(this, &ParameterSetTask::OnWriteOutcome, Qt::QueuedConnection);
}

RegisterWords ParameterSetTask::ControllerWords() const {
  return session.Link().Image().registers;
}

// The call was queued, so a cancel may have ended the task in between; the stage check drops it
// then.
void ParameterSetTask::OnCycleRead() {
  if (stage != TaskStage::kReading && stage != TaskStage::kReadingBack) {
    return;
  }
  cycleTime =
      std::chrono::duration_cast<std::chrono::milliseconds>(session.Now().steady - cycleStartedAt);
  const RegisterWords words = ControllerWords();
  if (stage == TaskStage::kReadingBack) {
    // Each row is judged from its state so far, the file's word and the word just read; after that
    // it shows the new word instead of the one from before the writes.
    for (ItemRow& row : comparison.rows) {
      row.state = AfterReadBack(row.state, row.fileWord, words[row.reg]);
      row.controllerWord = words[row.reg];
    }
    // DP is the low byte of its register: a word of 0x0102 gives 2.
    comparison.controllerDp = static_cast<std::uint8_t>(words[link::kDpRegister] & 0xFFU);
    emit ItemsChanged();
    // The order of the tests is the ranking: a stopped or cancelled restore keeps that outcome
    // even if items also read back wrong.
    if (stoppedAt) {
      Finish(TaskOutcome::kStopped);
    } else if (cancelRequested) {
      Finish(TaskOutcome::kCancelled);
    } else if (!ItemsIn(comparison, ItemState::kDifferent).isEmpty()) {
      Finish(TaskOutcome::kVerifyFailed);
    } else {
      Finish(TaskOutcome::kVerified);
    }
    return;
  }
  // The file of a backup gets the very words just read, so the comparison below sets them against
  // themselves and serves to fill the rows.
  if (kind == TaskKind::kBackup) {
    file.header.program =
        QStringLiteral("%1 %2")
            .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
            .trimmed();
    file.header.saved = NowWithOffset();
    const auto station = session.Station();
    file.header.station = station ? QString::number(*station) : QString();
    file.header.port = comm::DescribePort(session.PortSettings());
    file.words = words;
  }
  comparison = tools::Compare(file, words);
  hasItems = true;
  emit ItemsChanged();
  switch (kind) {
    case TaskKind::kBackup:
      SaveBackup();
      return;
    case TaskKind::kCompare:
      // kDiffers is a difference found before any writing; kDifferent, tested after a read-back,
      // is one found afterwards.
      Finish(ItemsIn(comparison, ItemState::kDiffers).isEmpty() ? TaskOutcome::kVerified
                                                                : TaskOutcome::kDifferences);
      return;
    case TaskKind::kRestore:
      break;
  }
  plan = RestoreOrder(comparison);
  if (plan.empty()) {
    // Nothing differs: the cycle just read is the verification.
    for (ItemRow& row : comparison.rows) {
      row.state = AfterReadBack(row.state, row.fileWord, row.controllerWord);
    }
    emit ItemsChanged();
    Finish(TaskOutcome::kVerified);
    return;
  }
  // The stage comes first: a directly connected receiver may call Confirm from inside the signal,
  // and Confirm ignores an answer in any other stage.
  SetStage(TaskStage::kConfirming);
  emit ConfirmationNeeded();
}

// A restore already stopped or cancelled keeps that outcome when its read-back fails, and
// readBackUnanswered tells the rest. The rows stay unjudged: an echoed item remains kWritten.
void ParameterSetTask::OnCycleTimeout(bool silence) {
  answerTimer.stop();
  cycleTimer.stop();
  silent = silence;
  readBackUnanswered = stage == TaskStage::kReadingBack;
  if (stage == TaskStage::kReadingBack && stoppedAt) {
    Finish(TaskOutcome::kStopped);
  } else if (stage == TaskStage::kReadingBack && cancelRequested) {
    Finish(TaskOutcome::kCancelled);
  } else if (stage == TaskStage::kReading || stage == TaskStage::kReadingBack) {
    Finish(TaskOutcome::kNoAnswer);
  }
}

void ParameterSetTask::SaveBackup() {
  // The text must give back every word before it is written at all. (The
  // header is for people; a port name with a line break in it is written
  // on one line.)
  const QByteArray text = FormatParameterFile(file);
  const ParseResult parsed = ParseParameterFile(text);
  const ParameterSet* reread = std::get_if<ParameterSet>(&parsed);
  if (reread == nullptr || reread->words != file.words) {
    if (const FileError* error = std::get_if<FileError>(&parsed)) {
      fileError = *error;
    }
    Finish(TaskOutcome::kFileFault);
    return;
  }
  // Written beside the target, synced, read back and only then renamed over
  // it: a failed backup leaves the last good one as it was.
  fileAccess = files::SaveWhole(path, text);
  Finish(fileAccess.Ok() ? TaskOutcome::kVerified : TaskOutcome::kFileFault);
}

// An answer that comes after Cancel has ended the confirmation falls out here and writes nothing.
void ParameterSetTask::Confirm(bool write) {
  if (stage != TaskStage::kConfirming) {
    return;
  }
  if (!write) {
    Finish(TaskOutcome::kNotConfirmed);
    return;
  }
  SetStage(TaskStage::kWriting);
  emit Progress(0, static_cast<int>(plan.size()));
  WriteNext();
}

// writesDone is both the count of echoed items and the index of the next one: with a plan of
// three, 0 to 2 pick an item and 3 starts the read-back. The cancel is looked at first, so no
// further item goes out once it is set.
void ParameterSetTask::WriteNext() {
  if (stage != TaskStage::kWriting) {
    return;
  }
  if (cancelRequested) {
    StopWriting();
    return;
  }
  if (writesDone >= plan.size()) {
    StartReading(TaskStage::kReadingBack);
    return;
  }
  const std::uint8_t reg = plan[writesDone];
  // Set up before the write, since an outcome told inside WriteRegister is matched against these;
  // clearing the result after the call would lose it.
  awaitedRegister = reg;
  awaitedWord = file.words[reg];
  writeFailure.reset();
  writeEchoed = false;
  // Its outcome may be told before this returns (not sent), or later.
  session.WriteRegister(reg, awaitedWord);
}

void ParameterSetTask::OnWriteOutcome() {
  if (stage != TaskStage::kWriting || writesDone >= plan.size()) {
    return;
  }
  // The plan is indexed by write order, the rows by register number.
  const std::uint8_t reg = plan[writesDone];
  ItemRow& row = comparison.rows[reg];
  if (writeEchoed) {
    row.state = ItemState::kWritten;
    ++writesDone;
    emit ItemDone(reg);
    emit Progress(static_cast<int>(writesDone), static_cast<int>(plan.size()));
    emit ItemsChanged();
    WriteNext();
    return;
  }
  // writesDone stays as it is, so the failed item does not count as written; stoppedAt is what
  // makes the read-back end as kStopped.
  stoppedAt = reg;
  cause = writeFailure.value_or(StopCause{});
  // A write given up for want of its echo was on the line: the controller
  // may have taken it.
  row.state = cause.kind == link::LinkEventKind::kEchoGivenUp ? ItemState::kSentNoEcho
                                                               : ItemState::kStoppedAt;
  emit ItemDone(reg);
  StopWriting();
}

// Rows still at kDiffers are those no write reached: echoed items are kWritten by now, and the
// failed one has its own state. The read-back follows even if nothing was written.
void ParameterSetTask::StopWriting() {
  for (ItemRow& row : comparison.rows) {
    if (row.state == ItemState::kDiffers) {
      row.state = ItemState::kNotWritten;
    }
  }
  emit ItemsChanged();
  StartReading(TaskStage::kReadingBack);
}

// A write on the line cannot be taken back, so during writing this sets a flag that WriteNext acts
// on after the outcome. A read-back changes nothing and can be dropped at once; an earlier stop
// still decides how it ends.
void ParameterSetTask::Cancel() {
  switch (stage) {
    case TaskStage::kIdle:
      return;
    case TaskStage::kReading:
      Finish(TaskOutcome::kCancelled);
      return;
    case TaskStage::kConfirming:
      Finish(TaskOutcome::kNotConfirmed);
      return;
    case TaskStage::kWriting:
      cancelRequested = true;  // the write on the line ends first
      return;
    case TaskStage::kReadingBack:
      cancelRequested = true;
      Finish(stoppedAt ? TaskOutcome::kStopped : TaskOutcome::kCancelled);
      return;
  }
}

// Writes follow the plan and end at the first failure, so the written items are its first
// writesDone entries: if the third of five fails, these are the first two, and NotWrittenItems
// gives the last two.
QStringList ParameterSetTask::WrittenItems() const {
  QStringList names;
  for (std::size_t i = 0; i < writesDone && i < plan.size(); ++i) {
    names << ItemName(plan[i]);
  }
  return names;
}

QStringList ParameterSetTask::NotWrittenItems() const {
  QStringList names;
  for (const std::uint8_t reg : plan) {
    if (comparison.rows[reg].state == ItemState::kNotWritten) {
      names << ItemName(reg);
    }
  }
  return names;
}

// The line is free and the stage is kIdle before Finished goes out, so a receiver finds Running()
// false and may start another task from its slot.
void ParameterSetTask::Finish(TaskOutcome outcome) {
  session.SetLineBusy({});
  answerTimer.stop();
  cycleTimer.stop();
  awaitedRegister.reset();
  SetStage(TaskStage::kIdle);
  emit Finished(outcome);
}

// The signal follows the assignment, so a slot that asks Stage() gets the new value. For kIdle it
// comes before Finished, when the receiver does not know the outcome yet.
void ParameterSetTask::SetStage(TaskStage next) {
  if (stage != next) {
    stage = next;
    emit StageChanged(stage);
  }
}

}  // namespace panel::tools
