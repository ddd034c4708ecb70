// A serial port as a line: claims the device for this program alone, opens
// it with the line settings, and stops on its own when the device fails (an
// adapter unplugged, a hung-up terminal), without spinning.
#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <memory>

#include "comm/device_claim.h"
#include "comm/line.h"

class QSocketNotifier;

namespace panel::comm {

class SerialLine final : public Line {
  Q_OBJECT

 public:
  // `devicePath` as the port text led to it (DevicePathForPortName).
  SerialLine(QString devicePath, const LineSettings& settings, QObject* parent = nullptr);
  ~SerialLine() override;

  // Claims and opens the device, discards what both directions hold and
  // applies the settings with DTR and RTS asserted. Settings the device
  // refuses do not fail the open. Opened is told before this returns.
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open; }
  bool Write(const QByteArray& bytes) override;
  void Apply(const LineSettings& settings) override;
  QString Where() const override { return devicePath; }
  LineKind Kind() const override { return LineKind::kSerial; }
  ReturnWait WaitsForReturn() const override { return ReturnWait::kDevicePath; }
  bool HoldsParity() const override { return parityHeld; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyToPort();
  bool ParityHeld() const;
  void WatchForHangUp();
  bool LineHungUp() const;
  void OnReadyRead();
  void OnError(QSerialPort::SerialPortError error);
  void Fail();
  void ReleasePort();

  const QString devicePath;
  LineSettings settings;
  std::unique_ptr<QSerialPort> port;
  DeviceClaim claim;
  QSocketNotifier* readNotifier = nullptr;  // the port's own, watched for hang-up
  bool open = false;
  bool failed = false;
  bool parityHeld = true;     // the device kept the parity last set
  std::uint64_t session = 0;  // counts opens, so a late release cannot hit a newer port
};

}  // namespace panel::comm
