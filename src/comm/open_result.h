// Why a line did or did not open, as a value, and one line for the operator
// saying why.
#pragma once

#include <QMetaType>
#include <QString>
#include <chrono>
#include <cstdint>

namespace panel::comm {

// A network line that has not connected this long after Open has failed,
// so the operator hears within 3 s how it went.
inline constexpr std::chrono::milliseconds kConnectTimeout{2500};

enum class OpenFailure : std::uint8_t {
  kNone,
  kAlreadyOpen,
  kNoSuchPort,
  kNotSerialDevice,
  kInUse,
  kNoPermission,
  kOther,
  // A port text that is neither a serial port nor a network address of one
  // of the two forms: `detail` says why (PortTextProblem).
  kBadPortText,
  // Network lines.
  kHostNotFound,       // the host name does not resolve
  kLookupTimedOut,     // the name server gave no answer within kConnectTimeout
  kConnectionRefused,  // the host refused: nothing listens on that port
  kUnreachable,        // no connection within kConnectTimeout, or no route
};

struct OpenResult {
  OpenFailure failure = OpenFailure::kNone;
  QString devicePath;  // the device the port name led to, or the network address
  // kOther, kUnreachable: the system's own words. kNoPermission: the group
  // that owns the device, when it could be read. kBadPortText: why the text
  // is refused. Empty otherwise.
  QString detail;
  bool Ok() const { return failure == OpenFailure::kNone; }
};

// One line for the operator saying why a port did not open.
QString OpenFailureText(const OpenResult& result);

}  // namespace panel::comm

Q_DECLARE_METATYPE(panel::comm::OpenResult)
