/*
 * Runs one recording from opening its file to the final signal. Start opens the file and only then
 * connects to the session; from there OnLineActivity passes decoded answers to the sampler, and an
 * answer for PV's block adds a row to the file. The operator's Stop and a failed write both end in
 * Finish, which disconnects, closes the file, reports the end and schedules the deletion.
 */
#include "tools/trend/trend_recorder.h"

#include <QFile>

#include "files/whole_file.h"
#include "tools/trend/csv_row.h"
#include "tools/trend/trend_notice.h"

namespace panel::tools {

namespace {

constexpr char kRecorderName[] = "TrendRecorder";

QString OpenFailureText(CsvOpenFailure failure) {
  switch (failure) {
    case CsvOpenFailure::kHeaderDiffers:
      return TrendRecorder::tr("文件已有不同的列，未追加记录");
    case CsvOpenFailure::kCannotWrite:
      return TrendRecorder::tr("无法写入记录文件");
    case CsvOpenFailure::kCannotOpen:
    case CsvOpenFailure::kNotRegularFile:
    case CsvOpenFailure::kNone:
      break;
  }
  return TrendRecorder::tr("无法打开记录文件");
}

// The file name as CsvFile::Open takes it: the system's bytes on Linux,
// UTF-8 on Windows (opened there through the UTF-16 API).
std::string CsvPath(const QString& path) {
#if defined(Q_OS_WIN)
  return path.toStdString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

QString WithError(const QString& path, int error) {
  return error == 0 ? path
                    : QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(ErrorText(error)));
}

}  // namespace

std::vector<std::uint8_t> RecordingColumns(const std::vector<std::uint8_t>& extraSeries) {
  std::vector<std::uint8_t> columns{link::kPvRegister, link::kSpRegister};
  for (const std::uint8_t reg : extraSeries) {
    // PV and SP already lead the list, so they are not added twice: extras {SP, r, r} give {PV,
    // SP, r, r}. Other repeats are kept.
    if (reg != link::kPvRegister && reg != link::kSpRegister) {
      columns.push_back(reg);
    }
  }
  return columns;
}

TrendRecorder::TrendRecorder(session::PanelSession& session, std::vector<std::uint8_t> columns,
                             const QString& path, QObject* owner)
    : QObject(owner),
      session(session),
      columns(std::move(columns)),
      path(path),
      startedAt(std::chrono::steady_clock::now()) {
  // Running finds recorders by this name.
  setObjectName(QString::fromLatin1(kRecorderName));
}

TrendRecorder* TrendRecorder::Start(session::PanelSession& session,
                                    std::vector<std::uint8_t> columns, const QString& path,
                                    QObject* owner, QString* message, QString* detail) {
  auto* recorder = new TrendRecorder(session, std::move(columns), path, owner);
  const CsvOpenResult opened =
      recorder->file.Open(CsvPath(path), CsvHeader(recorder->columns));
  if (!opened) {
    *message = OpenFailureText(opened.failure);
    *detail = opened.failure == CsvOpenFailure::kNotRegularFile
                  ? QStringLiteral("%1: %2").arg(
                        path, files::FileResult{.failure = files::FileResult::Failure::kNotRegular,
                                                .kind = files::KindOf(path)}
                                  .Cause())
                  : WithError(path, opened.error);
    // Deleted at once rather than later: the session is not connected yet and no caller has the
    // pointer.
    delete recorder;
    return nullptr;
  }
  recorder->appended = opened.appended;
  recorder->cutLastLine = opened.cutLastLine;
  connect(&session, &session::PanelSession::LineActivity, recorder, &TrendRecorder::OnLineActivity);
  return recorder;
}

TrendRecorder* TrendRecorder::Running(QObject* owner) {
  if (owner == nullptr) {
    return nullptr;
  }
  for (auto* recorder : owner->findChildren<TrendRecorder*>(QString::fromLatin1(kRecorderName),
                                                            Qt::FindDirectChildrenOnly)) {
    // A finished recorder stays a child of its owner until its deferred deletion runs, so it must
    // be passed over here.
    if (!recorder->finished) {
      return recorder;
    }
  }
  return nullptr;
}

void TrendRecorder::Stop() {
  Finish({}, {});
}

void TrendRecorder::Finish(const QString& message, const QString& detail) {
  if (finished) {
    return;
  }
  // Set before the notice and the signal, so a slot that calls Running or Stop finds this
  // recording already over.
  finished = true;
  disconnect(&session, nullptr, this, nullptr);
  file.Close();
  if (!message.isEmpty()) {
    ShowNotice(parent(), tr("趋势与记录"), message, detail);
  }
  emit Stopped(message, detail);
  // Deferred because Finish may be running inside this object's own OnLineActivity, which still
  // has to return.
  deleteLater();
}

void TrendRecorder::OnLineActivity(const session::LineRecord& record) {
  if (record.event.kind != link::LinkEventKind::kAnswer) {
    return;
  }
  // Taken before the block is checked, as a row may also hold registers of other blocks.
  sampler.Take(record.event.block, session.Link().Image(), record.at);
  if (record.event.block != link::kRegisterMap[link::kPvRegister].block) {
    return;
  }
  // The error may also come from the disk sync of an earlier row; either way Append has closed the
  // file, and this row is not counted in the notice.
  if (const int error = file.Append(CsvRow(record.at, startedAt, columns, sampler)); error != 0) {
    Finish(tr("记录已停止：无法写入记录文件"),
           tr("%1\n已写入 %2 行；文件保留到最后一整行。").arg(WithError(path, error)).arg(rows));
    return;
  }
  ++rows;
  emit RowWritten(rows);
}

}  // namespace panel::tools
