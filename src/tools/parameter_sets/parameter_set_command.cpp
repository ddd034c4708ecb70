/*
 * Runs a backup, comparison or restore of a parameter set from the command line and turns its
 * outcome into an exit code. Run opens the port, waits for the result, switches polling on and
 * hands the work to a ParameterSetTask. From then on the task's signals drive everything inside an
 * event loop: the handlers read the task's current state, print it and, for a restore, answer its
 * question. OnFinished prints the summary, fixes the exit code and ends the loop. Progress and
 * results go to io.out, the reason for any outcome but a verified one to io.err.
 */
#include "tools/parameter_sets/parameter_set_command.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include "session/line_texts.h"
#include "session/panel_session.h"

namespace panel::tools {

namespace {

// The command's words: Chinese as written, English from the translation,
// whichever the command line asked for.
class Texts {
  Q_DECLARE_TR_FUNCTIONS(ParameterSetCommand)
};

// Column widths of the table of differences. Its heading is a translated text spaced by hand, so a
// change here needs one there and in the translation.
constexpr int kItemWidth = 7;
constexpr int kRegisterWidth = 3;
constexpr int kValueWidth = 18;

// Dividing as double keeps the fraction: 1500 ms gives "1.5". QString::number writes a point
// whatever the locale.
QString Seconds(std::chrono::milliseconds time) {
  return QString::number(static_cast<double>(time.count()) / 1000.0, 'f', 1);
}

QString NotSentText(link::NotSentReason reason) {
  switch (reason) {
    case link::NotSentReason::kCommunicationOff:
      return Texts::tr("通讯未开启");
    case link::NotSentReason::kPortClosed:
      return Texts::tr("串口处于关闭状态");
    case link::NotSentReason::kStationInvalid:
      return Texts::tr("站号不在 1 到 247 之间");
    case link::NotSentReason::kQueueFull:
      return Texts::tr("等待发送的写入过多");
    case link::NotSentReason::kLineReset:
      return Texts::tr("串口已关闭");
    case link::NotSentReason::kExpired:
      return Texts::tr("等待线路的时间过长");
    // Leaves the switch for the general text below. With no default, a compiler can warn when a
    // reason is added and not handled here.
    case link::NotSentReason::kNone:
      break;
  }
  return Texts::tr("未发送");
}

QString CauseText(const StopCause& cause) {
  switch (cause.kind) {
    case link::LinkEventKind::kEchoGivenUp:
      return Texts::tr("%1 秒内没有回显").arg(Seconds(link::kResponseTimeout));
    case link::LinkEventKind::kWriteRefused:
      // Two hexadecimal digits with a leading zero: code 2 reads "02".
      return Texts::tr("被拒绝，Modbus 异常 %1（%2）")
          .arg(cause.exceptionCode, 2, 16, QLatin1Char('0'))
          .arg(session::LineTexts::ExceptionName(cause.exceptionCode));
    case link::LinkEventKind::kEchoDiffers:
      // The echoed word is shown as a signed number, so 0xFFFF reads -1.
      return Texts::tr("回显与所写的不同：控制器回显寄存器 %1 = %2")
          .arg(cause.echoedRegister)
          .arg(static_cast<std::int16_t>(cause.echoedValue));
    // Any other kind is reported as a write that did not go out, and `reason` says why.
    default:
      return Texts::tr("未发送：%1").arg(NotSentText(cause.reason));
  }
}

// Where the write the restore stopped at stands, when it went out without
// an echo; empty for any other item.
QString NoEchoText(ItemState state) {
  switch (state) {
    case ItemState::kSentNoEcho:
      return Texts::tr("已发出，无回显：未知");
    case ItemState::kSentNoEchoHolds:
      return Texts::tr("已发出，无回显；回读：与文件一致");
    case ItemState::kSentNoEchoDiffers:
      return Texts::tr("已发出，无回显；回读：与文件不同");
    // Callers test for this empty text to leave the whole clause out.
    default:
      return {};
  }
}

QString ReadBackUnansweredText() {
  return Texts::tr("回读：无应答；控制器的值未知");
}

QString ListText(const QStringList& items) {
  // An empty list gets a word of its own, so that the sentence around it does not end in a bare
  // colon.
  return items.isEmpty() ? Texts::tr("无") : items.join(QStringLiteral(", "));
}

// "100.0 (0x03E8)"
QString ValueText(std::uint8_t reg, std::uint16_t word, std::uint8_t dp) {
  return QStringLiteral("%1 (%2)").arg(ShownText(reg, word, dp), WordText(word));
}

// Keeps references to the request and the io functions, so both must outlive the run.
class CommandRun {
 public:
  CommandRun(const CommandRequest& request, const CommandIo& io) : request(request), io(io) {}
  int Run();

