#include "comm/serial_line.h"

#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QtGlobal>
#include <utility>

#if !defined(Q_OS_WIN)
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace panel::comm {

namespace {

QSerialPort::Parity ToQtParity(Parity parity) {
  switch (parity) {
    case Parity::kEven:
      return QSerialPort::EvenParity;
    case Parity::kOdd:
      return QSerialPort::OddParity;
    case Parity::kNone:
      break;
  }
  return QSerialPort::NoParity;
}

}  // namespace

SerialLine::SerialLine(QString devicePath, const LineSettings& settings, QObject* parent)
    : Line(parent), devicePath(std::move(devicePath)), settings(settings) {}

SerialLine::~SerialLine() {
  ReleasePort();
}

void SerialLine::Open() {
  OpenResult result;
  if (open) {
    result.failure = OpenFailure::kAlreadyOpen;
    result.devicePath = devicePath;
    emit Opened(result);
    return;
  }
  ++session;
  failed = false;
  result = claim.Take(devicePath);
  if (!result.Ok()) {
    emit Opened(result);
    return;
  }

  // The port opens with the library's defaults (9600 8N1, no flow control),
  // which every serial device takes; the stored settings follow once it is
  // open, where a refusal cannot fail the open.
  auto opened = std::make_unique<QSerialPort>();
  opened->setPortName(devicePath);
  if (!opened->open(QIODevice::ReadWrite)) {
    switch (opened->error()) {
      case QSerialPort::DeviceNotFoundError:
        result.failure = OpenFailure::kNoSuchPort;
        break;
      case QSerialPort::PermissionError:
        result = RefusedOpenResult(devicePath);
        break;
      // The termios calls failed: the device is no terminal.
      case QSerialPort::UnsupportedOperationError:
        result.failure = OpenFailure::kNotSerialDevice;
        break;
      default:
        result.failure = OpenFailure::kOther;
        result.detail = opened->errorString();
        break;
    }
    claim.Release();
    emit Opened(result);
    return;
  }
  port = std::move(opened);

  port->setReadBufferSize(kReceiveQueueSize);
  port->clear(QSerialPort::AllDirections);
  ApplyToPort();
  // A pseudo-terminal has no modem lines and refuses both; that is fine.
  port->setDataTerminalReady(true);
  port->setRequestToSend(true);

  connect(port.get(), &QSerialPort::readyRead, this, &SerialLine::OnReadyRead);
  connect(port.get(), &QSerialPort::errorOccurred, this, &SerialLine::OnError);
  WatchForHangUp();
  open = true;
  emit Opened(result);
}

void SerialLine::Close() {
  ReleasePort();
  DropChunk();
  open = false;
}

bool SerialLine::Write(const QByteArray& bytes) {
  if (!port || failed || bytes.isEmpty()) {
    return false;
  }
  // QSerialPort keeps the bytes in its write buffer and hands them to the
  // device as fast as it takes them, in order and without a time-out.
  port->write(bytes);
  return true;
}

void SerialLine::Apply(const LineSettings& next) {
  settings = next;
  if (port && !failed) {
    ApplyToPort();
  }
}

void SerialLine::ApplyToPort() {
  // Each setter reports a refusal through errorOccurred as an unsupported
  // operation, which OnError ignores. A pseudo-terminal, for one, keeps any
  // baud rate but clears the parity bit again.
  port->setBaudRate(settings.baudRate);
  port->setDataBits(QSerialPort::Data8);
  port->setParity(ToQtParity(settings.parity));
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  parityHeld = ParityHeld();
}

// Whether the device kept the parity it was set to: a pseudo-terminal
// clears the parity bit again whatever it is told.
bool SerialLine::ParityHeld() const {
#if defined(Q_OS_WIN)
  return true;
#else
  termios held{};
  if (::tcgetattr(static_cast<int>(port->handle()), &held) != 0) {
    return true;  // nothing known: taken as a real port
  }
  return ((held.c_cflag & PARENB) != 0) == (settings.parity != Parity::kNone);
#endif
}

// A hung-up terminal (a USB adapter pulled out, or vhangup) stays readable
// while read() returns 0 bytes. Depending on its version, QSerialPort takes
// such a read either for "no data yet", leaving its read notifier on so that
// the thread spins at full speed, or for a read error with whatever errno was
// left over. The line does not rely on either: it looks at the port's read
// notifier (its child QSocketNotifier of type Read) before QSerialPort
// handles each activation, and stops the port itself on a hang-up.
void SerialLine::WatchForHangUp() {
  readNotifier = nullptr;
  const auto notifiers = port->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly);
  for (QSocketNotifier* notifier : notifiers) {
    if (notifier->type() == QSocketNotifier::Read) {
      readNotifier = notifier;
      readNotifier->installEventFilter(this);
      return;
    }
  }
}

bool SerialLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == readNotifier && event->type() == QEvent::SockAct && LineHungUp()) {
    readNotifier->setEnabled(false);
    Fail();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// The descriptor reports hang-up or error and holds no byte still to be read
// (a far end that wrote and then vanished still gets its bytes read).
bool SerialLine::LineHungUp() const {
#if defined(Q_OS_WIN)
  return false;
#else
  pollfd line{static_cast<int>(port->handle()), POLLIN, 0};
  if (::poll(&line, 1, 0) <= 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
    return false;
  }
  int queued = 0;
  return ::ioctl(line.fd, FIONREAD, &queued) != 0 || queued == 0;
#endif
}

void SerialLine::OnReadyRead() {
  if (failed) {
    return;
  }
  Take(port->readAll());
}

void SerialLine::OnError(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::WriteError:
      Fail();
      break;
    default:
      // Refused settings and the like: the port goes on working.
      break;
  }
}

// Stops receiving and sending at once. The port itself is released, and
// the line's vanishing told, on the next pass of the event loop: this runs
// inside the port's own signal or notifier event, where the port must not
// be destroyed (and a listener may well close the line).
void SerialLine::Fail() {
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
        ReleasePort();
        emit Vanished();
      },
      Qt::QueuedConnection);
}

void SerialLine::ReleasePort() {
  readNotifier = nullptr;
  if (port) {
    port->disconnect(this);
    if (port->isOpen()) {
      if (!failed) {
        port->clear(QSerialPort::AllDirections);
      }
      port->close();
    }
    port.reset();
  }
  claim.Release();
}

}  // namespace panel::comm
