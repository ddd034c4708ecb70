/*
 * Draws register values against wall-clock time as the session reports answers on the line. Each
 * answer goes through the sampler; fresh values enter a series' ring and its graph together,
 * status changes become marks, and then the axes are refitted and a redraw is queued. The series
 * and graphs vectors run in parallel, so an index must mean the same register in both. The follow
 * button's checked state is the one record of whether the time axis keeps up with new samples.
 * Recording is handed to a recorder that can outlive the window, and the window only mirrors its
 * state.
 */
#include "tools/trend/trend_window.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/trend/trend_notice.h"
#include "text_forms/text_forms.h"

namespace panel::tools {

namespace {

// The plot's time keys are seconds since the epoch, while samples carry milliseconds.
constexpr double kMsPerSecond = 1000.0;
// Zooming stops at a minute across and at the day the trend keeps.
constexpr double kNarrowestSpanS = 60.0;
// 24 hours, so 86,400 seconds; the same figure decides when old marks are dropped.
constexpr double kWidestSpanS = std::chrono::duration<double>(kTrendHistory).count();
// Room above and below the values on the value axes.
constexpr double kValueMargin = 0.05;
// A flat series still gets an axis this tall around its value.
constexpr double kFlatValueHalfRange = 1.0;
// Marks that come close together are put at staggered heights.
constexpr int kMarkRows = 4;
// A fraction of the plot area's height: the four rows start at 0, 0.06, 0.12 and 0.18 from the
// top.
constexpr double kMarkRowStep = 0.06;
constexpr int kPlotMinimumWidth = 480;
constexpr int kPlotMinimumHeight = 260;
// The cursor is drawn on QCustomPlot's own buffered top layer, so moving it
// repaints that layer alone, not the series under it.
constexpr char kCursorLayer[] = "overlay";

// Line colours: PV, SP, then the added series in turn.
const QColor kPvColour(0xC8, 0x1E, 0x1E);
const QColor kSpColour(0x1E, 0x50, 0xC8);
const std::array<QColor, 6> kExtraColours{{
    QColor(0x1E, 0x8C, 0x32),
    QColor(0xE0, 0x80, 0x00),
    QColor(0x80, 0x30, 0xA0),
    QColor(0x00, 0x90, 0x90),
    QColor(0x80, 0x50, 0x20),
    QColor(0x60, 0x60, 0x60),
}};
const QColor kMarkColour(0x60, 0x60, 0x60);

QString Mnemonic(std::uint8_t reg) {
  const std::string_view name = link::kRegisterMap[reg].mnemonic;
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Besides choosing the axis, this tells the two fixed series from the added ones: the item box
// leaves them out and RemoveSeries refuses them.
bool OnLeftAxis(std::uint8_t reg) {
  return reg == link::kPvRegister || reg == link::kSpRegister;
}

// The button keeps one width whichever of its captions it shows, so the
// window's size limits do not follow the caption.
void WidthForAll(QPushButton* button, const QStringList& captions) {
  // A size hint follows the current text, so each caption is put on the button, measured, and the
  // first one restored at the end.
  int width = 0;
  const QString shown = button->text();
  for (const QString& caption : captions) {
    button->setText(caption);
    width = std::max(width, button->sizeHint().width());
  }
  button->setText(shown);
  button->setMinimumWidth(width);
}

QString ValueText(double value, int decimals) {
  // QString::number writes a "." in every locale, which makes the replacement below reliable.
  QString text = QString::number(value, 'f', decimals);
  return text.replace(QLatin1Char('.'), QLatin1Char(text_forms::DecimalSeparator()));
}

}  // namespace

// The order matters here: the widgets come first, then the plot, then the PV and SP series with
// their graphs, and only then the signal connections. Filling the boxes and checking the follow
// button emit signals too, and their handlers need the plot and the graphs to exist.
TrendWindow::TrendWindow(session::PanelSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session(session) {
  setObjectName(QStringLiteral("Trend"));
  // A window of its own does not inherit its parent's face; take it before
  // any text is laid out, so no other CJK face is ever loaded.
  if (parent != nullptr) {
    setFont(parent->font());
  }
  setWindowTitle(tr("趋势与记录"));
  // Closing deletes the window with its series and graphs; reopening starts with empty rings.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(960, 560);

  spanBox = new QComboBox(this);
  spanBox->setObjectName(QStringLiteral("SpanBox"));
  for (const TrendSpan& span : kTrendSpans) {
    spanBox->addItem(tr(span.caption));
  }
  itemBox = new QComboBox(this);
  itemBox->setObjectName(QStringLiteral("ItemBox"));
  for (const std::uint8_t reg : NumericRegisters()) {
    if (!OnLeftAxis(reg)) {
      itemBox->addItem(Mnemonic(reg), reg);
    }
  }
  addButton = new QPushButton(tr("添加曲线"), this);
  addButton->setObjectName(QStringLiteral("AddSeriesButton"));
  WidthForAll(addButton, {tr("添加曲线"), tr("移除曲线")});
  followButton = new QPushButton(tr("暂停"), this);
  followButton->setObjectName(QStringLiteral("FollowButton"));
  followButton->setCheckable(true);
  // Checked before its handler is connected; the handler would call FollowTo while plot is still
  // null.
  followButton->setChecked(true);
  WidthForAll(followButton, {tr("暂停"), tr("跟随")});
  exportButton = new QPushButton(tr("导出图片..."), this);
  exportButton->setObjectName(QStringLiteral("ExportButton"));
  recordButton = new QPushButton(tr("开始记录..."), this);
  recordButton->setObjectName(QStringLiteral("RecordButton"));
  WidthForAll(recordButton, {tr("开始记录..."), tr("停止记录")});

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(new QLabel(tr("时间范围"), this));
  buttons->addWidget(spanBox);
  buttons->addSpacing(12);
  buttons->addWidget(itemBox);
  buttons->addWidget(addButton);
  buttons->addSpacing(12);
  buttons->addWidget(followButton);
  buttons->addWidget(exportButton);
  buttons->addStretch();
  buttons->addWidget(recordButton);

  // Both lines' text changes all the time; the window's size limits must
  // not follow it.
  cursorLabel = new QLabel(this);
  cursorLabel->setObjectName(QStringLiteral("CursorLabel"));
  cursorLabel->setTextFormat(Qt::PlainText);
  cursorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  recordLabel = new QLabel(this);
  recordLabel->setObjectName(QStringLiteral("RecordLabel"));
  recordLabel->setTextFormat(Qt::PlainText);
  recordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  recordLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  plot = new QCustomPlot(this);
  plot->setObjectName(QStringLiteral("TrendPlot"));
  // Tick labels change with the data; the plot's size limits must not.
  plot->setMinimumSize(kPlotMinimumWidth, kPlotMinimumHeight);
  BuildPlot();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(plot, 1);
  layout->addWidget(cursorLabel);
  layout->addWidget(recordLabel);

  // A series is pushed before its graph is made, because MakeGraph reads the register from
  // series[index]. PV takes index 0 and SP index 1, and they stay there.
  series.push_back(std::make_unique<TrendSeries>(link::kPvRegister));
  graphs.push_back(MakeGraph(0));
  series.push_back(std::make_unique<TrendSeries>(link::kSpRegister));
  graphs.push_back(MakeGraph(1));
  ShowAxes();

  connect(&session, &session::PanelSession::LineActivity, this, &TrendWindow::OnLineActivity);
  connect(spanBox, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetSpan(static_cast<std::size_t>(index)); });
  connect(itemBox, &QComboBox::currentIndexChanged, this, &TrendWindow::UpdateItemButton);
  connect(addButton, &QPushButton::clicked, this, &TrendWindow::OnItemButton);
  connect(followButton, &QPushButton::toggled, this, [this](bool follow) {
    // The caption names what the next click does, so it offers a pause while the view follows.
    followButton->setText(follow ? tr("暂停") : tr("跟随"));
    if (follow) {
      // Taking up following again jumps to the last sample at once instead of waiting for the next
      // answer.
      FollowTo(lastWallSeconds);
    }
  });
  connect(exportButton, &QPushButton::clicked, this, &TrendWindow::OnExportButton);
  connect(recordButton, &QPushButton::clicked, this, &TrendWindow::OnRecordButton);

  // Until the first sample comes, the clock gives the right edge, so the empty plot shows the
  // present time.
  lastWallSeconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / kMsPerSecond;
  FollowTo(lastWallSeconds);
  // A recording started from an earlier trend window may still run under the same owner; this one
  // takes it over so the button can stop it.
  AttachRecorder(TrendRecorder::Running(RecorderOwner()));
  ShowRecordingState();
  // Size limits are settled before the window exists, so showing it sets
  // none afterwards.
  layout->activate();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::BuildPlot() {
  plot->setFont(font());
  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setDateTimeSpec(Qt::LocalTime);
  ticker->setDateTimeFormat(QString::fromLatin1(kTrendSpans[spanIndex].tickFormat));
  plot->xAxis->setTicker(ticker);
  // QCustomPlot leaves the right axis without tick labels by default; ShowAxes decides whether the
  // axis is seen at all.
  plot->yAxis2->setTickLabels(true);
  plot->legend->setVisible(true);
  plot->legend->setFont(font());
  // The newest samples arrive at the right edge, so the legend sits in the left corner.
  plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
  plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  // Drag and zoom act on time alone. The value axes are set by FitValueAxes, which would undo a
  // vertical move at the next sample.
  plot->axisRect()->setRangeDrag(Qt::Horizontal);
  plot->axisRect()->setRangeZoom(Qt::Horizontal);
  cursorLine = new QCPItemStraightLine(plot);
  cursorLine->setLayer(QString::fromLatin1(kCursorLayer));
  cursorLine->setPen(QPen(Qt::black, 1, Qt::DotLine));
  cursorLine->setVisible(false);

  // Wheel and drag look back in time: the view stops following.
  connect(plot, &QCustomPlot::mouseWheel, this, [this] { SetFollowing(false); });
  connect(plot, &QCustomPlot::mouseMove, this, &TrendWindow::OnPlotMouseMove);
  connect(plot->xAxis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this,
          [this](const QCPRange& range) {
            // The corrected range set below emits rangeChanged again; the flag makes that inner
            // call return, and the outer one goes on to fit the value axes once.
            if (adjustingRange) {
              return;
            }
            // The width is limited around the centre of the view: zooming in to 30 seconds gives
            // 60, half a minute on either side of the same centre.
            const double width = std::clamp(range.size(), kNarrowestSpanS, kWidestSpanS);
            if (width != range.size()) {
              adjustingRange = true;
              plot->xAxis->setRange(range.center(), width, Qt::AlignCenter);
              adjustingRange = false;
            }
            FitValueAxes();
          });
}

// Expects series[index] to be in place already and leaves it to the caller to store the graph at
// the same index.
QCPGraph* TrendWindow::MakeGraph(std::size_t index) {
  const std::uint8_t reg = series[index]->Register();
  QCPGraph* graph = plot->addGraph(plot->xAxis, OnLeftAxis(reg) ? plot->yAxis : plot->yAxis2);
  graph->setName(Mnemonic(reg));
  // The colour table is reached only by added series, which stand at index 2 or later, so index -
  // 2 cannot wrap below zero. Index 2 takes the first colour, and index 8 takes it again.
  QColor colour = reg == link::kPvRegister   ? kPvColour
                  : reg == link::kSpRegister ? kSpColour
                                             : kExtraColours[(index - 2) % kExtraColours.size()];
  graph->setPen(QPen(colour, reg == link::kPvRegister ? 2 : 1));
  return graph;
}

// Must run after each change to series: the right axis is shown only while an added series uses
// it, and its label lists their mnemonics.
void TrendWindow::ShowAxes() {
  plot->yAxis->setLabel(QStringLiteral("PV / SP"));
  QStringList right;
  for (const auto& one : series) {
    if (!OnLeftAxis(one->Register())) {
      right << Mnemonic(one->Register());
    }
  }
  plot->yAxis2->setVisible(!right.isEmpty());
  plot->yAxis2->setLabel(right.join(QStringLiteral(" / ")));
}

// The pointer holds until that series is removed; adding others does not move it, since the vector
// owns each series through its own pointer.
const TrendSeries* TrendWindow::SeriesOf(std::uint8_t reg) const {
  for (const auto& one : series) {
    if (one->Register() == reg) {
      return one.get();
    }
  }
  return nullptr;
}

bool TrendWindow::AddSeries(std::uint8_t reg) {
  // The range check comes first because the next test indexes the register map with reg. A
  // register without a number, or one already shown, is refused as well.
  if (reg >= link::kImageRegisterCount ||
      link::kRegisterMap[reg].scale == text_forms::ScaleKind::kNone || SeriesOf(reg) != nullptr) {
    return false;
  }
  // The new series starts empty; its line begins with the next answer that carries the register.
  series.push_back(std::make_unique<TrendSeries>(reg));
  graphs.push_back(MakeGraph(series.size() - 1));
  ShowAxes();
  UpdateItemButton();
  FitValueAxes();
  // Queued replots asked for within one pass of the event loop are drawn once.
  plot->replot(QCustomPlot::rpQueuedReplot);
  return true;
}

bool TrendWindow::RemoveSeries(std::uint8_t reg) {
  for (std::size_t index = 0; index < series.size(); ++index) {
    if (series[index]->Register() == reg && !OnLeftAxis(reg)) {
      // The plot owns the graph and deletes it here, so the pointer must leave graphs before
      // FitValueAxes walks the vector. Both erases use the same index to keep the vectors in step.
      plot->removeGraph(graphs[index]);
      graphs.erase(graphs.begin() + static_cast<std::ptrdiff_t>(index));
      series.erase(series.begin() + static_cast<std::ptrdiff_t>(index));
      ShowAxes();
      UpdateItemButton();
      FitValueAxes();
      plot->replot(QCustomPlot::rpQueuedReplot);
      return true;
    }
  }
  return false;
}

std::vector<QString> TrendWindow::MarkTexts() const {
  std::vector<QString> texts;
  for (const Mark& mark : marks) {
    texts.push_back(mark.label->text());
  }
  return texts;
}

// Only answers carry new values; other line events leave the plot as it is. Missing answers show
// up later as a gap, when the next sample is judged by its distance from the last.
void TrendWindow::OnLineActivity(const session::LineRecord& record) {
  if (record.event.kind != link::LinkEventKind::kAnswer) {
    return;
  }
  const std::vector<std::uint8_t> fresh =
      sampler.Take(record.event.block, session.Link().Image(), record.at);
  bool changed = false;
  for (std::size_t index = 0; index < series.size(); ++index) {
    TrendSeries& one = *series[index];
    // An answer covers one block, so series whose registers are not in it get no sample this time.
    if (std::find(fresh.begin(), fresh.end(), one.Register()) == fresh.end()) {
      continue;
    }
    const RegisterReading& reading = sampler.Latest(one.Register());
    // Read before Add: afterwards, a ring that has just taken its last free place looks the same
    // as one that pushed a sample out.
    const bool ringWasFull = one.Samples().Size() == one.Samples().Capacity();
    AddSample(index, one.Add(record.at, reading.value, reading.decimals), ringWasFull);
    changed = true;
  }
  // Taken even when no shown series changed, so a status change alone still moves the right edge
  // and redraws.
  const std::vector<StatusMark> taken = sampler.TakeMarks();
  AddMarks(taken);
  if (!changed && taken.empty()) {
    return;
  }
  lastWallSeconds = static_cast<double>(record.at.wallMs) / kMsPerSecond;
  DropOldMarks(lastWallSeconds - kWidestSpanS);
  if (Following()) {
    FollowTo(lastWallSeconds);
  } else {
    // While paused the time range stays put, but the new sample may lie inside it, so the value
    // axes are fitted all the same.
    FitValueAxes();
  }
  plot->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::AddSample(std::size_t index, const TrendSample& sample, bool ringWasFull) {
  QSharedPointer<QCPGraphDataContainer> data = graphs[index]->data();
  const double key = static_cast<double>(sample.wallMs) / kMsPerSecond;
  // The first sample of a series is never joined, but with no point before it there is no line to
  // break.
  if (!sample.joined && !data->isEmpty()) {
    // No fresh value came for a while: a point without a value breaks the line.
    const double previous = (data->constEnd() - 1)->key;
    // For samples at 100 and 110 seconds the empty point goes to 105. QCustomPlot interrupts a
    // graph's line at a NaN value.
    data->add(QCPGraphData((previous + key) / 2, std::numeric_limits<double>::quiet_NaN()));
  }
  data->add(QCPGraphData(key, sample.value));
  if (ringWasFull) {
    // The oldest sample left the ring; it leaves the plot too.
    const TrendSample& oldest = series[index]->Samples().Front();
    // Removes keys strictly before the oldest kept sample, gap points included, so the graph's
    // data stays bounded like the ring.
    data->removeBefore(static_cast<double>(oldest.wallMs) / kMsPerSecond);
  }
}

// Draws each moment's status changes as a dashed vertical line with a text at the top of the plot.
void TrendWindow::AddMarks(const std::vector<StatusMark>& taken) {
  for (std::size_t first = 0; first < taken.size();) {
    // Changes seen at one moment share one mark.
    QStringList texts;
    std::size_t next = first;
    // The first entry always matches itself, so next moves on by at least one and the outer loop
    // ends.
    while (next < taken.size() && taken[next].at.wallMs == taken[first].at.wallMs) {
      texts << MarkText(taken[next]);
      ++next;
    }
    const double key = static_cast<double>(taken[first].at.wallMs) / kMsPerSecond;
    auto* line = new QCPItemStraightLine(plot);
    line->setPen(QPen(kMarkColour, 1, Qt::DashLine));
    // The item is an endless line through two points; sharing one key makes it vertical across the
    // whole plot, whatever the value axis shows.
    line->point1->setCoords(key, 0);
    line->point2->setCoords(key, 1);
    auto* label = new QCPItemText(plot);
    label->setFont(font());
    label->setColor(kMarkColour);
    label->setText(texts.join(QStringLiteral(" / ")));
    label->setPositionAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The text is tied to time across but to the plot area's height downwards, so it pans with its
    // line and stays near the top when the value axes are refitted.
    label->position->setTypeX(QCPItemPosition::ptPlotCoords);
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    // The row comes from the marks kept before this one is added: with 5 kept, the row is 5 % 4 =
    // 1 and the text starts at 0.06.
    label->position->setCoords(key, kMarkRowStep * static_cast<double>(marks.size() % kMarkRows));
    label->setPadding(QMargins(3, 1, 3, 1));
    marks.push_back({key, line, label});
    if (marks.size() > kTrendMarkLimit) {
      // DropOldMarks removes keys strictly below its bound, so with rising keys the second mark's
      // key takes away the front mark alone.
      DropOldMarks(marks[1].key);
    }
    first = next;
  }
}

void TrendWindow::DropOldMarks(double before) {
  // Stops at the first mark that is recent enough, which relies on the marks standing in time
  // order. The plot deletes both items, so the entry holding their pointers goes right after.
  while (!marks.empty() && marks.front().key < before) {
    plot->removeItem(marks.front().line);
    plot->removeItem(marks.front().label);
    marks.pop_front();
  }
}

void TrendWindow::SetSpan(std::size_t index) {
  if (index >= kTrendSpans.size()) {
    return;
  }
  // Stored before the box is touched, since FollowTo reads the span from here.
  spanIndex = index;
  if (spanBox->currentIndex() != static_cast<int>(index)) {
    // Changing the box emits its signal and enters SetSpan again; that inner call finds the index
    // equal and does not repeat the step.
    spanBox->setCurrentIndex(static_cast<int>(index));
  }
  auto ticker = qSharedPointerDynamicCast<QCPAxisTickerDateTime>(plot->xAxis->ticker());
  ticker->setDateTimeFormat(QString::fromLatin1(kTrendSpans[index].tickFormat));
  const double length = std::chrono::duration<double>(kTrendSpans[index].length).count();
  // A paused view keeps its right edge: ten minutes ending at 14:00 become, with the one-hour
  // span, 13:00 to 14:00.
  const double right = Following() ? lastWallSeconds : plot->xAxis->range().upper;
  // A changed range fits the value axes through the rangeChanged handler set up in BuildPlot.
  plot->xAxis->setRange(right - length, right);
  plot->replot(QCustomPlot::rpQueuedReplot);
}

bool TrendWindow::Following() const {
  return followButton->isChecked();
}

void TrendWindow::SetFollowing(bool follow) {
  // Goes through the button so that its toggled handler updates the caption and, when following
  // resumes, the view. Setting the state it already has emits nothing.
  followButton->setChecked(follow);
}

double TrendWindow::VisibleFrom() const {
  return plot->xAxis->range().lower;
}

double TrendWindow::VisibleTo() const {
  return plot->xAxis->range().upper;
}

void TrendWindow::FollowTo(double wallSeconds) {
  const double length = std::chrono::duration<double>(kTrendSpans[spanIndex].length).count();
  // Sets the chosen span anew, so a zoom made while paused is given up when following resumes.
  plot->xAxis->setRange(wallSeconds - length, wallSeconds);
  // Called here as well because setRange emits no signal when the range is unchanged, while a new
  // sample may still need room.
  FitValueAxes();
  plot->replot(QCustomPlot::rpQueuedReplot);
}

// Fits each value axis to the samples inside the visible time range, so a peak that has scrolled
// out of view no longer flattens the rest.
void TrendWindow::FitValueAxes() {
  for (QCPAxis* axis : {plot->yAxis, plot->yAxis2}) {
    QCPRange fitted;
    bool any = false;
    for (std::size_t index = 0; index < series.size(); ++index) {
      if (graphs[index]->valueAxis() != axis) {
        continue;
      }
      bool found = false;
      const QCPRange range = graphs[index]->getValueRange(found, QCP::sdBoth, plot->xAxis->range());
      if (found) {
        // The first graph found gives the range; later ones on the same axis only widen it.
        fitted =
            any ? QCPRange(std::min(fitted.lower, range.lower), std::max(fitted.upper, range.upper))
                : range;
        any = true;
      }
    }
    if (!any) {
      // With no value in view the axis keeps its last range.
      continue;
    }
    // Values from 20 to 60 get a margin of 40 * 0.05 = 2, so the axis runs from 18 to 62. A flat
    // line at 25 has no height to take a share of and gets 24 to 26.
    const double margin =
        std::max(fitted.size() * kValueMargin, fitted.size() == 0.0 ? kFlatValueHalfRange : 0.0);
    axis->setRange(fitted.lower - margin, fitted.upper + margin);
  }
}

QString TrendWindow::CursorText(double wallSeconds) const {
  // Rounded, not cut off: a whole millisecond may come back from seconds as slightly less, and
  // cutting would miss a sample taken at exactly that time.
  const auto atMs = static_cast<qint64>(std::llround(wallSeconds * kMsPerSecond));
  QString text =
      QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const qint64 joinMs = std::chrono::duration_cast<std::chrono::milliseconds>(kJoinLimit).count();
  for (const auto& one : series) {
    const SampleRing<TrendSample>& samples = one->Samples();
    // The last sample at or before the time.
    std::size_t low = 0;
    // Samples before low are at or before the time, those from high on are later; this needs wall
    // times in rising order. With samples at 1000, 2500 and 4000 ms and a time of 3000, low ends
    // at 2, so the sample at 2500 is read.
    std::size_t high = samples.Size();
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      if (samples[middle].wallMs <= atMs) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    QString value = QStringLiteral("—");
    // Zero means the series is empty or starts after this time.
    if (low > 0) {
      const TrendSample& sample = samples[low - 1];
      // The limit is the one that joins samples, so a value is read out no longer than a line
      // would bridge.
      if (atMs - sample.wallMs <= joinMs) {
        value = ValueText(sample.value, sample.decimals);
      }
    }
    // The gap between the readings is a wide one in Chinese.
    text += tr("　%1 %2").arg(Mnemonic(one->Register()), value);
  }
  return text;
}

void TrendWindow::OnPlotMouseMove(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) != 0) {
    SetFollowing(false);  // a drag pans back in time
  }
  // Converts the pointer's pixel to seconds on the time axis, the unit CursorText takes.
  const double key = plot->xAxis->pixelToCoord(event->position().x());
  cursorLine->point1->setCoords(key, 0);
  cursorLine->point2->setCoords(key, 1);
  cursorLine->setVisible(true);
  cursorLabel->setText(CursorText(key));
  plot->layer(QString::fromLatin1(kCursorLayer))->replot();
}

// The caption depends on both the selected item and the shown series, so this runs when the
// selection changes and after a series is added or removed.
void TrendWindow::UpdateItemButton() {
  const auto reg = static_cast<std::uint8_t>(itemBox->currentData().toUInt());
  addButton->setText(SeriesOf(reg) == nullptr ? tr("添加曲线") : tr("移除曲线"));
}

void TrendWindow::OnItemButton() {
  const auto reg = static_cast<std::uint8_t>(itemBox->currentData().toUInt());
  // Works as a toggle: AddSeries refuses a register already shown, and that refusal leads to its
  // removal.
  if (!AddSeries(reg)) {
    RemoveSeries(reg);
  }
}

files::FileResult TrendWindow::ExportPng(const QString& path) {
  // What QCustomPlot's savePng draws, at the screen's 96 dots an inch.
  constexpr double kDotsPerMetre = 96.0 / 0.0254;
  // Renders the plot at its present size on screen, with the visible time range and marks.
  QImage picture = plot->toPixmap().toImage();
  // 96 / 0.0254 is about 3779.5, stored as 3780 dots per metre. It sets the printed size and
  // leaves the pixels alone.
  picture.setDotsPerMeterX(qRound(kDotsPerMetre));
  picture.setDotsPerMeterY(qRound(kDotsPerMetre));
  QByteArray png;
  // The picture is encoded in memory first, so SaveWhole gets all the bytes at once and its result
  // reports on the file.
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return files::SaveWhole(path, png);
}

void TrendWindow::OnExportButton() {
  const QString name =
      QStringLiteral("trend-%1.png")
          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  const QString path = QFileDialog::getSaveFileName(
      this, tr("导出趋势图"), QDir::home().filePath(name), tr("PNG 图片 (*.png)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) {
    return;
  }
  if (const files::FileResult saved = ExportPng(path); !saved.Ok()) {
    ShowNotice(this, windowTitle(), tr("无法写入图片文件"),
               QStringLiteral("%1: %2").arg(path, saved.Cause()));
  }
}

QObject* TrendWindow::RecorderOwner() {
  // Owned by the parent, a recording survives the closing of this window. Start and Running must
  // be given the same owner, or a reopened trend would not find it.
  return parentWidget() != nullptr ? static_cast<QObject*>(parentWidget()) : this;
}

bool TrendWindow::StartRecording(const QString& path) {
  // One recording at a time from this window; a second start is refused without a notice.
  if (recorder != nullptr) {
    return false;
  }
  std::vector<std::uint8_t> extras;
  // The columns are taken from the series shown now; adding or removing a series later does not
  // touch the running recorder.
  for (const auto& one : series) {
    extras.push_back(one->Register());
  }
  QString message;
  QString detail;
  TrendRecorder* started = TrendRecorder::Start(session, RecordingColumns(extras), path,
                                                RecorderOwner(), &message, &detail);
  if (started == nullptr) {
    ShowNotice(this, windowTitle(), message, detail);
    // The cause stays readable in the label after the notice is closed.
    ShowRecordingState(message);
    return false;
  }
  AttachRecorder(started);
  ShowRecordingState();
  return true;
}

void TrendWindow::StopRecording() {
  if (recorder != nullptr) {
    // The pointer is not cleared here; the handler of Stopped does that, so a recording that ends
    // by itself takes the same path.
    recorder->Stop();
  }
}

void TrendWindow::OnRecordButton() {
  if (recorder != nullptr) {
    StopRecording();
    return;
  }
  const QString name =
      QStringLiteral("trend-%1.csv")
          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  // An existing file is appended to, under its header, so no overwrite
  // question: the header check refuses a file with other columns.
  const QString path = QFileDialog::getSaveFileName(
      this, tr("记录到 CSV 文件"), QDir::home().filePath(name), tr("CSV 文件 (*.csv)"), nullptr,
      QFileDialog::DontConfirmOverwrite);
  if (!path.isEmpty()) {
    StartRecording(path);
  }
}

void TrendWindow::AttachRecorder(TrendRecorder* running) {
  // A null recorder is accepted and means that none is running. The guarded pointer also turns
  // null if the recorder's owner deletes it.
  recorder = running;
  if (running == nullptr) {
    return;
  }
  // With this window as the context object, both connections end when it is deleted, while the
  // recorder may go on.
  connect(running, &TrendRecorder::RowWritten, this, [this] { ShowRecordingState(); });
  connect(running, &TrendRecorder::Stopped, this, [this](const QString& message) {
    // Cleared before the state is shown, because ShowRecordingState chooses its caption and text
    // by this pointer.
    recorder = nullptr;
    ShowRecordingState(message);
  });
}

void TrendWindow::ShowRecordingState(const QString& message) {
  recordButton->setText(recorder != nullptr ? tr("停止记录") : tr("开始记录..."));
  QString text;
  if (recorder != nullptr) {
    QStringList columns;
    for (const std::uint8_t reg : recorder->Columns()) {
      columns << Mnemonic(reg);
    }
    text = tr("记录中：%1（%2 行%3）　列：%4")
               .arg(recorder->Path())
               .arg(recorder->Rows())
               .arg((recorder->Appended() ? tr("，追加到已有文件") : QString()) +
                    (recorder->CutLastLine() ? tr("，已去掉不完整的末行") : QString()))
               .arg(columns.join(QStringLiteral(", ")));
  } else {
    // The message counts only while nothing is recorded: it carries why a start failed or a
    // recording stopped, and an empty one gives the idle text.
    text = message.isEmpty() ? tr("未在记录") : message;
  }
  if (recordLabel->text() != text) {
    recordLabel->setText(text);
  }
}

}  // namespace panel::tools
