// The order and the timing of a search for controllers on a line: which
// station, baud rate and framing each probe tries, and how long it waits.
// On a network line the far end owns the rate and framing: a search there
// tries stations only.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "comm/line_settings.h"
#include "comm/port_text.h"

namespace panel::tools {

struct ProbeSettings {
  std::int32_t baudRate = 9600;
  comm::Parity parity = comm::Parity::kNone;
  std::uint8_t station = 1;
  friend bool operator==(const ProbeSettings&, const ProbeSettings&) = default;
};

// Stations a quick search tries; a full search tries every station.
inline constexpr std::uint8_t kQuickLastStation = 16;
// A controller answers within this long after the request's last byte.
// Controllers of this kind answer within a few milliseconds; 50 ms also
// covers a USB adapter's latency both ways.
inline constexpr std::chrono::milliseconds kTurnaroundAllowance{50};

// A probe that got no answer in its wait is asked again with this wait
// when an answer to it comes late; and when a search finds nothing, a slow
// pass over stations 1 to 16 waits this long for each.
inline constexpr std::chrono::milliseconds kSlowProbeWait{1000};
// A probe on a network line waits this long: a request and a 45-byte
// answer on a gateway's bus at 9600 bit/s, its turnaround, and the network.
inline constexpr std::chrono::milliseconds kNetworkProbeWait{200};

// Every probe of a search, in order: the settings the panel has now first,
// then stations 1 to 16 at every rate and framing, then (for a full search)
// the rest. No settings are tried twice.
std::vector<ProbeSettings> ScanOrder(const ProbeSettings& current, bool full);
// The same for a kind of line: on a network line the stations alone, the
// current one first, at the current rate and framing.
std::vector<ProbeSettings> ScanOrder(const ProbeSettings& current, bool full, comm::LineKind kind);
// The slow pass: stations 1 to 16 at every rate and framing (the stations
// alone on a network line), the current settings first.
std::vector<ProbeSettings> SlowPassOrder(const ProbeSettings& current, comm::LineKind kind);

// How long a probe waits: the 8-byte request and a 45-byte answer on the
// wire at this rate and framing (start bit, 8 data bits, parity bit if any,
// one stop bit), the turnaround allowance, and the 3.5 characters of
// silence that must separate Modbus frames.
std::chrono::microseconds ProbeWait(std::int32_t baudRate, comm::Parity parity);
// A probe's wait on a kind of line.
std::chrono::microseconds ProbeWait(const ProbeSettings& probe, comm::LineKind kind);

// The whole of a plan's waits: the time a search takes when nothing answers.
std::chrono::microseconds PlanTime(const std::vector<ProbeSettings>& plan,
                                   comm::LineKind kind = comm::LineKind::kSerial);

}  // namespace panel::tools