 private:
  void OnProgress(int done);
  void OnConfirmationNeeded();
  void OnItemDone(std::uint8_t reg);
  void OnFinished(TaskOutcome outcome);
  void PrintDifferences();
  void PrintFileHeader();
  QString Reason(TaskOutcome outcome) const;

  const CommandRequest& request;
  const CommandIo& io;
  // Points at a local of Run and is valid only while the task runs; the handlers use it without a
  // check.
  ParameterSetTask* task = nullptr;
  // Also the context object of the task's connections, which end with it.
  QEventLoop loop;
  int exitCode = kExitVerified;
};

int CommandRun::Run() {
  session::PanelSession session;
  session.SetPortSettings(request.port);
  session.SetStation(request.station.toStdString());
  const auto station = session.Station();
  // When the station text gives no valid number, the text as typed is printed instead.
  io.out(Texts::tr("串口 %1，站 %2。")
             .arg(comm::DescribePort(request.port))
             .arg(station ? QString::number(*station) : request.station));
  comm::OpenResult opened;
  QEventLoop opening;
  // Connected before OpenPort so that the result cannot be missed. The result has to arrive while
  // `opening` runs, because a quit() before exec() has no effect.
  QObject::connect(&session, &session::PanelSession::PortOpened, &opening,
                   [&](const comm::OpenResult& result) {
                     opened = result;
                     opening.quit();
                   });
  session.OpenPort();
  opening.exec();
  if (!opened.Ok()) {
    io.err(Texts::tr("串口打不开：%1").arg(comm::OpenFailureText(opened)));
    return kExitPortNotOpened;
  }
  session.SetCommunicationOn(true);
  session.Start();

  // Declared after the session it works on, and so destroyed before it.
  ParameterSetTask parameterTask(session);
  task = &parameterTask;
  QObject::connect(task, &ParameterSetTask::Progress, &loop,
                   [this](int done, int) { OnProgress(done); });
  QObject::connect(task, &ParameterSetTask::ConfirmationNeeded, &loop,
                   [this] { OnConfirmationNeeded(); });
  QObject::connect(task, &ParameterSetTask::ItemDone, &loop,
                   [this](std::uint8_t reg) { OnItemDone(reg); });
  QObject::connect(task, &ParameterSetTask::Finished, &loop,
                   [this](TaskOutcome outcome) { OnFinished(outcome); });
  // The connections above must be in place first. As with the port, Finished has to come once
  // `loop` is running, or nothing would end it.
  switch (request.command) {
    case SetCommand::kBackup:
      task->Backup(request.file);
      break;
    case SetCommand::kCompare:
      task->Compare(request.file);
      break;
    case SetCommand::kRestore:
      task->Restore(request.file);
      break;
  }
  loop.exec();
  task = nullptr;
  session.SetCommunicationOn(false);
  session.ClosePort();
  return exitCode;
}

// Only the count 0 prints something, so each polling cycle gives one line instead of one per
// answer. The stage tells the first reading from the reading back after a restore.
void CommandRun::OnProgress(int done) {
  // The start of a fresh cycle: the file, if any, has been read, and the
  // port polls.
  if (done != 0) {
    return;
  }
  if (task->Stage() == TaskStage::kReading) {
    io.out(Texts::tr("正在读取一个完整的轮询周期..."));
  } else if (task->Stage() == TaskStage::kReadingBack) {
    io.out(Texts::tr("全部回读：读取一个完整的轮询周期..."));
  }
}

void CommandRun::PrintFileHeader() {
  const ParameterFileHeader& header = task->File().header;
  io.out(Texts::tr("文件 %1：格式 %2，%3 由 %4 保存，站 %5，串口 %6；DP %7。")
             .arg(task->Path())
             .arg(header.format)
             .arg(header.saved, header.program, header.station, header.port)
             .arg(task->File().Dp()));
}

// Lists the rows that differ and closes with the totals. It relies on the comparison being filled,
// so it is called only once the task has items.
void CommandRun::PrintDifferences() {
  const Comparison& items = task->Items();
  int differing = 0;
  int restorable = 0;
  for (const ItemRow& row : items.rows) {
    // Counted before the `continue`, so rows that agree are part of the total as well.
    restorable += Restorable(row.reg) ? 1 : 0;
    if (row.state != ItemState::kDiffers) {
      continue;
    }
    // The heading comes with the first difference and is left out when there is none; the same
    // expression does the counting.
    if (differing++ == 0) {
      // The heading over the columns below, spaced to match them.
      io.out(Texts::tr("  项目   寄存器  文件值              控制器值"));
    }
    // Each side is shown at its own DP, so the same word can read differently in the two columns.
    // The raw word in brackets is what can be compared.
    io.out(QStringLiteral("  %1 %2  %3  %4")
               .arg(ItemName(row.reg), -kItemWidth)
               .arg(row.reg, kRegisterWidth)
               .arg(ValueText(row.reg, row.fileWord, items.fileDp), -kValueWidth)
               .arg(ValueText(row.reg, row.controllerWord, items.controllerDp)));
  }
  // The numbers fill the placeholders by number, not by place: `differing` is %1 although %2
  // stands first in the text.
  io.out(Texts::tr("%2 个可恢复项中有 %1 项与文件不同。")
             .arg(differing)
             .arg(restorable));
}

// The task waits here for an answer, and each path through this method gives exactly one Confirm.
void CommandRun::OnConfirmationNeeded() {
  PrintFileHeader();
  io.out(Texts::tr("读取一个完整的轮询周期用时 %1 秒。").arg(Seconds(task->CycleTime())));
  PrintDifferences();
  QStringList order;
  for (const std::uint8_t reg : task->Plan()) {
    order << ItemName(reg);
  }
  io.out(Texts::tr("按以下顺序写入 %1 项：%2。")
             .arg(order.size())
             .arg(order.join(QStringLiteral(", "))));
  // Skips the question only; the file header, the differences and the order of writing have been
  // printed by then.
  if (request.assumeYes) {
    task->Confirm(true);
    return;
  }
  io.out(Texts::tr("写入控制器吗？[y/N]"));
  // No answer at all, such as the end of the input, becomes an empty text and counts as no. " Y "
  // is accepted after trimming and lowering, "yep" is not.
  const std::optional<QString> answer = io.readLine();
  const QString text = answer.value_or(QString()).trimmed().toLower();
  task->Confirm(text == QStringLiteral("y") || text == QStringLiteral("yes"));
}

void CommandRun::OnItemDone(std::uint8_t reg) {
  const auto& plan = task->Plan();
  const Comparison& items = task->Items();
  // Rows are looked up by register number, so the comparison must hold one row per register, in
  // register order.
  const ItemRow& row = items.rows[reg];
  const bool stopped = task->StoppedAt() == reg;
  // WritesDone counts echoed writes and already includes an item that succeeded, but not the one
  // that stopped the restore. If the fourth write fails after three echoes, 3 + 1 gives "4/...".
  const std::size_t number = stopped ? task->WritesDone() + 1 : task->WritesDone();
  QString outcome = Texts::tr("已写入，已回显");
  // Tested before `stopped`, which holds for such an item too: the text must say that the write
  // went out and that its effect is unknown, not merely name the cause.
  if (row.state == ItemState::kSentNoEcho) {
    outcome = Texts::tr("%1（已等待 %2 秒）")
                  .arg(NoEchoText(row.state), Seconds(link::kResponseTimeout));
  } else if (stopped) {
    outcome = CauseText(task->Cause());
  }
  io.out(Texts::tr("  %1/%2  %3（寄存器 %4）= %5：%6")
             .arg(number)
             .arg(plan.size())
             .arg(ItemName(reg))
             .arg(reg)
             .arg(ValueText(reg, row.fileWord, items.fileDp))
             .arg(outcome));
}

QString CommandRun::Reason(TaskOutcome outcome) const {
  const Comparison& items = task->Items();
  switch (outcome) {
    case TaskOutcome::kVerified:
      return {};
    case TaskOutcome::kFileFault:
      // One outcome covers three cases: content that was refused, a backup that could not be
      // saved, and a file that could not be read. A content fault is looked for first, since it
      // has its own description.
      if (task->FileProblem().fault != FileFault::kNone) {
        return Texts::tr("%1：%2；未写入任何项")
            .arg(task->Path(), ParameterFileTexts::Describe(task->FileProblem()));
      }
      if (task->Kind() == TaskKind::kBackup) {
        return Texts::tr("%1：未保存：%2；该文件名下的内容未改动")
            .arg(task->Path(), task->FileAccess().Cause());
      }
      return Texts::tr("%1：无法读取：%2").arg(task->Path(), task->FileAccess().Cause());
    case TaskOutcome::kNotPolling:
      return Texts::tr("无法轮询：%1").arg(NotSentText(task->NotPollingReason()));
    case TaskOutcome::kNoAnswer:
      // Built from up to three parts: what was missing, whether it happened while reading back
      // after writes, and the line trouble seen. The brackets are needed because + binds more
      // tightly than ?:.
      return (task->Silent() ? Texts::tr("%1 秒内没有应答").arg(Seconds(kAnswerTimeout))
                             : Texts::tr("%1 秒内没有读到完整轮询周期的应答")
                                   .arg(Seconds(kFreshCycleLimit))) +
             (task->WritesDone() > 0 ? Texts::tr("，在恢复后回读时")
                                     : QString()) +
             (task->Trouble().Any() ? Texts::tr("：%1").arg(TroubleText(task->Trouble()))
                                    : QString());
    case TaskOutcome::kStopped: {
      // The fallback 0 keeps the row lookup below in range if no register is given.
      const std::uint8_t reg = task->StoppedAt().value_or(0);
      // Each planned item in one list: written, the one sent without an
      // echo, not written.
      const QString noEcho = NoEchoText(items.rows[reg].state);
      // %5 and %7 may be empty. Each brings its own semicolon, so the sentence closes up without
      // them.
      return Texts::tr("恢复停在 %1（寄存器 %2）：%3；已写入：%4；%5未写入：%6%7")
          .arg(ItemName(reg))
          .arg(reg)
          .arg(CauseText(task->Cause()))
          .arg(ListText(task->WrittenItems()))
          .arg(noEcho.isEmpty() ? QString()
                                : Texts::tr("%1：%2；").arg(ItemName(reg), noEcho))
          .arg(ListText(task->NotWrittenItems()))
          .arg(task->ReadBackUnanswered() ? Texts::tr("；%1").arg(ReadBackUnansweredText())
                                          : QString());
    }
    case TaskOutcome::kVerifyFailed:
      // kDifferent marks a mismatch found on reading back; kDiffers, used for the outcome below,
      // marks one found by the comparison.
      return Texts::tr("核对失败：%1 回读与文件不同")
          .arg(ItemsIn(items, ItemState::kDifferent).join(QStringLiteral(", ")));
    case TaskOutcome::kDifferences: {
      const QStringList differing = ItemsIn(items, ItemState::kDiffers);
      return Texts::tr("%1 项与文件不同：%2")
          .arg(differing.size())
          .arg(differing.join(QStringLiteral(", ")));
    }
    case TaskOutcome::kNotConfirmed:
      return Texts::tr("恢复未确认（--yes 不询问直接写入）：未写入任何项");
    case TaskOutcome::kCancelled:
      return Texts::tr("已取消");
  }
  return {};
}

// Prints the summary for the kind of task, then sets the exit code and gives the reason. Every
// path must reach the quit() at the end, or Run would not return.
void CommandRun::OnFinished(TaskOutcome outcome) {
  const Comparison& items = task->Items();
  switch (task->Kind()) {
    case TaskKind::kBackup:
      if (outcome == TaskOutcome::kVerified) {
        io.out(Texts::tr("读取一个完整的轮询周期用时 %1 秒。").arg(Seconds(task->CycleTime())));
        io.out(Texts::tr("已将 %1 个寄存器保存到 %2（DP %3）；回读文件：一致。")
                   .arg(items.rows.size())
                   .arg(task->Path())
                   .arg(items.fileDp));
      }
      break;
    case TaskKind::kCompare:
      // Without items nothing was compared, and the reason on io.err is the whole report.
      if (task->HasItems()) {
        PrintFileHeader();
        io.out(Texts::tr("读取一个完整的轮询周期用时 %1 秒。").arg(Seconds(task->CycleTime())));
        PrintDifferences();
      }
      break;
    case TaskKind::kRestore:
      // OnConfirmationNeeded prints these same parts for a restore that has something to write;
      // with an empty plan they are printed here.
      if (task->HasItems() && task->Plan().empty()) {
        PrintFileHeader();
        io.out(Texts::tr("读取一个完整的轮询周期用时 %1 秒。").arg(Seconds(task->CycleTime())));
        PrintDifferences();
        io.out(Texts::tr("无需写入。"));
      } else if (task->WritesDone() > 0 || task->StoppedAt()) {
        const QStringList notWritten = task->NotWrittenItems();
        if (task->ReadBackUnanswered()) {
          // Nothing was judged: the echoes are all that is known.
          io.out(Texts::tr("回读：无应答；控制器的值未知。"));
          if (task->WritesDone() > 0) {
            io.out(Texts::tr("已写入并回显：%1。").arg(ListText(task->WrittenItems())));
          }
        } else {
          const QStringList different = ItemsIn(items, ItemState::kDifferent);
          io.out(Texts::tr("已核对：%1 项与文件一致。")
                     .arg(ItemsIn(items, ItemState::kVerified).size()));
          if (!different.isEmpty()) {
            io.out(Texts::tr("不同：%1。").arg(different.join(QStringLiteral(", "))));
          }
        }
        if (task->StoppedAt()) {
          const std::uint8_t reg = *task->StoppedAt();
          const QString noEcho = NoEchoText(items.rows[reg].state);
          io.out(noEcho.isEmpty() ? Texts::tr("停在：%1。").arg(ItemName(reg))
                                  : Texts::tr("停在：%1：%2。").arg(ItemName(reg), noEcho));
        }
        if (!notWritten.isEmpty()) {
          io.out(Texts::tr("未写入：%1。").arg(notWritten.join(QStringLiteral(", "))));
        }
      }
      break;
  }
  // A restore with an empty plan can be verified too, but wrote nothing, so the plan is tested
  // before writes are claimed.
  if (outcome == TaskOutcome::kVerified && task->Kind() == TaskKind::kRestore &&
      !task->Plan().empty()) {
    io.out(Texts::tr("回读用时 %1 秒：写入的每一项都已核对。")
               .arg(Seconds(task->CycleTime())));
  }
  exitCode = ExitCodeFor(outcome);
  if (exitCode != kExitVerified) {
    io.err(Reason(outcome));
  }
  loop.quit();
}

}  // namespace

// Several outcomes share a code: a cancelled task counts as a stopped restore, and one that cannot
// poll counts as a port that was not opened.
int ExitCodeFor(TaskOutcome outcome) {
  switch (outcome) {
    case TaskOutcome::kVerified:
      return kExitVerified;
    case TaskOutcome::kFileFault:
      return kExitFile;
    case TaskOutcome::kNotPolling:
      return kExitPortNotOpened;
    case TaskOutcome::kNoAnswer:
      return kExitNoAnswer;
    case TaskOutcome::kStopped:
    case TaskOutcome::kCancelled:
      return kExitRestoreStopped;
    case TaskOutcome::kVerifyFailed:
      return kExitVerifyFailed;
    case TaskOutcome::kDifferences:
      return kExitDifferences;
    case TaskOutcome::kNotConfirmed:
      return kExitNotConfirmed;
  }
  // Reached only by a value outside the enumeration, which is then reported as a failure.
  return kExitRestoreStopped;
}

int RunParameterSetCommand(const CommandRequest& request, const CommandIo& io) {
  // The temporary lives until Run has returned, which covers every signal it handles.
  return CommandRun(request, io).Run();
}

}  // namespace panel::tools
