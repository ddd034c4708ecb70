// Where a port name the operator typed or picked leads on this platform.
#pragma once

#include <QString>

namespace panel::comm {

// The device path that OpenPort opens for a port name. On Windows the name
// as it stands ("COM4"). On Linux a name starting with "/" is already a path,
// one with a "/" elsewhere is a path from the working directory ("f1/link"),
// "COMn" (n >= 1, any letter case) is the n-th on-board UART /dev/ttyS(n-1),
// and any other bare name is looked up under /dev ("ttyUSB0" ->
// /dev/ttyUSB0).
// An empty name gives an empty path.
QString DevicePathForPortName(const QString& portName);

// The name the Windows API opens for a port name: "COMn" (n >= 1, any
// letter case, no leading zero) becomes "\\.\COMn", the form every COM
// number takes (COM10 and above only take this one); any other name, the
// "\\.\" form included, stays as it is.
QString Win32DevicePath(const QString& portName);

// The COM port a port name or Win32 device path stands for, in capitals
// ("com5" and "\\.\COM5" are both "COM5"); empty when it is none.
QString ComPortOf(const QString& portNameOrPath);

// Where the stable names of USB serial adapters stand: one per adapter,
// after its maker, model and serial number, whatever ttyUSB number the
// system gave it this time.
inline constexpr char kStablePortFolder[] = "/dev/serial/by-id";

// The stable name of the device a port name leads to, when it has one in
// `stableFolder`; else the port name as it is.
QString StablePortName(const QString& portName,
                       const QString& stableFolder = QString::fromLatin1(kStablePortFolder));

}  // namespace panel::comm
