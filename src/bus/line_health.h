// How a line, or one station on it, is doing: counted from what the links
// report (requests, answers, time-outs, rejected answers by cause, echoes,
// reconnects) and the response times, from a request handed to the line
// to the chunk that answers it. The panel's line monitor shows these since
// it opened (or was reset); the gateway publishes them per line and per
// controller, with the response times of the last minute.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "link/link_events.h"

namespace panel::bus {

using HealthClock = std::chrono::steady_clock;

// Response times are counted in 1 ms steps up to this bound.
inline constexpr std::size_t kResponseHistogramMs = 10'000;
// The recent response times: those of the last minute, at most this many
// (a fast network line answers thousands a minute; the newest are kept).
inline constexpr std::chrono::seconds kRecentWindow{60};
inline constexpr std::size_t kRecentLimit = 20'000;

struct HealthCounters {
  std::int64_t requests = 0;  // read requests handed to the line
  std::int64_t writes = 0;    // write requests handed to the line
  std::int64_t notSent = 0;   // requests that did not go out (port closed, switch off, station)
  std::int64_t goodAnswers = 0;
  // Read answers that failed the check, by cause.
  std::int64_t failedTooShort = 0;
  std::int64_t failedCrc = 0;
  std::int64_t failedOtherStation = 0;
  std::int64_t failedHeader = 0;      // another function, or not 40 bytes
  std::int64_t lostInNoise = 0;       // bytes kept coming and no chunk ended
  std::int64_t exceptionReplies = 0;  // to reads and writes
  std::int64_t ticksWithoutAnswer = 0;
  std::int64_t readTimeouts = 0;
  std::int64_t echoes = 0;
  std::int64_t echoTimeouts = 0;
  std::int64_t echoesDiffering = 0;  // a write answered with an echo of another value
  std::int64_t notTheEcho = 0;
  std::int64_t lateAnswers = 0;
  std::int64_t unsolicited = 0;
  std::int64_t droppedChunks = 0;  // before the window thread took them
  std::int64_t droppedBytes = 0;
  std::int64_t reconnects = 0;  // the line came back after it was lost

  std::int64_t FailedChecks() const {
    return failedTooShort + failedCrc + failedOtherStation + failedHeader + lostInNoise;
  }
  // Requests that got no answer in their response time, reads and writes.
  std::int64_t Timeouts() const { return readTimeouts + echoTimeouts; }
  // Answers turned away other than for their CRC: short, another station,
  // another header, noise, an echo of another value, a chunk that is not
  // the echo.
  std::int64_t OtherRejected() const {
    return failedTooShort + failedOtherStation + failedHeader + lostInNoise + echoesDiffering +
           notTheEcho;
  }
};

// Response times in whole milliseconds, as a histogram: percentiles and
// the longest.
class ResponseTimes {
 public:
  void Add(std::int64_t microseconds);
  void Clear();
  std::int64_t Count() const { return count; }
  // The time in ms that `fraction` (0.5, 0.99) of the answers came within.
  std::optional<std::int64_t> PercentileMs(double fraction) const;
  std::optional<std::int64_t> MaxMs() const;

 private:
  std::vector<std::int64_t> histogram = std::vector<std::int64_t>(kResponseHistogramMs + 1, 0);
  std::int64_t count = 0;
  std::int64_t maxUs = 0;
};

class LineHealth {
 public:
  // One event of a link, at the time it happened (a request: handed to the
  // line; a chunk: taken by the link).
  void Observe(const link::LinkEvent& event, HealthClock::time_point at);
  // The line came back after it was lost.
  void LineBack() { ++counters.reconnects; }
  // Everything starts again.
  void Reset();

  const HealthCounters& Counters() const { return counters; }
  // Every response time since the start.
  const ResponseTimes& Responses() const { return responses; }
  // The response times of the kRecentWindow before `now`.
  ResponseTimes RecentResponses(HealthClock::time_point now) const;

 private:
  HealthCounters counters;
  ResponseTimes responses;
  struct Timed {
    HealthClock::time_point at;
    std::int64_t microseconds;
  };
  std::deque<Timed> recent;
  // The last request handed to the line whose answer has not come yet.
  std::optional<HealthClock::time_point> requestAt;
};

}  // namespace panel::bus
