// A TCP connection as a line: to a Modbus TCP gateway, or to a serial
// device server that passes RTU frames through unchanged. Connecting never
// blocks: Open looks the host name up (HostLookup), connects to its
// addresses in turn, and Opened tells how it went, within kConnectTimeout
// whatever the name server does. A connection the far end closes, or that breaks, is a
// vanished line; nothing tells when the far end is back, so it is tried
// again by the clock (ReturnWait::kRetry).
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "comm/host_lookup.h"
#include "comm/line.h"
#include "comm/port_text.h"

class QTcpSocket;

namespace panel::comm {

class TcpLine final : public Line {
  Q_OBJECT

 public:
  // `address`: a network address (PortAddress::IsNetwork). `resolver`
  // turns its host name into addresses (the system's by default).
  explicit TcpLine(PortAddress address, QObject* parent = nullptr,
                   HostLookup::Resolver resolver = HostLookup::SystemResolver());
  ~TcpLine() override;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open; }
  bool Write(const QByteArray& bytes) override;
  // The far end owns the speed and framing of the line behind it.
  void Apply(const LineSettings&) override {}
  QString Where() const override { return address.Text(); }
  LineKind Kind() const override { return address.kind; }
  ReturnWait WaitsForReturn() const override { return ReturnWait::kRetry; }
  bool HoldsParity() const override { return false; }

 private:
  void OnFound(const QList<QHostAddress>& found);
  void ConnectToNext();
  void OnConnected();
  void OnError(QAbstractSocket::SocketError error);
  void OnConnectTimeout();
  void OnReadyRead();
  void FailOpen(OpenFailure failure, const QString& detail = {});
  void Fail();
  void ReleaseSocket();

  const PortAddress address;
  std::unique_ptr<QTcpSocket> socket;
  std::unique_ptr<QTcpSocket> spent;  // one whose open failed, inside its own signal
  QTimer connectTimer;
  HostLookup lookup;
  bool lookingUp = false;
  QList<QHostAddress> addresses;  // the host's, tried in turn
  qsizetype nextAddress = 0;
  bool connecting = false;
  bool open = false;
  bool failed = false;
  std::uint64_t session = 0;  // counts opens, so a late release cannot hit a newer socket
};

}  // namespace panel::comm
