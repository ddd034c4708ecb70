#include "session/panel_session.h"

#include <QDateTime>
#include <algorithm>

namespace panel::session {

namespace {

constexpr std::chrono::milliseconds kTimer1Interval = link::kPollPeriod;
constexpr std::chrono::milliseconds kTimer2Interval = values::kMenuRefreshPeriod;

bool CarriesChunk(link::LinkEventKind kind) {
  switch (kind) {
    case link::LinkEventKind::kAnswer:
    case link::LinkEventKind::kCheckFailed:
    case link::LinkEventKind::kEcho:
    case link::LinkEventKind::kWriteRefused:
    case link::LinkEventKind::kNotTheEcho:
    case link::LinkEventKind::kLateAnswer:
    case link::LinkEventKind::kUnsolicited:
      return true;
    default:
      return false;
  }
}

}  // namespace

PanelSession::PanelSession(view::PanelView& view, comm::CommPort& port, link::LinkTiming timing,
                           QObject* parent)
    : QObject(parent),
      Timer1(new QTimer(this)),
      Timer2(new QTimer(this)),
      view(view),
      port(port),
      timing(timing),
      controller(std::make_unique<link::ControllerLink>(view, port, std::move(timing))),
      entries(std::make_unique<values::ParameterEntries>(view, *controller)),
      menus(std::make_unique<values::MenuPanels>(view, controller->Image())) {
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimer1Interval);
  Timer1->setTimerType(Qt::PreciseTimer);
  // The menu refresh needs no clock of its own: it runs right after what it
  // shows may have changed (a handled chunk, a selection change), and Timer2
  // runs it once, 200 ms on, after the operator types into a display cell or
  // picks from a list, which the refresh then puts back. So it never wakes
  // the window for nothing.
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(kTimer2Interval);
  Timer2->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, &PanelSession::Timer1Timer);
  connect(Timer2, &QTimer::timeout, this, &PanelSession::Timer2Timer);
  connect(&port, &comm::CommPort::ReceiveData, this, &PanelSession::Comm1ReceiveData);
  connect(&port, &comm::CommPort::ChunksDropped, this, &PanelSession::OnChunksDropped);
  controller->SetObserver([this](const link::LinkEvent& event) { OnLinkEvent(event); });
}

PanelSession::~PanelSession() {
  // The link calls back into the view; stop the timers and the receive
  // path before the view goes.
  Timer1->stop();
  Timer2->stop();
  disconnect(&port, nullptr, this, nullptr);
}

void PanelSession::Start() {
  Timer1->start();
  Timer2->start();  // the first refresh
}

void PanelSession::Timer1Timer() {
  controller->Timer1Timer();
}

void PanelSession::Timer2Timer() {
  menus->Timer2Timer();
}

void PanelSession::RefreshMenusSoon() {
  Timer2->start();
}

void PanelSession::Comm1ReceiveData(const QByteArray& chunk) {
  chunkArrivedAt = Now();
  // Chunks are at most 4096 bytes; the bound only keeps the count in range.
  const auto length = static_cast<std::uint16_t>(std::min<qsizetype>(chunk.size(), 0xFFFF));
  controller->Comm1ReceiveData(reinterpret_cast<const std::uint8_t*>(chunk.constData()), length);
  Timer2Timer();
}

void PanelSession::PortClosed() {
  controller->ResetLine();
}

void PanelSession::OnChunksDropped(std::uint32_t chunks, std::uint32_t bytes) {
  LineRecord record;
  record.at = Now();
  record.event = {
      .kind = link::LinkEventKind::kHandOffDropped, .droppedChunks = chunks, .droppedBytes = bytes};
  emit LineActivity(record);
}

void PanelSession::EntryButtonClick(view::Control button) {
  entries->EntryButtonClick(button);
}

void PanelSession::ProgramCommandClick(std::size_t index) {
  entries->ProgramCommandClick(index);
}

void PanelSession::SelectionChange(std::size_t menu) {
  if (menu < values::kMenus.size()) {
    menus->SelectionChange(values::kMenus[menu]);
  }
}

LineTime PanelSession::Now() const {
  return {timing.now(), QDateTime::currentMSecsSinceEpoch()};
}

void PanelSession::OnLinkEvent(const link::LinkEvent& event) {
  LineRecord record;
  record.at = CarriesChunk(event.kind) ? chunkArrivedAt : Now();
  record.bytes = QByteArray(reinterpret_cast<const char*>(event.bytes.data()),
                            static_cast<qsizetype>(event.bytes.size()));
  record.event = event;
  record.event.bytes = {};
  emit LineActivity(record);
}

}  // namespace panel::session
