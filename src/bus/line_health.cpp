/*
 * Turns the events of a link into counters and response times. A request that went out starts a
 * wait in requestAt; the event that ends the wait clears it, and if that was an answer, the time
 * between goes to both the total histogram and the recent list. Events that leave the wait open
 * only count.
 */
#include "bus/line_health.h"

#include <algorithm>
#include <cmath>

namespace panel::bus {

using link::AnswerFault;
using link::LinkEventKind;

void ResponseTimes::Add(std::int64_t microseconds) {
  // Rounded to the nearest millisecond: 1499 us counts as 1 ms, 1500 us as 2 ms. A negative time
  // goes into the first bin, and anything above the bound into the last one.
  const std::int64_t ms = std::max<std::int64_t>(0, (microseconds + 500) / 1000);
  ++histogram[static_cast<std::size_t>(
      std::min<std::int64_t>(ms, static_cast<std::int64_t>(kResponseHistogramMs)))];
  maxUs = count == 0 ? microseconds : std::max(maxUs, microseconds);
  ++count;
}

void ResponseTimes::Clear() {
  std::fill(histogram.begin(), histogram.end(), 0);
  count = 0;
  maxUs = 0;
}

// Walks up the bins until enough answers are seen. With times of 2, 3, 3, 8 and 40 ms and a
// fraction of 0.5, needed is ceil(2.5) = 3, and the running sum goes from 1 to 3 at 3 ms, which is
// the result.
std::optional<std::int64_t> ResponseTimes::PercentileMs(double fraction) const {
  if (count == 0) {
    return std::nullopt;
  }
  // The smallest time that at least this many answers came within.
  const auto needed =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(count))));
  std::int64_t seen = 0;
  for (std::size_t ms = 0; ms < histogram.size(); ++ms) {
    seen += histogram[ms];
    if (seen >= needed) {
      return static_cast<std::int64_t>(ms);
    }
  }
  return static_cast<std::int64_t>(kResponseHistogramMs);
}

std::optional<std::int64_t> ResponseTimes::MaxMs() const {
  if (count == 0) {
    return std::nullopt;
  }
  // Computed from the exact maximum, not from the bins, so it can exceed the histogram's bound: 12
  // s gives 12000, where a percentile stops at 10000.
  return (maxUs + 500) / 1000;
}

// In the switch, break means the wait is over and return leaves requestAt as that case set or
// found it.
void LineHealth::Observe(const link::LinkEvent& event, HealthClock::time_point at) {
  bool answered = false;  // a chunk that ends the request's wait: its response time counts
  switch (event.kind) {
    case LinkEventKind::kReadRequest:
    case LinkEventKind::kWriteRequest:
      if (!event.portTookFrame) {
        ++counters.notSent;
        requestAt.reset();
        return;
      }
      ++(event.kind == LinkEventKind::kReadRequest ? counters.requests : counters.writes);
      requestAt = at;
      return;
    case LinkEventKind::kAnswer:
      ++counters.goodAnswers;
      answered = true;
      break;
    case LinkEventKind::kCheckFailed:
      switch (event.check.fault) {
        case AnswerFault::kTooShort:
          ++counters.failedTooShort;
          break;
        case AnswerFault::kBadCrc:
          ++counters.failedCrc;
          break;
        case AnswerFault::kOtherStation:
          ++counters.failedOtherStation;
          break;
        case AnswerFault::kException:
          ++counters.exceptionReplies;
          // An exception reply is still the station answering, so its time counts, unlike that of
          // the other failed checks.
          answered = true;
          break;
        default:
          ++counters.failedHeader;
          break;
      }
      break;
    case LinkEventKind::kEcho:
      ++counters.echoes;
      answered = true;
      break;
    case LinkEventKind::kWriteRefused:
      ++counters.exceptionReplies;
      answered = true;
      break;
    case LinkEventKind::kEchoDiffers:
      ++counters.echoesDiffering;
      answered = true;
      break;
    case LinkEventKind::kNotTheEcho:
      ++counters.notTheEcho;
      // The wait goes on, so an echo that follows is still timed from its request.
      return;
    case LinkEventKind::kTickWithoutAnswer:
      ++counters.ticksWithoutAnswer;
      return;
    case LinkEventKind::kLostInNoise:
      ++counters.lostInNoise;
      break;
    case LinkEventKind::kReadTimedOut:
      ++counters.readTimeouts;
      break;
    case LinkEventKind::kEchoGivenUp:
      ++counters.echoTimeouts;
      break;
    case LinkEventKind::kLateAnswer:
      ++counters.lateAnswers;
      return;
    case LinkEventKind::kUnsolicited:
      ++counters.unsolicited;
      return;
    case LinkEventKind::kNotSent:
      ++counters.notSent;
      return;
    case LinkEventKind::kHandOffDropped:
      counters.droppedChunks += event.droppedChunks;
      counters.droppedBytes += event.droppedBytes;
      return;
  }
  // After a Reset between a request and its answer there is no start time: the answer is counted
  // but not timed.
  if (answered && requestAt) {
    const std::int64_t microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(at - *requestAt).count();
    responses.Add(microseconds);
    recent.push_back({at, microseconds});
    // The oldest entries are at the front. The one just added has age zero, so the list cannot run
    // empty here.
    while (recent.size() > kRecentLimit || at - recent.front().at > kRecentWindow) {
      recent.pop_front();
    }
  }
  requestAt.reset();
}

void LineHealth::Reset() {
  counters = {};
  responses.Clear();
  recent.clear();
  requestAt.reset();
}

ResponseTimes LineHealth::RecentResponses(HealthClock::time_point now) const {
  ResponseTimes times;
  for (const Timed& timed : recent) {
    // Observe drops old entries only when a new answer comes, so on a line gone quiet they are
    // still in the list and are passed over here.
    if (now - timed.at <= kRecentWindow) {
      times.Add(timed.microseconds);
    }
  }
  return times;
}

}  // namespace panel::bus
