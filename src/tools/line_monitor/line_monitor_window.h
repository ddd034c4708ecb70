// The line monitor: every frame the panel sends and every chunk it receives,
// with the time, the gap to the line before, the bytes and what they are;
// the counters and the response times. Opened from the menu bar when "the
// controller does not answer", it is created on opening and deleted on
// closing, so a closed monitor costs nothing.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>

#include "files/whole_file.h"
#include "session/panel_session.h"
#include "tools/line_monitor/line_log.h"

class QLabel;
class QPushButton;
class QTableView;

namespace panel::tools {

// The lines on screen, at most kMonitorLineLimit; the oldest leave first.
class MonitorLineModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime, kGap, kDirection, kBytes, kMeaning, kColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Append(std::vector<MonitorLine> lines);
  void Clear();
  // Lines that left the list to keep it bounded.
  qint64 Dropped() const { return dropped; }
  // One line as text: time, gap, direction, bytes, meaning.
  QString LineText(int row) const;

 private:
  std::deque<MonitorLine> lines;
  qint64 dropped = 0;
};

class LineMonitorWindow : public QWidget {
  Q_OBJECT

 public:
  // Listens to the session from now until it is closed.
  explicit LineMonitorWindow(session::PanelSession& session, QWidget* parent = nullptr);

  const LineLog& Log() const { return log; }
  const MonitorLineModel& Model() const { return model; }
  // The lines taken so far are on screen (normally 250 ms after they came).
  void FlushNow();

  // Plain text of every line in the list, one per line.
  QString AllText() const;
  // Saves that text as the whole of `path` (see files::SaveWhole).
  files::FileResult SaveTo(const QString& path) const;

  QPushButton* pauseButton = nullptr;
  QPushButton* clearButton = nullptr;
  QPushButton* resetButton = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* copyButton = nullptr;
  QLabel* countersLabel = nullptr;
  QTableView* table = nullptr;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void UseFixedFaceInTable();
  void OnLineActivity(const session::LineRecord& record);
  void ShowCounters();
  void CopySelection();
  void SaveAs();

  session::PanelSession& session;
  LineLog log;
  MonitorLineModel model;
  // Repaints are coalesced: lines are put on screen at most this often.
  QTimer flushTimer;
};

}  // namespace panel::tools
