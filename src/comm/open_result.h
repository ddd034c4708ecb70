// Why a line did or did not open, as a value, and one line for the operator
// saying why.
#pragma once

#include <QMetaType>
#include <QString>
#include <cstdint>

namespace panel::comm {

enum class OpenFailure : std::uint8_t {
  kNone,
  kAlreadyOpen,
  kNoSuchPort,
  kNotSerialDevice,
  kInUse,
  kNoPermission,
  kOther,
};

struct OpenResult {
  OpenFailure failure = OpenFailure::kNone;
  QString devicePath;  // the device the port name led to
  // kOther: the system's own words. kNoPermission: the group that owns the
  // device, when it could be read. Empty otherwise.
  QString detail;
  bool Ok() const { return failure == OpenFailure::kNone; }
};

// One line for the operator saying why a port did not open.
QString OpenFailureText(const OpenResult& result);

}  // namespace panel::comm

Q_DECLARE_METATYPE(panel::comm::OpenResult)
