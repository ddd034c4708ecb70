// One line of the gateway and the controllers on it: the line scheduler
// with the gateway's policy (bus::GatewayPolicy): requests back to back as
// the line frees, each controller's three blocks no more often than the
// line's poll cycle, a controller gone silent asked again only after a
// back-off, a write not on the line within kCommandExpiry dropped, and a
// line that would not open or vanished tried again by the clock or opened
// again when its device is back. It tells the gateway what each
// controller's link did, how each write ended, and when the line is up or
// down, and counts the health of the line and of each controller on it.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus/line_health.h"
#include "bus/line_scheduler.h"
#include "bus/timebase.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"
#include "link/controller_link.h"
#include "link/write_outcome.h"

namespace panel::gateway {

using bus::Clock;
using bus::SteadyTime;
using bus::Timebase;
using link::WriteOutcome;

// What a line poller tells; `controller` counts the line's controllers from 0.
class LineListener {
 public:
  virtual ~LineListener() = default;
  virtual void OnLinkEvent(int line, int controller, const link::LinkEvent& event) = 0;
  // The line opened (up) or vanished or failed to open (down), with why.
  virtual void OnLineState(int line, bool up, const QString& text) = 0;
  virtual void OnWriteOutcome(int line, std::uint64_t tag, const WriteOutcome& outcome) = 0;
};

// How long a write may wait for its line before it is dropped: past a
// request on the line (its response time) and a late-answer window, not
// past what an operator would still expect to happen.
inline constexpr std::chrono::seconds kCommandExpiry{5};
// A controller whose reads went unanswered twice in a row is asked again
// after 5 s, then 10, 20 and at most every 30 s until it answers: a dead
// controller costs its line one response time and late window (4.5 s) per
// 30 s, and one that returns is seen again within 30 s.
inline constexpr bus::BackOff kSilentBackOff{std::chrono::seconds(5), std::chrono::seconds(30)};

// The gateway's policy for a line with this poll cycle.
bus::Policy GatewayPolicy(std::chrono::milliseconds pollCycle);

class LinePoller final : public QObject {
  Q_OBJECT

 public:
  // `pollCycle`: the least time for one controller's three blocks; zero
  // for as fast as the line allows.
  LinePoller(int index, comm::PortSettings settings, std::chrono::milliseconds pollCycle,
             const std::vector<std::uint8_t>& stations, LineListener& listener,
             comm::LineMaker makeLine, Timebase& timebase, QObject* parent = nullptr);

  // Opens the line and polls; reopens it whenever it vanishes.
  void Start();
  // Closes the line; nothing more is told.
  void Stop();
  // Queues a Write Single Register for the controller; its outcome is told
  // with `tag` (a tag of the caller's, never 0). Nothing waits for a line
  // that is down: false, and nothing is told.
  bool QueueWrite(int controller, std::uint8_t reg, std::uint16_t value, std::uint64_t tag);

  bool LineUp() const { return scheduler.LineUp(); }
  const link::ControllerLink& Link(int controller) const { return scheduler.Link(controller); }
  const comm::PortSettings& Settings() const { return settings; }
  // Whether a controller is asked less often because it went silent.
  bool BackingOff(int controller) const { return scheduler.BackingOff(controller); }
  const bus::LineHealth& LineHealth() const { return lineHealth; }
  const bus::LineHealth& Health(int controller) const {
    return health[static_cast<std::size_t>(controller)];
  }

 private:
  void OnOpened(const comm::OpenResult& result);
  void LineDown(const QString& text);

  const int index;
  comm::PortSettings settings;
  LineListener& listener;
  bus::LineScheduler scheduler;
  bus::LineHealth lineHealth;
  std::vector<bus::LineHealth> health;  // per controller
  bool up = false;
  QString downText;  // why the line is down, as last told
};

}  // namespace panel::gateway
