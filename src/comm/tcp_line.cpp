#include "comm/tcp_line.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <utility>


namespace panel::comm {

TcpLine::TcpLine(PortAddress address, QObject* parent, HostLookup::Resolver resolver)
    : Line(parent),
      address(std::move(address)),
      connectTimer(this),
      lookup(std::move(resolver), this) {
  connectTimer.setObjectName(QStringLiteral("ConnectTimer"));
  connectTimer.setSingleShot(true);
  connectTimer.setTimerType(Qt::PreciseTimer);
  connectTimer.setInterval(kConnectTimeout);
  connect(&connectTimer, &QTimer::timeout, this, &TcpLine::OnConnectTimeout);
  connect(&lookup, &HostLookup::Found, this, &TcpLine::OnFound);
}

TcpLine::~TcpLine() {
  ReleaseSocket();
}

void TcpLine::Open() {
  if (open || connecting) {
    emit Opened({OpenFailure::kAlreadyOpen, Where(), {}});
    return;
  }
  ++session;
  failed = false;
  spent.reset();
  socket = std::make_unique<QTcpSocket>();
  // What the line has not taken yet stays with the system, so a far end
  // that floods the socket cannot make the panel grow.
  socket->setReadBufferSize(kReceiveQueueSize);
  connect(socket.get(), &QTcpSocket::connected, this, &TcpLine::OnConnected);
  connect(socket.get(), &QTcpSocket::errorOccurred, this, &TcpLine::OnError);
  connect(socket.get(), &QTcpSocket::readyRead, this, &TcpLine::OnReadyRead);
  // A close by the far end comes as RemoteHostClosedError too; a close
  // without an error (after our own abort) tells nothing.
  connect(socket.get(), &QTcpSocket::disconnected, this, [this] {
    if (open) {
      Fail();
    }
  });
  connecting = true;
  connectTimer.start();
  addresses.clear();
  nextAddress = 0;
  if (const QHostAddress literal(address.host); !literal.isNull()) {
    addresses.append(literal);
    ConnectToNext();
    return;
  }
  lookingUp = true;
  lookup.Start(address.host);
}

void TcpLine::OnFound(const QList<QHostAddress>& found) {
  lookingUp = false;
  if (!connecting) {
    return;
  }
  if (found.isEmpty()) {
    FailOpen(OpenFailure::kHostNotFound);
    return;
  }
  addresses = found;
  ConnectToNext();
}

// The host's next address; a refusal or an unreachable address moves on to
// the one after it, as long as the connect time lasts.
void TcpLine::ConnectToNext() {
  const QHostAddress next = addresses[nextAddress++];
  if (socket->state() != QAbstractSocket::UnconnectedState) {
    socket->abort();
  }
  socket->connectToHost(next, address.tcpPort);
}

void TcpLine::OnConnected() {
  connecting = false;
  connectTimer.stop();
  // A request is a handful of bytes: it goes out at once, not held back to
  // be joined with more.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  open = true;
  emit Opened({OpenFailure::kNone, Where(), {}});
}

void TcpLine::OnError(QAbstractSocket::SocketError error) {
  if (connecting && nextAddress < addresses.size() &&
      (error == QAbstractSocket::ConnectionRefusedError ||
       error == QAbstractSocket::NetworkError)) {
    // Queued: the socket is inside its own signal here.
    QMetaObject::invokeMethod(
        this,
        [this, tried = session] {
          if (tried == session && connecting && socket) {
            ConnectToNext();
          }
        },
        Qt::QueuedConnection);
    return;
  }
  if (connecting) {
    switch (error) {
      case QAbstractSocket::HostNotFoundError:
        FailOpen(OpenFailure::kHostNotFound);
        return;
      case QAbstractSocket::ConnectionRefusedError:
        FailOpen(OpenFailure::kConnectionRefused);
        return;
      case QAbstractSocket::NetworkError:
      case QAbstractSocket::SocketTimeoutError:
        FailOpen(OpenFailure::kUnreachable, socket->errorString());
        return;
      default:
        FailOpen(OpenFailure::kOther, socket->errorString());
        return;
    }
  }
  if (open) {
    Fail();  // the connection broke or the far end closed it
  }
}

void TcpLine::OnConnectTimeout() {
  if (!connecting) {
    return;
  }
  // Still looking the name up: the name server has not answered.
  FailOpen(lookingUp ? OpenFailure::kLookupTimedOut : OpenFailure::kUnreachable);
}

void TcpLine::FailOpen(OpenFailure failure, const QString& detail) {
  connecting = false;
  connectTimer.stop();
  lookingUp = false;
  lookup.Abandon();
  // The socket is inside its own signal here: it is put aside, and goes
  // with the next open or close.
  if (socket) {
    socket->disconnect(this);
    socket->abort();
    spent = std::move(socket);
  }
  emit Opened({failure, Where(), detail});
}

void TcpLine::OnReadyRead() {
  if (failed || !socket) {
    return;
  }
  Take(socket->readAll());
}

bool TcpLine::Write(const QByteArray& bytes) {
  if (!socket || !open || failed || bytes.isEmpty()) {
    return false;
  }
  socket->write(bytes);
  return true;
}

void TcpLine::Close() {
  ReleaseSocket();
  DropChunk();
  lookup.Abandon();
  lookingUp = false;
  connecting = false;
  connectTimer.stop();
  open = false;
}

// Stops receiving and sending at once; the socket goes, and the vanishing
// is told, on the next pass of the event loop (this runs inside the
// socket's own signal, and a listener may well close the line).
void TcpLine::Fail() {
  if (failed) {
    return;
  }
  failed = true;
  DropChunk();
  QMetaObject::invokeMethod(
      this,
      [this, failedSession = session] {
        if (failedSession != session || !open) {
          return;  // closed meanwhile
        }
        ReleaseSocket();
        emit Vanished();
      },
      Qt::QueuedConnection);
}

void TcpLine::ReleaseSocket() {
  spent.reset();
  if (!socket) {
    return;
  }
  socket->disconnect(this);
  socket->abort();
  socket.reset();
}

}  // namespace panel::comm
