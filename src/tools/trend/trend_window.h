// The trend window: PV and SP against time, and any other numeric item of
// the register map the operator adds, each sampled when its block is
// decoded; status changes as marks on the time axis; spans from 10 minutes
// to a day, wheel zoom and drag pan, a cursor that reads every series out,
// pause and follow, a picture of the plot; and the CSV recording. Created
// on opening and deleted on closing: a closed trend keeps nothing and
// costs nothing (a running recording lives on under the main window).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "files/whole_file.h"
#include "session/panel_session.h"
#include "tools/trend/trend_recorder.h"
#include "tools/trend/trend_sampler.h"
#include "tools/trend/trend_series.h"

class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QComboBox;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QPushButton;

namespace panel::tools {

// The spans the time axis shows; the captions are translated where shown.
struct TrendSpan {
  const char* caption;
  std::chrono::seconds length;
  const char* tickFormat;
};
inline constexpr std::array<TrendSpan, 4> kTrendSpans{{
    {QT_TRANSLATE_NOOP("panel::tools::TrendWindow", "10 分钟"), std::chrono::minutes(10),
     "HH:mm:ss"},
    {QT_TRANSLATE_NOOP("panel::tools::TrendWindow", "1 小时"), std::chrono::hours(1), "HH:mm"},
    {QT_TRANSLATE_NOOP("panel::tools::TrendWindow", "8 小时"), std::chrono::hours(8), "HH:mm"},
    {QT_TRANSLATE_NOOP("panel::tools::TrendWindow", "24 小时"), std::chrono::hours(24), "HH:mm"},
}};
// Status marks kept on the plot; the oldest leave first.
inline constexpr std::size_t kTrendMarkLimit = 500;

class TrendWindow : public QWidget {
  Q_OBJECT

 public:
  // Listens to the session from now until it is closed. A recording runs
  // under `parent` (the main window), or under the trend when it has none.
  explicit TrendWindow(session::PanelSession& session, QWidget* parent = nullptr);
  ~TrendWindow() override;

  // PV, SP, then the series the operator added, in that order.
  const std::vector<std::unique_ptr<TrendSeries>>& Series() const { return series; }
  const TrendSeries* SeriesOf(std::uint8_t reg) const;
  bool AddSeries(std::uint8_t reg);
  bool RemoveSeries(std::uint8_t reg);
  // The status marks on the plot, oldest first.
  std::vector<QString> MarkTexts() const;

  void SetSpan(std::size_t index);
  bool Following() const;
  void SetFollowing(bool follow);
  // The time axis's visible range, in seconds since the epoch.
  double VisibleFrom() const;
  double VisibleTo() const;

  // The cursor's reading at a time (seconds since the epoch): the time and
  // every series' value, "—" where no fresh value stood then.
  QString CursorText(double wallSeconds) const;
  // Saves the plot as a PNG picture, the whole of `path` (see
  // files::SaveWhole).
  files::FileResult ExportPng(const QString& path);

  // Starts recording PV, SP and the added series; false (and a notice)
  // when the file cannot be used.
  bool StartRecording(const QString& path);
  void StopRecording();
  TrendRecorder* Recorder() const { return recorder; }

  QComboBox* spanBox = nullptr;
  QComboBox* itemBox = nullptr;
  QPushButton* addButton = nullptr;
  QPushButton* followButton = nullptr;
  QPushButton* exportButton = nullptr;
  QPushButton* recordButton = nullptr;
  QLabel* cursorLabel = nullptr;
  QLabel* recordLabel = nullptr;
  QCustomPlot* plot = nullptr;

 private:
  struct Mark {
    double key;
    QCPItemStraightLine* line;
    QCPItemText* label;
  };

  void BuildPlot();
  void OnLineActivity(const session::LineRecord& record);
  void AddSample(std::size_t index, const TrendSample& sample, bool ringWasFull);
  void AddMarks(const std::vector<StatusMark>& taken);
  void DropOldMarks(double before);
  QCPGraph* MakeGraph(std::size_t index);
  void ShowAxes();
  void FollowTo(double wallSeconds);
  void FitValueAxes();
  void OnPlotMouseMove(QMouseEvent* event);
  void UpdateItemButton();
  void OnItemButton();
  void OnRecordButton();
  void OnExportButton();
  void AttachRecorder(TrendRecorder* running);
  void ShowRecordingState(const QString& message = {});
  QObject* RecorderOwner();

  session::PanelSession& session;
  TrendSampler sampler;
  std::vector<std::unique_ptr<TrendSeries>> series;
  std::vector<QCPGraph*> graphs;
  std::deque<Mark> marks;
  QCPItemStraightLine* cursorLine = nullptr;
  std::size_t spanIndex = 0;
  // The right edge while following: the last sample's time.
  double lastWallSeconds = 0.0;
  bool adjustingRange = false;
  QPointer<TrendRecorder> recorder;
};

}  // namespace panel::tools
