#include "comm/line_factory.h"

#include <QtGlobal>

#include "comm/port_text.h"
#include "comm/tcp_line.h"
#if defined(Q_OS_WIN)
#include "comm/win_serial_line.h"
#else
#include "comm/serial_line.h"
#endif

namespace panel::comm {

namespace {

// A port text that names nothing the panel can open: its open fails and
// says why, like any other line that cannot be had.
class RefusedLine final : public Line {
 public:
  RefusedLine(ParsedPortText parsed, QObject* parent) : Line(parent), parsed(std::move(parsed)) {}

  void Open() override {
    emit Opened({OpenFailure::kBadPortText, parsed.text, PortTextProblem(parsed)});
  }
  void Close() override {}
  bool IsOpen() const override { return false; }
  bool Write(const QByteArray&) override { return false; }
  void Apply(const LineSettings&) override {}
  QString Where() const override { return parsed.text; }
  LineKind Kind() const override { return parsed.meant; }
  ReturnWait WaitsForReturn() const override { return ReturnWait::kRetry; }
  bool HoldsParity() const override { return false; }

 private:
  const ParsedPortText parsed;
};

}  // namespace

std::unique_ptr<Line> MakeLine(const PortSettings& settings, QObject* parent) {
  ParsedPortText parsed = ParsePortText(settings.portName);
  if (!parsed.address) {
    return std::make_unique<RefusedLine>(std::move(parsed), parent);
  }
  if (parsed.address->IsNetwork()) {
    return std::make_unique<TcpLine>(*parsed.address, parent);
  }
#if defined(Q_OS_WIN)
  // Qt Serial Port is not part of the Windows build: its COM ports are
  // opened on the system's serial API.
  return std::make_unique<WinSerialLine>(parsed.address->devicePath, settings.line, parent);
#else
  return std::make_unique<SerialLine>(parsed.address->devicePath, settings.line, parent);
#endif
}

}  // namespace panel::comm
