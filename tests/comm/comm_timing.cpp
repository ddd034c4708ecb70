// Measures what the unit tests only bound: how long after the last byte a
// chunk is cut, at which gap bursts split, and the CPU use while the device
// is gone. Run by hand: comm_timing
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "line_on_thread.h"
#include "socat_pair.h"

namespace {

using namespace std::chrono_literals;
using panel::comm::testing::LineOnThread;
using panel::comm::testing::SocatPair;
using Clock = std::chrono::steady_clock;

constexpr int kLatencySamples = 20;
constexpr qsizetype kFrameSize = 45;  // one read response
// Longer than the widest gap measured below (150 ms), so the bytes of one sample stay apart from
// those of the next.
constexpr std::chrono::milliseconds kBetweenSamples = 300ms;
constexpr std::chrono::milliseconds kWaitLimit = 5s;
constexpr int kGapRepeats = 5;
// The steps are 5 ms apart around 100 ms and wider elsewhere, to show most finely where bursts
// begin to split.
constexpr std::chrono::milliseconds kGaps[] = {50ms,  70ms,  80ms,  90ms,  95ms,
                                               100ms, 105ms, 110ms, 120ms, 150ms};
constexpr std::chrono::milliseconds kVanishedWatch = 2s;
constexpr std::chrono::milliseconds kProbePeriod = 1ms;

// The two vectors grow together: times[i] is when chunks[i] reached the handler in main.
struct Received {
  std::vector<QByteArray> chunks;
  std::vector<Clock::time_point> times;
  qsizetype Total() const {
    qsizetype total = 0;
    for (const QByteArray& chunk : chunks) {
      total += chunk.size();
    }
    return total;
  }
};

// Runs the event loop for the given time.
void RunFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until a chunk makes `done` hold, or the limit passes.
template <typename Done>
bool RunUntilChunk(LineOnThread& comm, Done done, std::chrono::milliseconds limit) {
  QEventLoop loop;
  // main connects its recorder before this, and Qt calls slots in connection order, so `done`
  // already sees the chunk that triggered the check.
  const auto check = QObject::connect(&comm, &LineOnThread::Chunk, &loop, [&] {
    if (done()) {
      loop.quit();
    }
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  // If the condition already holds, no further chunk may come to end the loop, and it would run
  // until the limit.
  if (!done()) {
    loop.exec();
  }
  QObject::disconnect(check);
  // Asked afresh, so a wait that ended by the limit gives false.
  return done();
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// User plus system time of the whole process, other threads included. With 1.25 s user and 0.5 s
// system the result is 1,750,000 µs.
std::chrono::microseconds ProcessCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

// Runs four measurements over one open line: delivery latency, split point, a long burst, and the
// loss of the far end. The last one kills the pair, so it has to stay last. A failed setup or a
// missing latency sample ends the run with 1.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SocatPair pair;
  QString why;
  if (!pair.Start(&why)) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return 1;
  }
  LineOnThread comm;
  comm.settings.portName = pair.NearPath();
  if (const auto result = comm.Open(); !result.Ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(panel::comm::OpenFailureText(result)));
    return 1;
  }
  Received received;
  QObject::connect(&comm, &LineOnThread::Chunk, &comm, [&received](const QByteArray& chunk) {
    received.chunks.push_back(chunk);
    received.times.push_back(Clock::now());
  });

  // Last byte written at the far end -> the chunk cut.
  std::vector<double> latencies;
  for (int i = 0; i < kLatencySamples; ++i) {
    // Cleared before the write, so Total() counts this sample's bytes alone.
    received = {};
    pair.WriteFar(QByteArray(kFrameSize, static_cast<char>(i)));
    // Taken after WriteFar returns, so the time spent in the call itself is left out of the
    // latency.
    const Clock::time_point lastByte = Clock::now();
    if (!RunUntilChunk(
            comm, [&] { return received.Total() == kFrameSize; }, kWaitLimit)) {
      std::fprintf(stderr, "sample %d: no chunk\n", i);
      return 1;
    }
    latencies.push_back(Milliseconds(received.times.back() - lastByte));
    RunFor(kBetweenSamples);
  }
  std::sort(latencies.begin(), latencies.end());
  // The p50 is element 10 of the 20 sorted values, the upper of the two middle ones.
  std::printf(
      "last byte -> chunk delivered, %d samples of %lld bytes: min %.1f ms, p50 %.1f ms, "
      "max %.1f ms\n",
      kLatencySamples, static_cast<long long>(kFrameSize), latencies.front(),
      latencies[latencies.size() / 2], latencies.back());

  // Two bursts of 5 bytes, a given gap apart: one chunk or two?
  for (const auto gap : kGaps) {
    int split = 0;
    double measuredGap = 0;
    for (int r = 0; r < kGapRepeats; ++r) {
      received = {};
      pair.WriteFar(QByteArray(5, 'a'));
      const Clock::time_point first = Clock::now();
      // The sleep can overrun, so the real distance between the writes is measured and its average
      // printed beside the nominal gap.
      QThread::msleep(gap.count());
      const Clock::time_point second = Clock::now();
      pair.WriteFar(QByteArray(5, 'b'));
      measuredGap += Milliseconds(second - first);
      // Waiting for all 10 bytes, not for the first chunk, lets a second chunk arrive before the
      // count is taken.
      RunUntilChunk(
          comm, [&] { return received.Total() == 10; }, kWaitLimit);
      split += received.chunks.size() > 1 ? 1 : 0;
      RunFor(kBetweenSamples);
    }
    std::printf("gap %3lld ms (measured %.1f ms): split %d of %d\n",
                static_cast<long long>(gap.count()), measuredGap / kGapRepeats, split, kGapRepeats);
  }

  // One burst of 5000 bytes.
  received = {};
  pair.WriteFar(QByteArray(5000, 'z'));
  const Clock::time_point burstEnd = Clock::now();
  RunUntilChunk(
      comm, [&] { return received.Total() == 5000; }, kWaitLimit);
  std::printf("5000-byte burst:");
  for (std::size_t i = 0; i < received.chunks.size(); ++i) {
    std::printf(" %lld bytes at +%.1f ms", static_cast<long long>(received.chunks[i].size()),
                Milliseconds(received.times[i] - burstEnd));
  }
  std::printf("\n");

  // The far end vanishes.
  const Clock::time_point killed = Clock::now();
  pair.Kill();
  const QByteArray probe(1, '\0');
  QDeadlineTimer refusalLimit(kWaitLimit);
  // Writes may still be accepted for a while after the kill, so a one-byte probe is repeated about
  // every millisecond until one is refused or 5 s have passed. RunFor keeps the event loop turning
  // in between.
  while (comm.Write(probe) && !refusalLimit.hasExpired()) {
    RunFor(kProbePeriod);
  }
  std::printf("writes refused %.1f ms after socat was killed\n",
              Milliseconds(Clock::now() - killed));
  // Sampled after the probing loop, so its cost stays out of the figure. 10 ms of CPU in 2000 ms
  // of wall time would print as 0.50%.
  const auto cpuBefore = ProcessCpuTime();
  const Clock::time_point wallBefore = Clock::now();
  RunFor(kVanishedWatch);
  const double cpu =
      std::chrono::duration<double, std::milli>(ProcessCpuTime() - cpuBefore).count();
  const double wall = Milliseconds(Clock::now() - wallBefore);
  std::printf("device gone: %.1f ms CPU in %.0f ms wall (%.2f%%)\n", cpu, wall, 100 * cpu / wall);
  comm.Close();
  return 0;
}
