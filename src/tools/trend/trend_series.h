// The trend's samples: the bounded ring they are kept in, the rule that
// decides whether the line joins a sample to the one before (a gap is drawn
// where no fresh value came), and the rule that scales each sample with the
// DP of its own moment. No widgets: the trend window draws what this keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/controller_link.h"
#include "link/register_map.h"
#include "session/panel_session.h"

namespace panel::tools {

using namespace std::chrono_literals;

// Each block is decoded once a full poll cycle: one tick per block.
inline constexpr std::chrono::milliseconds kPollCycle =
    link::kPollPeriod * link::kPollBlocks.size();
// The plot keeps this much of the past.
inline constexpr std::chrono::hours kTrendHistory{24};
// Samples per series for a day at one per poll cycle (57,600).
inline constexpr std::size_t kTrendCapacity = kTrendHistory / kPollCycle;
// Two samples of a series are joined by a line when they are at most this
// far apart: a missed tick or a write's pause (half a second each) still
// joins; as soon as a whole cycle's sample is missing, the line breaks.
inline constexpr std::chrono::milliseconds kJoinLimit = kPollCycle * 7 / 4;

// A fixed-capacity ring: the newest at the back; once full, each new item
// pushes the oldest out. Grows as items come, so an empty ring costs nothing.
template <typename T>
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : capacity(capacity) {}

  void Push(T item) {
    if (items.size() < capacity) {
      items.push_back(std::move(item));
      return;
    }
    items[head] = std::move(item);
    head = (head + 1) % capacity;
    ++dropped;
  }
  void Clear() {
    items.clear();
    head = 0;
    dropped = 0;
  }
  std::size_t Size() const { return items.size(); }
  std::size_t Capacity() const { return capacity; }
  bool Empty() const { return items.empty(); }
  // 0 is the oldest kept.
  const T& operator[](std::size_t index) const { return items[(head + index) % items.size()]; }
  const T& Front() const { return (*this)[0]; }
  const T& Back() const { return (*this)[items.size() - 1]; }
  // Items pushed out since the ring was made or cleared.
  std::uint64_t Dropped() const { return dropped; }

 private:
  std::size_t capacity;
  std::vector<T> items;
  std::size_t head = 0;  // the oldest, once the ring is full
  std::uint64_t dropped = 0;
};

// Whether a sample taken at `next` is joined by a line to one taken at `previous`.
constexpr bool JoinsPrevious(std::chrono::steady_clock::time_point previous,
                             std::chrono::steady_clock::time_point next) {
  return next >= previous && next - previous <= kJoinLimit;
}

// A register's value as the operator reads it, scaled with `dp` (the DP in
// force when the value was decoded), and how many decimals it is shown with.
double DisplayValue(int raw, text_forms::ScaleKind scale, std::uint8_t dp);
int DisplayDecimals(text_forms::ScaleKind scale, std::uint8_t dp);
// The same value as text with "." as the decimal point whatever the
// locale, worked out in whole numbers so nothing is rounded twice.
std::string DecimalText(int raw, text_forms::ScaleKind scale, std::uint8_t dp);

// One point of a series: when it came and its value, already scaled.
struct TrendSample {
  std::chrono::steady_clock::time_point steady{};
  qint64 wallMs = 0;
  double value = 0.0;
  std::uint8_t decimals = 0;  // as the operator reads it
  bool joined = false;        // a line joins it to the sample before
};

// The samples of one register, oldest first, at most a day of them.
class TrendSeries {
 public:
  explicit TrendSeries(std::uint8_t reg, std::size_t capacity = kTrendCapacity);

  std::uint8_t Register() const { return reg; }
  std::string_view Mnemonic() const { return link::kRegisterMap[reg].mnemonic; }
  // Stores a sample, joined to the one before by the gap rule.
  const TrendSample& Add(const session::LineTime& at, double value, int decimals);
  const SampleRing<TrendSample>& Samples() const { return samples; }

 private:
  std::uint8_t reg;
  SampleRing<TrendSample> samples;
};

// The registers that can be a series: every numeric item of the register
// map, in map order (the status word is not a number).
std::vector<std::uint8_t> NumericRegisters();
// A register by its mnemonic; kImageRegisterCount when there is none.
std::uint8_t RegisterByMnemonic(std::string_view mnemonic);

}  // namespace panel::tools
