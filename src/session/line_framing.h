// How the link frames its requests on each kind of line: RTU on a serial
// port and through a serial device server, MBAP on Modbus TCP. A socket
// carries no silence between frames, so its chunks are also cut at the
// frame length the answer's first bytes announce; a serial line keeps
// cutting at silence alone.
#pragma once

#include "comm/port_text.h"
#include "link/framing.h"

namespace panel::session {

struct LineFraming {
  link::FramingKind wire = link::FramingKind::kRtu;
  bool cutAtFrameLength = false;
};

constexpr LineFraming FramingFor(comm::LineKind kind) {
  switch (kind) {
    case comm::LineKind::kModbusTcp:
      return {link::FramingKind::kMbap, true};
    case comm::LineKind::kRtuOverTcp:
      return {link::FramingKind::kRtu, true};
    case comm::LineKind::kSerial:
      break;
  }
  return {link::FramingKind::kRtu, false};
}

}  // namespace panel::session
