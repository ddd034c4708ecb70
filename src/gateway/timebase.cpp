/*
 * Provides alarms on the steady clock, each a single-shot QTimer, so they ring from the event loop
 * of the thread that made them. SteadyTime returns one shared instance, made on first use.
 */
#include "gateway/timebase.h"

#include <algorithm>

namespace panel::gateway {

namespace {

class TimerAlarm final : public Timebase::Alarm {
 public:
  explicit TimerAlarm(std::function<void()> ring) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [ring = std::move(ring)] { ring(); });
  }
  void Arm(Clock::time_point at) override {
    // Rounded up so that it cannot ring early: 1.2 ms left becomes 2 ms. A time already past gives
    // 0, which rings on the next pass of the event loop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
    timer.start(std::max(left, std::chrono::milliseconds(0)));
  }
  void Disarm() override { timer.stop(); }
  bool Armed() const override { return timer.isActive(); }

 private:
  QTimer timer;
};

}  // namespace

std::unique_ptr<Timebase::Alarm> SteadyTimebase::MakeAlarm(std::function<void()> ring) {
  return std::make_unique<TimerAlarm>(std::move(ring));
}

Timebase& SteadyTime() {
  static SteadyTimebase steady;
  return steady;
}

}  // namespace panel::gateway
