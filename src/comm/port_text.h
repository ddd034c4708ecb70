// What a port text names: a serial port, a controller behind a Modbus TCP
// gateway ("tcp://HOST[:PORT]"), or RTU frames carried through a TCP socket
// by a serial device server ("rtu+tcp://HOST:PORT"). The port box, --port,
// the remembered settings and the line factory all read a port text here.
#pragma once

#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

namespace panel::comm {

// The kinds of line a port text can name.
enum class LineKind : std::uint8_t {
  kSerial,      // a serial port: baud rate and framing are the panel's
  kModbusTcp,   // Modbus TCP (MBAP header, no CRC): the station is the unit identifier
  kRtuOverTcp,  // RTU frames, CRC and all, through a TCP socket
};

// Whether a kind of line is a network socket: the far end owns the baud
// rate and framing, and nothing tells when it is back after a drop.
constexpr bool IsNetwork(LineKind kind) {
  return kind != LineKind::kSerial;
}

// The TCP port a "tcp://" text without one connects to.
inline constexpr std::uint16_t kModbusTcpPort = 502;

// Why a text that looks like a network address is refused.
enum class PortTextFault : std::uint8_t {
  kNone,
  kNoHost,       // "tcp://", "tcp://:502"
  kNoPort,       // "rtu+tcp://host", "tcp://host:"
  kBadPort,      // not a number from 1 to 65535
  kUnknownForm,  // another scheme ("udp://"), or more after the port ("/x")
};

struct PortAddress {
  LineKind kind = LineKind::kSerial;
  QString devicePath;  // kSerial: where the port text leads (DevicePathForPortName)
  QString host;        // network kinds: a name or address, IPv6 without brackets
  std::uint16_t tcpPort = 0;

  bool IsNetwork() const { return comm::IsNetwork(kind); }
  // The address as the panel writes it: the device path, or the scheme,
  // host and port ("tcp://10.0.0.5:502", IPv6 hosts in brackets).
  QString Text() const;
};

struct ParsedPortText {
  std::optional<PortAddress> address;  // none when the text is refused
  PortTextFault fault = PortTextFault::kNone;
  LineKind meant = LineKind::kSerial;  // the kind the text's scheme asks for
  QString text;                        // the text as given
};

// Reads a port text. A text without "://" is a serial port name (an empty
// one too: it names no port, which opening tells). The schemes are read in
// any letter case.
ParsedPortText ParsePortText(const QString& text);

// One line for the operator: why the text is refused, with the form it
// should have. Empty for a text that is not refused.
QString PortTextProblem(const ParsedPortText& parsed);

// The forms a port text may have, for the port box's hint.
QString PortTextForms();

}  // namespace panel::comm
