/*
 * Builds and runs the overview window, in which the operator picks stations on the line and
 * watches their readings. Typed text or the finder's last result becomes a station list, which
 * Poll hands to the session. The session's signals and a one-second timer then lead to Refresh,
 * which copies the session's rows into the model and rebuilds the state and cadence lines. The
 * session is the shared state: the window reads the list back from it and keeps no copy of its
 * own. The session must outlive the window, because the destructor still calls it to clear the
 * list.
 */
#include "tools/bus_overview/bus_overview_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "comm/port_text.h"
#include "link/controller_link.h"
#include "link/register_map.h"
#include "tools/bus_overview/station_list.h"

namespace panel::tools {

namespace {

using namespace std::chrono_literals;

// The rows' ages count on by the second.
constexpr std::chrono::milliseconds kAgeInterval = 1s;
const QColor kFaultRed(0xB0, 0x00, 0x00);
const QColor kHintGrey(0x50, 0x50, 0x50);

// Gives up to four significant digits without trailing zeros, so 1500 ms becomes "1.5" and 2000 ms
// becomes "2".
QString SecondsText(std::chrono::milliseconds span) {
  return QString::number(std::chrono::duration<double>(span).count(), 'g', 4);
}

}  // namespace

// Splits the finder's result by whether it fits the line as set now. A result from another port
// yields an empty answer, with elsewhere at 0 too, so callers can tell "not searched here" from
// "found here at other settings".
FoundOnLine FoundOnThisLine(const session::FinderResult& found,
                            const comm::PortSettings& settings) {
  FoundOnLine here;
  if (found.portName != settings.portName) {
    return here;
  }
  // Behind a socket the far end owns the speed and framing.
  const bool network = comm::IsNetwork(comm::ParsePortText(settings.portName).meant);
  for (const session::FoundStation& station : found.stations) {
    // On a network port each station found is taken whatever line settings it carries, so
    // elsewhere stays 0 there.
    if (network || station.line == settings.line) {
      here.stations.push_back(station.station);
    } else {
      ++here.elsewhere;
    }
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: {5, 3, 5} becomes
  // {3, 5, 5} and then {3, 5}. UseFound also relies on the ascending order when it cuts the list.
  std::sort(here.stations.begin(), here.stations.end());
  here.stations.erase(std::unique(here.stations.begin(), here.stations.end()), here.stations.end());
  return here;
}

BusOverviewWindow::BusOverviewWindow(session::PanelSession& session, OverviewHooks hooks,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), session(session), hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("BusOverview"));
  // A window of its own does not inherit its parent's face; take it before
  // any text is laid out, so no other CJK face is ever loaded.
  if (parent != nullptr) {
    setFont(parent->font());
  }
  setWindowTitle(tr("总线总览"));
  // Closing deletes the window, and so runs the destructor that takes the stations off the line.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(800, 420);

  auto* stationsLabel = new QLabel(tr("站号："), this);
  stationsEdit = new QLineEdit(this);
  stationsEdit->setObjectName(QStringLiteral("OverviewStations"));
  stationsEdit->setPlaceholderText(tr("例如 1-8,12"));
  stationsLabel->setBuddy(stationsEdit);
  applyButton = new QPushButton(tr("询问这些站"), this);
  applyButton->setObjectName(QStringLiteral("OverviewApplyButton"));
  foundButton = new QPushButton(tr("用查找结果"), this);
  foundButton->setObjectName(QStringLiteral("OverviewFoundButton"));
  auto* top = new QHBoxLayout;
  top->addWidget(stationsLabel);
  top->addWidget(stationsEdit, 1);
  top->addWidget(applyButton);
  top->addWidget(foundButton);

