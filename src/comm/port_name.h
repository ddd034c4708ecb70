// Where a port name the operator typed or picked leads on this platform.
#pragma once

#include <QString>

namespace panel::comm {

// The device path that OpenPort opens for a port name. On Windows the name
// as it stands ("COM4"). On Linux a name starting with "/" is already a path,
// "COMn" (n >= 1, any letter case) is the n-th on-board UART /dev/ttyS(n-1),
// and any other name is looked up under /dev ("ttyUSB0" -> /dev/ttyUSB0).
// An empty name gives an empty path.
QString DevicePathForPortName(const QString& portName);

}  // namespace panel::comm
