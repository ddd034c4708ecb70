// A running recording: one CSV row per fresh decode of block 0, written as
// it comes. It is a small object without widgets under the main window, so
// a recording goes on when the trend window closes; it exists only while
// recording and deletes itself when it stops. A file that cannot be
// written stops the recording with a notice; the poll never waits for it.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

#include "session/panel_session.h"
#include "tools/trend/csv_file.h"
#include "tools/trend/trend_sampler.h"

namespace panel::tools {

class TrendRecorder : public QObject {
  Q_OBJECT

 public:
  // Starts recording `columns` (series registers) to `path` under `owner`.
  // Returns the recorder, or null with the reason in `message` (and its
  // detail in `detail`).
  static TrendRecorder* Start(session::PanelSession& session, std::vector<std::uint8_t> columns,
                              const QString& path, QObject* owner, QString* message,
                              QString* detail);
  // The recording running under `owner`, if any.
  static TrendRecorder* Running(QObject* owner);

  // The operator stops the recording.
  void Stop();

  const QString& Path() const { return path; }
  const std::vector<std::uint8_t>& Columns() const { return columns; }
  bool Appended() const { return appended; }
  // The file's last line was a row cut short, and was cut off.
  bool CutLastLine() const { return cutLastLine; }
  qint64 Rows() const { return rows; }

 signals:
  void RowWritten(qint64 rows);
  // The recording ended: `message` is empty when the operator stopped it,
  // else what went wrong (already shown to the operator).
  void Stopped(const QString& message, const QString& detail);

 private:
  TrendRecorder(session::PanelSession& session, std::vector<std::uint8_t> columns,
                const QString& path, QObject* owner);
  void OnLineActivity(const session::LineRecord& record);
  void Finish(const QString& message, const QString& detail);

  session::PanelSession& session;
  std::vector<std::uint8_t> columns;
  QString path;
  CsvFile file;
  TrendSampler sampler;
  std::chrono::steady_clock::time_point startedAt;
  bool appended = false;
  bool cutLastLine = false;
  bool finished = false;
  qint64 rows = 0;
};

// The recording's columns: PV and SP, then the other series.
std::vector<std::uint8_t> RecordingColumns(const std::vector<std::uint8_t>& extraSeries);

}  // namespace panel::tools