  const auto textLine = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    // Some messages quote what the operator typed; as plain text, typed markup is shown literally
    // and not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The texts change; the window's size limits must not follow them.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    return label;
  };
  messageLabel = textLine("OverviewMessage");
  stateLabel = textLine("OverviewState");
  cadenceLabel = textLine("OverviewCadence");
  // A hint: in a quieter colour than the lines above it, still easy to read.
  QPalette hint = cadenceLabel->palette();
  hint.setColor(QPalette::WindowText, kHintGrey);
  cadenceLabel->setPalette(hint);

  table = new QTableView(this);
  table->setObjectName(QStringLiteral("OverviewTable"));
  // The view does not own the model, which is a member of this window and so lives exactly as long
  // as it does.
  table->setModel(&model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(OverviewModel::kStation, 90);
  table->setColumnWidth(OverviewModel::kState, 130);
  table->setColumnWidth(OverviewModel::kPv, 64);
  table->setColumnWidth(OverviewModel::kSp, 64);
  table->setColumnWidth(OverviewModel::kError, 56);
  // The lamp columns lie between kFirstLamp and kLastAnswer, so the loop follows the number of
  // lamps. The last column gets no width here because it stretches.
  for (int lamp = OverviewModel::kFirstLamp; lamp < OverviewModel::kLastAnswer; ++lamp) {
    table->setColumnWidth(lamp, 38);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(messageLabel);
  layout->addWidget(stateLabel);
  layout->addWidget(table, 1);
  layout->addWidget(cadenceLabel);

  connect(applyButton, &QPushButton::clicked, this, &BusOverviewWindow::ApplyStations);
  connect(stationsEdit, &QLineEdit::returnPressed, this, &BusOverviewWindow::ApplyStations);
  connect(foundButton, &QPushButton::clicked, this, &BusOverviewWindow::UseFound);
  connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // The constructor's parameter is also called hooks and has been moved from, so the member has
    // to be reached through this. The hook may be unset, in which case a double-click does
    // nothing.
    if (const auto station = model.StationAt(index.row()); station && this->hooks.useStation) {
      this->hooks.useStation(*station);
      // Moves the panel mark to the new row at once, without waiting for the next tick.
      Refresh();
    }
  });
  using session::PanelSession;
  connect(&session, &PanelSession::OverviewChanged, this, &BusOverviewWindow::Refresh);
  connect(&session, &PanelSession::PortOpened, this, &BusOverviewWindow::Refresh);
  connect(&session, &PanelSession::PortResumed, this, &BusOverviewWindow::Refresh);
  connect(&session, &PanelSession::PortClosed, this, &BusOverviewWindow::Refresh);
  connect(&session, &PanelSession::PortLost, this, &BusOverviewWindow::Refresh);
  connect(&session, &PanelSession::PortBack, this, &BusOverviewWindow::Refresh);
  connect(&session, &PanelSession::LastFoundChanged, this, &BusOverviewWindow::ShowFoundButton);
  ageTimer.setInterval(kAgeInterval);
  // Ages grow even when no station is read and no signal comes, so the timer has to refresh as
  // well.
  connect(&ageTimer, &QTimer::timeout, this, &BusOverviewWindow::Refresh);
  ageTimer.start();

  messageLabel->hide();
  // Tested beforehand because UseFound would otherwise greet the operator with a red message
  // whenever nothing has been found yet. It has to follow the hide() above, since UseFound shows
  // the message label again.
  if (!FoundOnThisLine(session.LastFound(), session.PortSettings()).stations.empty()) {
    UseFound();
  }
  // Needed when UseFound did not run: the rows, labels and button state are first filled in here.
  Refresh();
  // Size limits are settled before the window exists, so showing it sets
  // none afterwards.
  layout->activate();
}

BusOverviewWindow::~BusOverviewWindow() {
  // The panel's station has the line to itself again, at its own pace.
  session.SetOverviewStations({});
}

bool BusOverviewWindow::ApplyStations() {
  // On a fault the function returns before Poll, so the session keeps the list it had.
  const StationList list = ParseStationList(stationsEdit->text());
  if (!list.Ok()) {
    ShowMessage(StationListFaultText(list), true);
    return false;
  }
  ShowMessage({}, false);
  Poll(list.stations);
  return true;
}

bool BusOverviewWindow::UseFound() {
  const FoundOnLine found = FoundOnThisLine(session.LastFound(), session.PortSettings());
  if (found.stations.empty()) {
    // Two different reasons for an empty list: stations found here at other settings, which the
    // operator can switch to, or none found on this port at all.
    ShowMessage(found.elsewhere > 0
                    ? tr("查找找到的 %1 个站都不在现在的波特率和位元下：先在查找窗口使用所选设置")
                          .arg(found.elsewhere)
                    : tr("还没有在这个端口上找到控制器"),
                true);
    return false;
  }
  // Keeps the lowest station numbers, as the list is ascending. Were the limit 4, {2, 3, 5, 8, 9}
  // would be cut to {2, 3, 5, 8}, and the message below would give both counts.
  const std::vector<std::uint8_t> taken(
      found.stations.begin(),
      found.stations.begin() +
          static_cast<std::ptrdiff_t>(std::min(found.stations.size(), kOverviewStationLimit)));
  // Setting the text emits neither returnPressed nor clicked, so ApplyStations does not run as
  // well. The text is in the form ApplyStations reads, so the operator can edit it and apply it
  // again.
  stationsEdit->setText(StationListText(taken));
  QString text = tr("查找结果：%1 个站").arg(taken.size());
  if (taken.size() < found.stations.size()) {
    text += tr("（找到 %1 个，只列出前 %2 个）").arg(found.stations.size()).arg(taken.size());
  }
  if (found.elsewhere > 0) {
    text += tr("；另有 %1 个站是在其他波特率或位元下找到的，未列入").arg(found.elsewhere);
  }
  ShowMessage(text, false);
  Poll(taken);
  return true;
}

