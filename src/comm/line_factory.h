// The one place a line is made from the settings: the port text says which
// kind of line it is. A new kind of line is its own file and one case here.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "comm/line.h"
#include "comm/port_settings.h"

namespace panel::comm {

// A line for the port text and line settings, not yet open.
std::unique_ptr<Line> MakeLine(const PortSettings& settings, QObject* parent = nullptr);

// How the session, the finder and the commands get their lines; the tests
// hand them one of their own.
using LineMaker = std::function<std::unique_ptr<Line>(const PortSettings& settings)>;

}  // namespace panel::comm
