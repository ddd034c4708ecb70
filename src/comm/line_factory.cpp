#include "comm/line_factory.h"

#include "comm/port_name.h"
#include "comm/serial_line.h"

namespace panel::comm {

std::unique_ptr<Line> MakeLine(const PortSettings& settings, QObject* parent) {
  return std::make_unique<SerialLine>(DevicePathForPortName(settings.portName), settings.line,
                                      parent);
}

}  // namespace panel::comm
