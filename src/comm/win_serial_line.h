// A COM port on Windows as a line, on the system's serial API: the port is
// opened for overlapped I/O, so a read can wait for bytes while writes go
// out, and both are told on the line's thread through their events.
//
// A read asks for one byte and waits without a time-out; when it comes,
// the rest the driver holds is taken at once (its count from the port's
// status), so bytes reach the line as soon as they arrive and the line's
// chunk cutter times the 100 ms of silence that ends a frame, as on Linux,
// whatever the driver's own time-outs. The port's time-outs are set to none
// at each open, so that values another program left on the port do not
// change that.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "comm/device_claim.h"
#include "comm/line.h"

namespace panel::comm {

class WinSerialLine final : public Line {
  Q_OBJECT

 public:
  // `devicePath` as the port text led to it: "COM5", "com12", "\\.\COM5".
  WinSerialLine(QString devicePath, const LineSettings& settings, QObject* parent = nullptr);
  ~WinSerialLine() override;

  // Claims the port, opens it, discards what both directions hold and
  // applies the settings with DTR and RTS on. Settings the driver refuses
  // do not fail the open. Opened is told before this returns.
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open; }
  bool Write(const QByteArray& bytes) override;
  void Apply(const LineSettings& settings) override;
  QString Where() const override { return devicePath; }
  LineKind Kind() const override { return LineKind::kSerial; }
  ReturnWait WaitsForReturn() const override { return ReturnWait::kDevicePath; }
  bool HoldsParity() const override { return parityHeld; }

 private:
  struct Port;

  void ApplyToPort();
  void StartRead();
  void OnReadDone();
  void StartWrite();
  void OnWriteDone();
  void Fail();
  void ReleasePort();

  const QString devicePath;
  LineSettings settings;
  std::unique_ptr<Port> port;
  DeviceClaim claim;
  bool open = false;
  bool failed = false;
  bool parityHeld = true;
  std::uint64_t session = 0;  // counts opens, so a late release cannot hit a newer port
};

// Why a COM port did not open, from the system's error code: no such port,
// in use by another program (Windows opens a COM port for one program at a
// time and refuses the next with "access denied"), or the system's words.
OpenResult OpenResultForError(const QString& devicePath, unsigned long error);

}  // namespace panel::comm
