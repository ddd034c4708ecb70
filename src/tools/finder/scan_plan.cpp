/*
 * Builds the list of settings a search works through and works out how long it can take. ScanOrder
 * starts a plan with the current settings and appends the rest by range of stations; SlowPassOrder
 * reuses its quick form, and PlanTime sums ProbeWait over the finished plan. The results follow
 * from the arguments and constants alone, with no state kept between calls.
 */
#include "tools/finder/scan_plan.h"

#include <algorithm>

#include "comm/port_settings.h"
#include "text_forms/leading_integer.h"

namespace panel::tools {

namespace {

constexpr int kRequestBytes = 8;
constexpr int kAnswerBytes = 45;
// Modbus RTU: frames are separated by 3.5 characters of silence; above
// 19200 bit/s by a fixed 1.75 ms.
constexpr double kFrameGapCharacters = 3.5;
constexpr std::chrono::microseconds kFastFrameGap{1750};
constexpr std::int32_t kFixedGapAbove = 19200;

}  // namespace

std::vector<ProbeSettings> ScanOrder(const ProbeSettings& current, bool full) {
  std::vector<ProbeSettings> plan{current};
  // Skipping what the plan already holds keeps the current settings at the front and stops them
  // from being tried a second time.
  const auto add = [&plan](std::uint8_t first, std::uint8_t last) {
    for (const std::int32_t rate : comm::kBaudRates) {
      for (const comm::FramingItem& framing : comm::kFramings) {
        for (int station = first; station <= last; ++station) {
          const ProbeSettings probe{rate, framing.parity, static_cast<std::uint8_t>(station)};
          if (std::find(plan.begin(), plan.end(), probe) == plan.end()) {
            plan.push_back(probe);
          }
        }
      }
    }
  };
  add(text_forms::kFirstStation, kQuickLastStation);
  if (full) {
    add(kQuickLastStation + 1, text_forms::kLastStation);
  }
  return plan;
}

std::vector<ProbeSettings> ScanOrder(const ProbeSettings& current, bool full, comm::LineKind kind) {
  if (!comm::IsNetwork(kind)) {
    return ScanOrder(current, full);
  }
  // With station 3 current, a quick plan is 3, 1, 2, 4 and on to 16; with station 20 current it is
  // 20, then 1 to 16.
  std::vector<ProbeSettings> plan{current};
  const int last = full ? text_forms::kLastStation : kQuickLastStation;
  for (int station = text_forms::kFirstStation; station <= last; ++station) {
    if (station != current.station) {
      plan.push_back({current.baudRate, current.parity, static_cast<std::uint8_t>(station)});
    }
  }
  return plan;
}

std::vector<ProbeSettings> SlowPassOrder(const ProbeSettings& current, comm::LineKind kind) {
  return ScanOrder(current, false, kind);
}

std::chrono::microseconds ProbeWait(const ProbeSettings& probe, comm::LineKind kind) {
  if (comm::IsNetwork(kind)) {
    return kNetworkProbeWait;
  }
  return ProbeWait(probe.baudRate, probe.parity);
}

std::chrono::microseconds ProbeWait(std::int32_t baudRate, comm::Parity parity) {
  const int bitsPerCharacter = 1 + 8 + (parity == comm::Parity::kNone ? 0 : 1) + 1;
  // The rate divides here, so it must be above zero.
  const double secondsPerCharacter = static_cast<double>(bitsPerCharacter) / baudRate;
  const auto characters = [secondsPerCharacter](double count) {
    return std::chrono::microseconds(static_cast<std::int64_t>(count * secondsPerCharacter * 1e6));
  };
  // At 9600 bit/s without parity a character is 10 bits: 53 characters take 55,208 µs and the gap
  // 3,645 µs, which with the 50 ms allowance makes 108,853 µs. At exactly 19200 the gap is still
  // counted in characters.
  const auto gap = baudRate > kFixedGapAbove ? kFastFrameGap : characters(kFrameGapCharacters);
  return characters(kRequestBytes + kAnswerBytes) + kTurnaroundAllowance + gap;
}

std::chrono::microseconds PlanTime(const std::vector<ProbeSettings>& plan, comm::LineKind kind) {
  std::chrono::microseconds total{0};
  for (const ProbeSettings& probe : plan) {
    total += ProbeWait(probe, kind);
  }
  return total;
}

}  // namespace panel::tools
