// How the link's requests and answers travel on each kind of line: RTU
// frames on a serial port and through a serial device server, MBAP on
// Modbus TCP. A socket carries no silence between frames, so its chunks are
// also cut at the length the frame's first bytes announce; a serial line
// keeps cutting at silence alone.
#pragma once

#include "comm/port_text.h"
#include "link/wire_format.h"

namespace panel::bus {

struct LineProtocol {
  link::WireKind wire = link::WireKind::kRtu;
  bool cutAtFrameLength = false;
};

constexpr LineProtocol ProtocolFor(comm::LineKind kind) {
  switch (kind) {
    case comm::LineKind::kModbusTcp:
      return {link::WireKind::kMbap, true};
    case comm::LineKind::kRtuOverTcp:
      return {link::WireKind::kRtu, true};
    case comm::LineKind::kSerial:
      break;
  }
  return {link::WireKind::kRtu, false};
}

}  // namespace panel::bus
