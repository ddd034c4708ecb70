// The panel's documented figures, written out as numbers. Tests compare the
// code against these and never against the code's own constants, so a
// changed constant fails a test instead of moving the expectation with it.
#pragma once

#include <chrono>
#include <cstddef>

namespace panel::testing::figures {

using namespace std::chrono_literals;

// The poll tick.
inline constexpr std::chrono::milliseconds kPollTick = 500ms;
// The link holds still after a read request, after a write request, and at
// the start of every received chunk.
inline constexpr std::chrono::milliseconds kReadRequestPause = 5ms;
inline constexpr std::chrono::milliseconds kWriteRequestPause = 40ms;
inline constexpr std::chrono::milliseconds kReceivePause = 200ms;
// A request whose answer or echo has not come this long after it went out is
// given up; after a read given up, no request goes out until this long
// after it, so its late answer is dropped and never filed under the next.
inline constexpr std::chrono::milliseconds kResponseTimeout = 1500ms;
inline constexpr std::chrono::milliseconds kLateAnswerWindow = 3000ms;
// A tick that comes this much early still counts as the tick those times
// run out at.
inline constexpr std::chrono::milliseconds kTickSlack = 20ms;
// A read is given up at a tick that finds the serial component still
// collecting a chunk begun this long before: no answer takes that long.
inline constexpr std::chrono::milliseconds kOpenChunkLimit = 400ms;
// Writes that may wait for the line beyond the one on it.
inline constexpr std::size_t kWriteQueueLimit = 32;

// A typed set value is clamped to this range before it is written.
inline constexpr int kSetValueMax = 9999;
inline constexpr int kSetValueMin = -1999;
// Typing stops at this many characters in a cell.
inline constexpr std::size_t kEntryMaxLength = 6;

// The serial component ends a chunk after this much line silence, or when it
// holds this many bytes.
inline constexpr std::chrono::milliseconds kLineSilence = 100ms;
inline constexpr std::size_t kChunkLimit = 4096;

// Lines behind the network: the Modbus TCP port when none is given, the
// most a connection may take to be made or refused, and how often a line
// that dropped is connected again.
inline constexpr int kModbusTcpPort = 502;
inline constexpr std::chrono::milliseconds kConnectBound = 3000ms;
inline constexpr std::chrono::milliseconds kReconnectPeriod = 2000ms;
// The finder's slow pass waits this long for each probe.
inline constexpr std::chrono::milliseconds kSlowProbeWait = 1000ms;

}  // namespace panel::testing::figures
