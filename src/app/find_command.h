// --find: the controller finder from the command line, without a display.
// Prints one line per controller found on standard output, progress on
// standard error.
#pragma once

#include "comm/port_settings.h"
#include "tools/finder/scan_plan.h"

namespace panel::app {

// Exit codes of --find.
inline constexpr int kFoundSome = 0;
inline constexpr int kPortUnavailable = 3;
inline constexpr int kFoundNone = 4;

// Searches `port`'s device, trying `current` first; a quick search stops at
// station 16.
int RunFind(const comm::PortSettings& port, const tools::ProbeSettings& current, bool full);

}  // namespace panel::app
