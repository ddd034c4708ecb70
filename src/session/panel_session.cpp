/*
 * Holds the operator's side of the session on the window thread and passes the line work to a
 * LineEngine, by default on a thread of its own. Commands travel down through ToEngine as calls
 * that carry copies of their arguments; results come back as the engine's signals, connected in
 * the constructor. OnUpdated turns an update into new link state, panel texts and signals for
 * listeners. portState is this side's own view of the line: it changes before the engine is asked,
 * and the engine's answers are checked against it when they arrive.
 */
#include "session/panel_session.h"

#include <QDateTime>
#include <QMetaObject>
#include <utility>

#include "session/line_engine.h"
#include "text_forms/leading_integer.h"
#include "values/entry_filter.h"

namespace panel::session {

namespace {

// The menu refresh needs no clock of its own: it runs right after what it
// shows may have changed (a handled chunk, a selection change), and
// RefreshTimer runs it once, 200 ms on, after the operator types into a
// display cell or picks from a list, which the refresh then puts back. So it
// never wakes the window for nothing.
constexpr std::chrono::milliseconds kRefreshDelay = values::kMenuRefreshPeriod;

// The length is passed along because a string_view need not end in a null character.
QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The panel's texts the entries and menus read, as the window starts.
void TakeStartTexts(view::PanelModel& panel) {
  for (const values::Menu& menu : values::kMenus) {
    panel.Typed(menu.selector, menu.startItem);
  }
  for (const values::Entry& entry : values::kEntries) {
    panel.Typed(entry.display, values::kCellStartText);
    panel.Typed(entry.edit, values::kCellStartText);
  }
}

}  // namespace

PanelSession::PanelSession(SessionSetup setup, QObject* parent)
    : QObject(parent),
      time(setup.time != nullptr ? *setup.time : bus::SteadyTime()),
      engine(new LineEngine(std::move(setup.makeLine), time, setup.holdPauses)),
      entries(panel, *this, linkState.image),
      menus(panel, linkState.image, entries),
      lastValidStation(QString::number(link::kStartStation)) {
  // A queued connection stores copies of a signal's arguments, which needs these types known to
  // the meta-object system.
  qRegisterMetaType<LinkUpdate>();
  qRegisterMetaType<LineRecord>();
  qRegisterMetaType<comm::OpenResult>();
  qRegisterMetaType<comm::PortSettings>();
  TakeStartTexts(panel);

  RefreshTimer = new QTimer(this);
  RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
  RefreshTimer->setInterval(kRefreshDelay);
  RefreshTimer->setSingleShot(true);
  connect(RefreshTimer, &QTimer::timeout, this, &PanelSession::RefreshMenus);

  connect(engine, &LineEngine::Updated, this, &PanelSession::OnUpdated);
  connect(engine, &LineEngine::PortOpened, this, [this](const comm::OpenResult& result) {
    if (portState != PortState::kOpening) {
      return;  // closed again meanwhile
    }
    portState = result.Ok() ? PortState::kOpen : PortState::kClosed;
    if (std::exchange(resuming, false)) {
      emit PortResumed(result);
    } else {
      emit PortOpened(result);
    }
  });
  connect(engine, &LineEngine::PortClosed, this, &PanelSession::PortClosed);
  connect(engine, &LineEngine::PortLost, this, [this](const QString& where) {
    // Only an open line can be lost: if ClosePort or PausePort ran while this signal was queued,
    // their state stands and nothing is told.
    if (portState == PortState::kOpen) {
      portState = PortState::kLost;
      emit PortLost(where);
    }
  });
  connect(engine, &LineEngine::PortBack, this, [this](const QString& where) {
    if (portState == PortState::kLost) {
      portState = PortState::kOpen;
      emit PortBack(where);
    }
  });
  if (setup.lineThread) {
    lineThread.setObjectName(QStringLiteral("Line"));
    // The engine has no parent, since an object with one cannot change threads. The connections
    // above pick direct or queued delivery at each emit, so they suit both setups.
    engine->moveToThread(&lineThread);
    connect(&lineThread, &QThread::finished, engine, &QObject::deleteLater);
    lineThread.start();
  } else {
    ownEngine.reset(engine);
  }
}

PanelSession::~PanelSession() {
  // Stopped first, so no refresh fires while the session is being taken down.
  RefreshTimer->stop();
  // Nothing the line tells from here on reaches this side.
  disconnect(engine, nullptr, this, nullptr);
  // This branch must return before the blocking call below, which would deadlock with an engine
  // living on the calling thread.
  if (ownEngine) {
    ownEngine.reset();
    return;
  }
  // The line closes on its own thread, then the thread ends.
  QMetaObject::invokeMethod(
      engine, [target = engine] { target->Shutdown(); }, Qt::BlockingQueuedConnection);
  // The wait is needed because destroying a QThread that still runs ends the program.
  lineThread.quit();
  lineThread.wait();
}

// Callers capture by value, because with a line thread the call runs after they may have returned.
template <typename Call>
void PanelSession::ToEngine(Call call) {
  // On the engine's own thread a direct call; else queued, in order.
  QMetaObject::invokeMethod(engine, [target = engine, call = std::move(call)] { call(*target); });
}

LineTime PanelSession::Now() const {
  return {time.Now(), QDateTime::currentMSecsSinceEpoch()};
}

void PanelSession::Start() {
  ToEngine([](LineEngine& line) { line.Start(); });
  RefreshTimer->start();  // the first refresh
}

void PanelSession::OnUpdated(const LinkUpdate& update) {
  linkState = update.state;
  Apply(update.changes, panel);
  // Worked out before overview is overwritten, so an update that empties a filled list is
  // announced too, while empty after empty stays quiet.
  const bool overviewChanged = !update.overview.empty() || !overview.empty();
  overview = update.overview;
  for (const LineRecord& record : update.records) {
    // Station 0 marks the panel's own station here; its records go out on both signals,
    // LineActivity first.
    if (record.station == 0) {
      emit LineActivity(record);
    }
    emit BusActivity(record);
  }
  // The refresh comes after the records, so it does not alter the panel before their listeners are
  // told.
  if (update.chunkTaken) {
    RefreshMenus();
  }
  if (overviewChanged) {
    emit OverviewChanged();
  }
}

// --- state ----------------------------------------------------------------

void PanelSession::SetStation(std::string_view text) {
  panel.Typed(view::Control::ComboBox1, text);
  // "0x10" asks station 16 and is remembered as typed; "300" names none, so the engine is told to
  // ask no station while lastValidStation keeps the earlier text.
  station = text_forms::StationFromText(text);
  if (station) {
    lastValidStation = FromView(text);
  }
  ToEngine([next = station](LineEngine& line) { line.SetStation(next); });
}

void PanelSession::SetCommunicationOn(bool on) {
  communicationOn = on;
  ToEngine([on](LineEngine& line) { line.SetCommunicationOn(on); });
}

void PanelSession::SetPortSettings(const comm::PortSettings& settings) {
  // Compared before portSettings takes the new values, or the speeds would always match.
  const bool newSpeed = settings.line.baudRate != portSettings.line.baudRate;
  portSettings = settings;
  // An open line takes a new speed at once, with the framing stored
  // beside it; a new name or framing alone waits for the next open.
  if (newSpeed && portState == PortState::kOpen) {
    ToEngine([line = settings.line](LineEngine& engineLine) { engineLine.ApplyLineSettings(line); });
  }
}

void PanelSession::OpenPort() {
  // Set before the engine is asked: without a line thread PortOpened can arrive inside the call
  // below, and its handler drops it unless the state is kOpening.
  portState = PortState::kOpening;
  resuming = false;
  ToEngine([settings = portSettings](LineEngine& line) { line.Open(settings); });
}

void PanelSession::ClosePort() {
  // Takes effect at once, so a late PortOpened is ignored and a ResumePort after a pause finds
  // nothing to reopen.
  portState = PortState::kClosed;
  resuming = false;
  ToEngine([](LineEngine& line) { line.Close(); });
}

void PanelSession::PausePort(std::function<void()> ready) {
  // With nothing to close, `ready` runs inside this call. A closed line stays kClosed, so the
  // later ResumePort leaves it closed.
  if (portState == PortState::kClosed || portState == PortState::kPaused) {
    ready();
    return;
  }
  portState = PortState::kPaused;
  resuming = false;
  // Connected before the close is asked for, as PortClosed may be emitted within that call. The
  // single shot keeps later closes from running `ready` again.
  connect(
      this, &PanelSession::PortClosed, this, [ready = std::move(ready)] { ready(); },
      Qt::SingleShotConnection);
  ToEngine([](LineEngine& line) { line.Close(); });
}

void PanelSession::ResumePort() {
  if (portState != PortState::kPaused) {
    return;
  }
  portState = PortState::kOpening;
  // Steers the next open result to PortResumed; the PortOpened handler clears it as it reads it.
  resuming = true;
  ToEngine([settings = portSettings](LineEngine& line) { line.Open(settings); });
}

// --- the panel ----------------------------------------------------------

void PanelSession::EntryButtonClick(view::Control button) {
  entries.EntryButtonClick(button);
}

void PanelSession::ProgramCommandClick(std::size_t index) {
  entries.ProgramCommandClick(index);
}

void PanelSession::SelectionChange(std::size_t menu, std::string_view text) {
  if (menu >= values::kMenus.size()) {
    return;
  }
  panel.Typed(values::kMenus[menu].selector, text);
  menus.SelectionChange(values::kMenus[menu]);
  menus.Refresh();
}

void PanelSession::Typed(view::Control cell, std::string_view text) {
  panel.Typed(cell, text);
}

bool PanelSession::AcceptsKey(view::Control cell, char32_t key) const {
  return values::AcceptEntryKey(panel, cell, key);
}

void PanelSession::RefreshMenusSoon() {
  // Starting a running timer restarts it, so with the 200 ms delay, calls at 0 and 100 ms give one
  // refresh at 300 ms.
  RefreshTimer->start();
}

void PanelSession::RefreshMenus() {
  menus.Refresh();
}

void PanelSession::PollTick() {
  ToEngine([](LineEngine& line) { line.PollTick(); });
}

void PanelSession::StopPollTick() {
  ToEngine([](LineEngine& line) { line.StopTick(); });
}

void PanelSession::SetOverviewStations(const std::vector<std::uint8_t>& stations) {
  overviewStations = stations;
  // Closing the overview drops its rows at once; a new non-empty list leaves the old rows in place
  // until the next update.
  if (stations.empty()) {
    overview.clear();
  }
  ToEngine([stations](LineEngine& line) { line.SetOverviewStations(stations); });
}

void PanelSession::SetLastFound(FinderResult result) {
  lastFound = std::move(result);
  emit LastFoundChanged();
}

bool PanelSession::WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped) {
  // The call is passed on whatever the result below, which is judged from this side's switch and
  // station without waiting for the engine.
  ToEngine([reg, value, clamped](LineEngine& line) { line.WriteRegister(reg, value, clamped); });
  return communicationOn && station.has_value();
}

}  // namespace panel::session
