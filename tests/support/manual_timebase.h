// A hand-turned clock for the timed rules of the line and the gateway: time stands still
// until the test advances it, and each alarm rings, in time order, as the
// clock passes its time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "bus/timebase.h"

namespace panel::testing {

class ManualTimebase final : public bus::Timebase {
 public:
  using TimePoint = bus::Clock::time_point;

  TimePoint Now() const override { return now; }
  std::unique_ptr<Alarm> MakeAlarm(std::function<void()> ring, QObject* = nullptr) override {
    return std::make_unique<ManualAlarm>(*this, std::move(ring));
  }

  // Moves the clock on by `step`, ringing every alarm that falls due on
  // the way at its own time. An alarm that keeps ringing without the clock
  // moving (a busy loop) ends the test program with a message.
  void Advance(std::chrono::nanoseconds step) {
    const TimePoint until = now + step;
    int ringsAtThisTime = 0;
    TimePoint ringing{};
    while (true) {
      ManualAlarm* first = nullptr;
      for (ManualAlarm* alarm : alarms) {
        if (alarm->armed && alarm->at <= until && (first == nullptr || alarm->at < first->at)) {
          first = alarm;
        }
      }
      if (first == nullptr) {
        break;
      }
      now = std::max(now, first->at);
      ringsAtThisTime = now == ringing ? ringsAtThisTime + 1 : 0;
      ringing = now;
      if (ringsAtThisTime > kBusyLoopRings) {
        std::fprintf(stderr, "an alarm keeps ringing at one time: a busy loop\n");
        std::abort();
      }
      first->armed = false;
      first->ring();
    }
    now = until;
  }
  // Since the clock was made.
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - TimePoint{});
  }

 private:
  struct ManualAlarm final : Alarm {
    ManualAlarm(ManualTimebase& base, std::function<void()> ring)
        : base(base), ring(std::move(ring)) {
      base.alarms.insert(this);
    }
    ~ManualAlarm() override { base.alarms.erase(this); }
    void Arm(TimePoint time) override {
      at = time;
      armed = true;
    }
    void Disarm() override { armed = false; }
    bool Armed() const override { return armed; }

    ManualTimebase& base;
    std::function<void()> ring;
    TimePoint at{};
    bool armed = false;
  };

  static constexpr int kBusyLoopRings = 10000;

  TimePoint now{};
  std::set<ManualAlarm*> alarms;
};

}  // namespace panel::testing
