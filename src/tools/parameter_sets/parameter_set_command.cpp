#include "tools/parameter_sets/parameter_set_command.h"

#include <QEventLoop>
#include <QStringList>

#include "comm/comm.h"
#include "link/leading_integer.h"
#include "session/headless_view.h"
#include "session/panel_session.h"

namespace panel::tools {

namespace {

constexpr int kItemWidth = 7;
constexpr int kRegisterWidth = 3;
constexpr int kValueWidth = 18;

QString Seconds(std::chrono::milliseconds time) {
  return QString::number(static_cast<double>(time.count()) / 1000.0, 'f', 1);
}

QString NotSentText(link::NotSentReason reason) {
  switch (reason) {
    case link::NotSentReason::kCommunicationOff:
      return QStringLiteral("communication is off");
    case link::NotSentReason::kPortClosed:
      return QStringLiteral("the port is closed");
    case link::NotSentReason::kStationInvalid:
      return QStringLiteral("the station is not 1 to 247");
    case link::NotSentReason::kQueueFull:
      return QStringLiteral("too many writes waiting");
    case link::NotSentReason::kLineReset:
      return QStringLiteral("the port was closed");
    case link::NotSentReason::kNone:
      break;
  }
  return QStringLiteral("not sent");
}

QString CauseText(const StopCause& cause) {
  switch (cause.kind) {
    case link::LinkEventKind::kEchoGivenUp:
      return QStringLiteral("no echo within %1 s").arg(Seconds(link::kResponseTimeout));
    case link::LinkEventKind::kWriteRefused:
      return QStringLiteral("refused with Modbus exception %1")
          .arg(cause.exceptionCode, 2, 16, QLatin1Char('0'));
    default:
      return QStringLiteral("not sent: %1").arg(NotSentText(cause.reason));
  }
}

// Where the write the restore stopped at stands, when it went out without
// an echo; empty for any other item.
QString NoEchoText(ItemState state) {
  switch (state) {
    case ItemState::kSentNoEcho:
      return QStringLiteral("sent, no echo: unknown");
    case ItemState::kSentNoEchoHolds:
      return QStringLiteral("sent, no echo; read back: holds the file's value");
    case ItemState::kSentNoEchoDiffers:
      return QStringLiteral("sent, no echo; read back: does not hold the file's value");
    default:
      return {};
  }
}

QString ReadBackUnansweredText() {
  return QStringLiteral("read-back: no answer; the controller's values are unknown");
}

QString ListText(const QStringList& items) {
  return items.isEmpty() ? QStringLiteral("none") : items.join(QStringLiteral(", "));
}

// "100.0 (0x03E8)"
QString ValueText(std::uint8_t reg, std::uint16_t word, std::uint8_t dp) {
  return QStringLiteral("%1 (%2)").arg(ShownText(reg, word, dp), WordText(word));
}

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
  ParameterSetTask* task = nullptr;
  QEventLoop loop;
  int exitCode = kExitVerified;
};

int CommandRun::Run() {
  comm::Comm port;
  comm::StoreSettings(port, request.port);
  session::HeadlessView view;
  view.SetStation(request.station.toStdString());
  session::PanelSession session(view, port, link::LinkTiming::Real());
  const auto station = link::StationFromText(request.station.toStdString());
  io.out(QStringLiteral("Port %1, station %2.")
             .arg(comm::DescribePort(request.port))
             .arg(station ? QString::number(*station) : request.station));
  const comm::OpenResult opened = port.OpenPort();
  if (!opened.Ok()) {
    io.err(QStringLiteral("cannot open the port: %1").arg(comm::OpenFailureText(opened)));
    return kExitPortNotOpened;
  }
  view.SetCommunicationOn(true);
  session.Start();

  ParameterSetTask parameterTask(session, view);
  task = &parameterTask;
  QObject::connect(task, &ParameterSetTask::Progress, &loop,
                   [this](int done, int) { OnProgress(done); });
  QObject::connect(task, &ParameterSetTask::ConfirmationNeeded, &loop,
                   [this] { OnConfirmationNeeded(); });
  QObject::connect(task, &ParameterSetTask::ItemDone, &loop,
                   [this](std::uint8_t reg) { OnItemDone(reg); });
  QObject::connect(task, &ParameterSetTask::Finished, &loop,
                   [this](TaskOutcome outcome) { OnFinished(outcome); });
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
  view.SetCommunicationOn(false);
  port.ClosePort();
  session.PortClosed();
  return exitCode;
}

void CommandRun::OnProgress(int done) {
  // The start of a fresh cycle: the file, if any, has been read, and the
  // port polls.
  if (done != 0) {
    return;
  }
  if (task->Stage() == TaskStage::kReading) {
    io.out(QStringLiteral("Reading one full poll cycle..."));
  } else if (task->Stage() == TaskStage::kReadingBack) {
    io.out(QStringLiteral("Reading everything back: one full poll cycle..."));
  }
}

void CommandRun::PrintFileHeader() {
  const ParameterFileHeader& header = task->File().header;
  io.out(QStringLiteral("File %1: format %2, saved %3 by %4, station %5, port %6; DP %7.")
             .arg(task->Path())
             .arg(header.format)
             .arg(header.saved, header.program, header.station, header.port)
             .arg(task->File().Dp()));
}

void CommandRun::PrintDifferences() {
  const Comparison& items = task->Items();
  int differing = 0;
  int restorable = 0;
  for (const ItemRow& row : items.rows) {
    restorable += Restorable(row.reg) ? 1 : 0;
    if (row.state != ItemState::kDiffers) {
      continue;
    }
    if (differing++ == 0) {
      io.out(QStringLiteral("  %1 %2  %3  %4")
                 .arg(QStringLiteral("item"), -kItemWidth)
                 .arg(QStringLiteral("reg"), kRegisterWidth)
                 .arg(QStringLiteral("file"), -kValueWidth)
                 .arg(QStringLiteral("controller")));
    }
    io.out(QStringLiteral("  %1 %2  %3  %4")
               .arg(ItemName(row.reg), -kItemWidth)
               .arg(row.reg, kRegisterWidth)
               .arg(ValueText(row.reg, row.fileWord, items.fileDp), -kValueWidth)
               .arg(ValueText(row.reg, row.controllerWord, items.controllerDp)));
  }
  io.out(QStringLiteral("%1 of %2 restorable items differ from the file.")
             .arg(differing)
             .arg(restorable));
}

void CommandRun::OnConfirmationNeeded() {
  PrintFileHeader();
  io.out(QStringLiteral("Read one full poll cycle in %1 s.").arg(Seconds(task->CycleTime())));
  PrintDifferences();
  QStringList order;
  for (const std::uint8_t reg : task->Plan()) {
    order << ItemName(reg);
  }
  io.out(QStringLiteral("Writing %1 items in this order: %2.")
             .arg(order.size())
             .arg(order.join(QStringLiteral(", "))));
  if (request.assumeYes) {
    task->Confirm(true);
    return;
  }
  io.out(QStringLiteral("Write them to the controller? [y/N]"));
  const std::optional<QString> answer = io.readLine();
  const QString text = answer.value_or(QString()).trimmed().toLower();
  task->Confirm(text == QStringLiteral("y") || text == QStringLiteral("yes"));
}

void CommandRun::OnItemDone(std::uint8_t reg) {
  const auto& plan = task->Plan();
  const Comparison& items = task->Items();
  const ItemRow& row = items.rows[reg];
  const bool stopped = task->StoppedAt() == reg;
  const std::size_t number = stopped ? task->WritesDone() + 1 : task->WritesDone();
  QString outcome = QStringLiteral("written, echoed");
  if (row.state == ItemState::kSentNoEcho) {
    outcome = QStringLiteral("%1 (waited %2 s)")
                  .arg(NoEchoText(row.state), Seconds(link::kResponseTimeout));
  } else if (stopped) {
    outcome = CauseText(task->Cause());
  }
  io.out(QStringLiteral("  %1/%2  %3 (register %4) = %5: %6")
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
      if (task->FileProblem().fault != FileFault::kNone) {
        return QStringLiteral("%1: %2; nothing written")
            .arg(task->Path(), DescribeInEnglish(task->FileProblem()));
      }
      if (task->Kind() == TaskKind::kBackup) {
        return QStringLiteral("%1: not saved: %2; nothing under that name was changed")
            .arg(task->Path(), task->FileAccess().Cause());
      }
      return QStringLiteral("%1: cannot be read: %2").arg(task->Path(), task->FileAccess().Cause());
    case TaskOutcome::kNotPolling:
      return QStringLiteral("cannot poll: %1").arg(NotSentText(task->NotPollingReason()));
    case TaskOutcome::kNoAnswer:
      return (task->Silent() ? QStringLiteral("no answer within %1 s").arg(Seconds(kAnswerTimeout))
                             : QStringLiteral("no answer to all of a poll cycle within %1 s")
                                   .arg(Seconds(kFreshCycleLimit))) +
             (task->WritesDone() > 0 ? QStringLiteral(", reading back after the restore")
                                     : QString());
    case TaskOutcome::kStopped: {
      const std::uint8_t reg = task->StoppedAt().value_or(0);
      // Each planned item in one list: written, the one sent without an
      // echo, not written.
      const QString noEcho = NoEchoText(items.rows[reg].state);
      return QStringLiteral("restore stopped at %1 (register %2): %3; written: %4; %5not written: %6%7")
          .arg(ItemName(reg))
          .arg(reg)
          .arg(CauseText(task->Cause()))
          .arg(ListText(task->WrittenItems()))
          .arg(noEcho.isEmpty() ? QString()
                                : QStringLiteral("%1: %2; ").arg(ItemName(reg), noEcho))
          .arg(ListText(task->NotWrittenItems()))
          .arg(task->ReadBackUnanswered() ? QStringLiteral("; ") + ReadBackUnansweredText()
                                          : QString());
    }
    case TaskOutcome::kVerifyFailed:
      return QStringLiteral("verification failed: %1 read back different from the file")
          .arg(ItemsIn(items, ItemState::kDifferent).join(QStringLiteral(", ")));
    case TaskOutcome::kDifferences: {
      const QStringList differing = ItemsIn(items, ItemState::kDiffers);
      return QStringLiteral("%1 items differ from the file: %2")
          .arg(differing.size())
          .arg(differing.join(QStringLiteral(", ")));
    }
    case TaskOutcome::kNotConfirmed:
      return QStringLiteral("restore not confirmed (--yes writes without asking): nothing written");
    case TaskOutcome::kCancelled:
      return QStringLiteral("cancelled");
  }
  return {};
}

void CommandRun::OnFinished(TaskOutcome outcome) {
  const Comparison& items = task->Items();
  switch (task->Kind()) {
    case TaskKind::kBackup:
      if (outcome == TaskOutcome::kVerified) {
        io.out(QStringLiteral("Read one full poll cycle in %1 s.").arg(Seconds(task->CycleTime())));
        io.out(QStringLiteral("Saved %1 registers to %2 (DP %3); read the file back: the same.")
                   .arg(items.rows.size())
                   .arg(task->Path())
                   .arg(items.fileDp));
      }
      break;
    case TaskKind::kCompare:
      if (task->HasItems()) {
        PrintFileHeader();
        io.out(QStringLiteral("Read one full poll cycle in %1 s.").arg(Seconds(task->CycleTime())));
        PrintDifferences();
      }
      break;
    case TaskKind::kRestore:
      if (task->HasItems() && task->Plan().empty()) {
        PrintFileHeader();
        io.out(QStringLiteral("Read one full poll cycle in %1 s.").arg(Seconds(task->CycleTime())));
        PrintDifferences();
        io.out(QStringLiteral("Nothing to write."));
      } else if (task->WritesDone() > 0 || task->StoppedAt()) {
        const QStringList notWritten = task->NotWrittenItems();
        if (task->ReadBackUnanswered()) {
          // Nothing was judged: the echoes are all that is known.
          io.out(QStringLiteral("Read-back: no answer; the controller's values are unknown."));
          if (task->WritesDone() > 0) {
            io.out(QStringLiteral("Written and echoed: %1.").arg(ListText(task->WrittenItems())));
          }
        } else {
          const QStringList different = ItemsIn(items, ItemState::kDifferent);
          io.out(QStringLiteral("Verified: %1 items hold the file's values.")
                     .arg(ItemsIn(items, ItemState::kVerified).size()));
          if (!different.isEmpty()) {
            io.out(QStringLiteral("Different: %1.").arg(different.join(QStringLiteral(", "))));
          }
        }
        if (task->StoppedAt()) {
          const std::uint8_t reg = *task->StoppedAt();
          const QString noEcho = NoEchoText(items.rows[reg].state);
          io.out(noEcho.isEmpty() ? QStringLiteral("Stopped at: %1.").arg(ItemName(reg))
                                  : QStringLiteral("Stopped at: %1: %2.").arg(ItemName(reg), noEcho));
        }
        if (!notWritten.isEmpty()) {
          io.out(QStringLiteral("Not written: %1.").arg(notWritten.join(QStringLiteral(", "))));
        }
      }
      break;
  }
  if (outcome == TaskOutcome::kVerified && task->Kind() == TaskKind::kRestore &&
      !task->Plan().empty()) {
    io.out(QStringLiteral("Read back in %1 s: every item written was verified.")
               .arg(Seconds(task->CycleTime())));
  }
  exitCode = ExitCodeFor(outcome);
  if (exitCode != kExitVerified) {
    io.err(Reason(outcome));
  }
  loop.quit();
}

}  // namespace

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
  return kExitRestoreStopped;
}

int RunParameterSetCommand(const CommandRequest& request, const CommandIo& io) {
  return CommandRun(request, io).Run();
}

}  // namespace panel::tools
