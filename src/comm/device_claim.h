// Exclusive hold on a serial device, taken before the serial library opens
// it, and the honest cause when a device cannot be had.
#pragma once

#include <QString>

#include "comm/open_result.h"

namespace panel::comm {

// On Linux a descriptor of its own on the device, with flock(LOCK_EX) on it.
// The serial library's lock files and TIOCEXCL do not keep out a second
// opener that runs as root or, once a lock file is 30 s old, a second port
// object in the same program; an flock does, because it belongs to the open
// file and not to the process. On Windows the driver opens a COM port for
// one program at a time; the claim is a named mutex of the user's session
// ("RQ_Modbus port COM5"), which also keeps a second panel off a port whose
// driver lets more than one program in (some virtual port drivers do, and so
// does Wine).
class DeviceClaim {
 public:
  DeviceClaim() = default;
  ~DeviceClaim();
  DeviceClaim(DeviceClaim&& other) noexcept;
  DeviceClaim& operator=(DeviceClaim&& other) noexcept;
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;

  // Checks that the path names a serial device that this user may open and
  // no one else holds, and holds it. On failure the result says why and the
  // claim holds nothing.
  OpenResult Take(const QString& devicePath);
  void Release();

 private:
#if defined(_WIN32)
  void* mutex = nullptr;  // the named mutex's handle
#else
  int fd = -1;
#endif
};

// The serial library refused to open a device with a permission error: tell
// "no permission" (with the device's group) from "held by someone else".
// On Windows a refused open is always "held by someone else".
OpenResult RefusedOpenResult(const QString& devicePath);

}  // namespace panel::comm
