// The serial component as the window sees it: stored line settings, open and
// close, queued writes, and received bytes delivered as chunks on the window
// thread. `Comm` implements it over QSerialPort; window tests use a fake.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>

#include "link/serial_writer.h"

namespace panel::comm {

// A received chunk ends after this much line silence following at least
// one byte...
inline constexpr std::chrono::milliseconds kLineSilence{100};
// ...or when it holds this many bytes.
inline constexpr qsizetype kChunkLimit = 4096;

enum class Parity : std::uint8_t { kNone, kEven, kOdd };

enum class OpenFailure : std::uint8_t {
  kNone,
  kAlreadyOpen,
  kNoSuchPort,
  kNotSerialDevice,
  kInUse,
  kNoPermission,
  kOther,
};

struct OpenResult {
  OpenFailure failure = OpenFailure::kNone;
  QString devicePath;  // the device the port name led to
  // kOther: the system's own words. kNoPermission: the group that owns the
  // device, when it could be read. Empty otherwise.
  QString detail;
  bool Ok() const { return failure == OpenFailure::kNone; }
};

// One line for the operator saying why a port did not open.
QString OpenFailureText(const OpenResult& result);

class CommPort : public QObject, public link::SerialWriter {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Stored; the next OpenPort opens it. An open port stays where it is.
  virtual void SetCommName(const QString& name) = 0;
  virtual QString CommName() const = 0;
  // An equal value does nothing. Otherwise stored, and on an open port all
  // stored line settings (a stored parity included) are applied at once.
  virtual void SetBaudRate(std::int32_t baudRate) = 0;
  virtual std::int32_t BaudRate() const = 0;
  // Stored; applied at the next OpenPort or baud rate change.
  virtual void SetParity(Parity parity) = 0;
  virtual Parity GetParity() const = 0;

  // Opens CommName for exclusive use with the stored settings (8 data bits,
  // 1 stop bit, DTR and RTS asserted, no flow control). On failure the port
  // stays closed and the result says why.
  virtual OpenResult OpenPort() = 0;
  // Stops receiving and sending, dropping unread and unsent bytes, and
  // releases the port. Chunks already handed to the window still arrive.
  virtual void ClosePort() = 0;
  virtual bool IsOpen() const = 0;
  // The device the open port is on; empty when closed.
  virtual QString DevicePath() const { return {}; }

 signals:
  // One received chunk: bytes up to 100 ms of line silence, or 4096 bytes.
  // Chunks that came while the window thread was still busy with the last
  // one are joined to it up to 4096 bytes.
  void ReceiveData(const QByteArray& chunk);
  // Chunks dropped because the window thread was behind; told before the
  // chunk that replaced them.
  void ChunksDropped(std::uint32_t chunks, std::uint32_t bytes);
  // The device of the open port failed (unplugged, hung up): nothing more
  // goes out or comes in until the port is closed and opened again.
  void DeviceLost();
};

}  // namespace panel::comm
