/*
 * Turns the outcome of an open into one sentence for the operator, chosen by the failure kind and
 * filled in with the device path. Only the permission and catch-all cases also use the detail
 * text.
 */
#include "comm/comm_port.h"

namespace panel::comm {

namespace {

// Named when the device's own group is unknown: the group Debian and most
// distributions give serial ports.
constexpr QLatin1StringView kUsualSerialGroup{"dialout"};

}  // namespace

QString OpenFailureText(const OpenResult& result) {
  const QString& path = result.devicePath;
  switch (result.failure) {
    case OpenFailure::kNone:
      return QStringLiteral("%1 is open.").arg(path);
    case OpenFailure::kAlreadyOpen:
      return QStringLiteral("The port is already open on %1.").arg(path);
    case OpenFailure::kNoSuchPort:
      if (path.isEmpty()) {
        return QStringLiteral("No port name given.");
      }
      return QStringLiteral("%1: no such port.").arg(path);
    case OpenFailure::kNotSerialDevice:
      return QStringLiteral("%1 is not a serial device.").arg(path);
    case OpenFailure::kInUse:
      return QStringLiteral("%1 is in use by another program.").arg(path);
    case OpenFailure::kNoPermission:
      if (result.detail.isEmpty()) {
        return QStringLiteral(
                   "No permission to open %1: the user must be in the group that owns the "
                   "device (e.g. %2).")
            .arg(path, kUsualSerialGroup);
      }
      return QStringLiteral(
                 "No permission to open %1: the user must be in the group that owns the "
                 "device (%2).")
          .arg(path, result.detail);
    case OpenFailure::kOther:
      break;
  }
  // The system's words may bring their own full stop, and the sentence below adds one:
  // "Input/output error." is cut to "Input/output error" first. A detail of nothing but dots ends
  // up empty and gets the shorter text.
  QString detail = result.detail.trimmed();
  while (detail.endsWith(u'.')) {
    detail.chop(1);
  }
  if (detail.isEmpty()) {
    return QStringLiteral("Could not open %1.").arg(path);
  }
  // Both values go into one arg call, so a "%2" inside the path is not taken for a placeholder.
  return QStringLiteral("Could not open %1: %2.").arg(path, detail);
}

}  // namespace panel::comm