void BusOverviewWindow::Poll(const std::vector<std::uint8_t>& stations) {
  // The session is told only of a real change. The vectors are compared in order, which works
  // because both callers pass ascending lists without repeats.
  if (stations != session.OverviewStations()) {
    session.SetOverviewStations(stations);
  }
  Refresh();
}

// An empty text hides the label. The colour is set each time, so an ordinary message after a fault
// goes back to the window's own text colour.
void BusOverviewWindow::ShowMessage(const QString& text, bool fault) {
  messageLabel->setText(text);
  QPalette palette = messageLabel->palette();
  palette.setColor(QPalette::WindowText,
                   fault ? kFaultRed : this->palette().color(QPalette::WindowText));
  messageLabel->setPalette(palette);
  messageLabel->setVisible(!text.isEmpty());
}

void BusOverviewWindow::ShowFoundButton() {
  const FoundOnLine found = FoundOnThisLine(session.LastFound(), session.PortSettings());
  // Also enabled when stations were found only at other settings, so that a click can bring up
  // UseFound's explanation.
  foundButton->setEnabled(!found.stations.empty() || found.elsewhere > 0);
  foundButton->setToolTip(foundButton->isEnabled()
                              ? tr("列出查找控制器最近一次在这个端口上找到的站")
                              : tr("还没有在这个端口上查找控制器"));
}

void BusOverviewWindow::Refresh() {
  const bool asking = session.PortIsOpen() && session.CommunicationOn();
  // Must come before StateText, which counts the answering rows from the model. The steady time
  // passed here is what the ages are measured against.
  model.Show(session.Overview(), session.Station(), session.Now().steady, asking);
  const QString state = StateText();
  // Refresh runs at least once a second, so a label is touched only when its text differs.
  if (stateLabel->text() != state) {
    stateLabel->setText(state);
  }
  const QString cadence = CadenceText();
  if (cadenceLabel->text() != cadence) {
    cadenceLabel->setText(cadence);
  }
  ShowFoundButton();  // the port may have been changed meanwhile
}

// Looks first for a reason why nothing is being asked. With no stations listed it shows that
// reason, or else a hint on what to type; with stations listed it adds to the reason that the
// values are old. Without a reason it counts the rows that answer.
QString BusOverviewWindow::StateText() const {
  const bool listed = !session.OverviewStations().empty();
  QString why;
  switch (session.Port()) {
    case session::PortState::kClosed:
    case session::PortState::kOpening:
      why = tr("串口未打开");
      break;
    case session::PortState::kPaused:
      why = tr("查找控制器时通讯暂停");
      break;
    case session::PortState::kLost:
      why = tr("串口已断开，回来后继续");
      break;
    case session::PortState::kOpen:
      if (!session.CommunicationOn()) {
        why = tr("通讯未开启");
      }
      break;
  }
  if (!listed) {
    return why.isEmpty() ? tr("输入站号（例如 1-8,12）后按“询问这些站”") : why;
  }
  if (!why.isEmpty()) {
    return tr("%1：表中是上次读到的数值，不是现在的").arg(why);
  }
  int answering = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    answering += model.StateAt(row) == StationState::kAnswering ? 1 : 0;
  }
  return tr("正在询问 %1 个站，%2 个应答；双击一行把它设为面板的站号")
      .arg(session.OverviewStations().size())
      .arg(answering);
}

QString BusOverviewWindow::CadenceText() const {
  const auto tick = link::kPollPeriod;
  const auto blocks = static_cast<int>(link::kPollBlocks.size());
  const auto count = static_cast<int>(session.OverviewStations().size());
  // With nothing listed the panel's station has each tick, so the doubled periods below do not
  // apply.
  if (count == 0) {
    return tr("面板的站号每 %1 s 读一块（三块一轮 %2 s），与不开本窗口时一样")
        .arg(SecondsText(tick), SecondsText(tick * blocks));
  }
  // The panel's station and these take alternate ticks; these go by turn.
  return tr("面板的站号与这里的站隔拍轮流：面板的站号每 %1 s 读一块（三块一轮 %2 s），"
            "这里每个站每 %3 s 读一块（一轮 %4 s），不应答的站隔一段时间再问。"
            "关闭本窗口后面板的站号恢复每 %5 s 一块")
      .arg(SecondsText(2 * tick), SecondsText(2 * tick * blocks), SecondsText(2 * tick * count),
           SecondsText(2 * tick * count * blocks), SecondsText(tick));
}

}  // namespace panel::tools
