// The time the line's and the gateway's timed rules run on, and how they
// are woken: the steady clock and Qt's timers in the program, a hand-turned
// clock in the tests, so that a rule that depends on time (the poll tick, a
// response time, a late window, a pause, a poll pace, a command's expiry, a
// controller's silence, a publish interval) is tested without waiting for
// it.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace panel::bus {

using Clock = std::chrono::steady_clock;

class Timebase {
 public:
  // A one-shot alarm that calls its function on the owner's thread once
  // the time it is armed for has come. Arming it again replaces that time.
  class Alarm {
   public:
    virtual ~Alarm() = default;
    virtual void Arm(Clock::time_point at) = 0;
    virtual void Disarm() = 0;
    virtual bool Armed() const = 0;
  };

  virtual ~Timebase() = default;
  virtual Clock::time_point Now() const = 0;
  // `context`: the object whose thread the alarm rings on, and goes with
  // when it is moved to another thread (none: the thread that makes it).
  virtual std::unique_ptr<Alarm> MakeAlarm(std::function<void()> ring,
                                           QObject* context = nullptr) = 0;
};

// The steady clock; each alarm a precise single-shot QTimer.
class SteadyTimebase final : public Timebase {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  std::unique_ptr<Alarm> MakeAlarm(std::function<void()> ring,
                                   QObject* context = nullptr) override;
};

// The one the service runs on.
Timebase& SteadyTime();

}  // namespace panel::bus
