// The COM ports Windows has, as the port box lists them, and whether one
// stands: the system's serial device map (HARDWARE\DEVICEMAP\SERIALCOMM, where
// every serial driver enters its ports) and its DOS device names, with each
// port's friendly name from the Ports device class ("USB Serial Port (COM5)").
// Windows only.
#pragma once

#include <QList>
#include <QString>

namespace panel::comm {

struct SystemPort {
  QString name;         // "COM5"
  QString description;  // the device's friendly name, or empty
};

// The present COM ports, by number.
QList<SystemPort> ListSystemPorts();

// Whether the COM port a name stands for ("COM5", "\\.\COM5") is there now:
// its DOS device name is defined. A name that is no COM port is looked up
// as a file (a path typed by hand).
bool PortPresent(const QString& portName);

}  // namespace panel::comm
