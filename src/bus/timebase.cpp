/*
 * Turns a steady-clock deadline into a wait on a single-shot Qt timer, one per alarm, whose
 * timeout calls the alarm's function from the event loop.
 */
#include "bus/timebase.h"

#include <algorithm>

namespace panel::bus {

namespace {

class TimerAlarm final : public Timebase::Alarm {
 public:
  TimerAlarm(std::function<void()> ring, QObject* context) : timer(new QTimer(context)) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [ring = std::move(ring)] { ring(); });
  }
  ~TimerAlarm() override { delete timer; }
  TimerAlarm(const TimerAlarm&) = delete;
  TimerAlarm& operator=(const TimerAlarm&) = delete;

  void Arm(Clock::time_point at) override {
    // Rounded up so the wait does not end short of the deadline: 2.3 ms left becomes 3, not 2.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
    // A deadline already past gives 0, so it still rings from the event loop, not inside this
    // call.
    timer->start(std::max(left, std::chrono::milliseconds(0)));
  }
  void Disarm() override { timer->stop(); }
  bool Armed() const override { return timer->isActive(); }

 private:
  QTimer* timer;  // a child of the context, so that it moves with it
};

}  // namespace

std::unique_ptr<Timebase::Alarm> SteadyTimebase::MakeAlarm(std::function<void()> ring,
                                                          QObject* context) {
  return std::make_unique<TimerAlarm>(std::move(ring), context);
}

Timebase& SteadyTime() {
  // Built on the first call, then shared by later callers.
  static SteadyTimebase steady;
  return steady;
}

}  // namespace panel::bus
