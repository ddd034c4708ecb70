#include "comm/comm_worker.h"

#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QtGlobal>
#include <utility>

#if !defined(Q_OS_WIN)
#include <poll.h>
#include <sys/ioctl.h>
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

CommWorker::CommWorker(ChunkHandOff& handOff) : handOff(handOff) {
  silenceTimer.setSingleShot(true);
  silenceTimer.setTimerType(Qt::PreciseTimer);
  silenceTimer.setInterval(kLineSilence);
  connect(&silenceTimer, &QTimer::timeout, this, &CommWorker::OnSilence);
}

CommWorker::~CommWorker() {
  ReleasePort();
}

OpenResult CommWorker::Open(const QString& devicePath, const LineSettings& settings) {
  ReleasePort();
  ++session;
  failed = false;

  OpenResult result = claim.Take(devicePath);
  if (!result.Ok()) {
    return result;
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
    return result;
  }
  port = std::move(opened);

  port->setReadBufferSize(kReceiveQueueSize);
  port->clear(QSerialPort::AllDirections);
  ApplyToPort(settings);
  // A pseudo-terminal has no modem lines and refuses both; that is fine.
  port->setDataTerminalReady(true);
  port->setRequestToSend(true);

  connect(port.get(), &QSerialPort::readyRead, this, &CommWorker::OnReadyRead);
  connect(port.get(), &QSerialPort::errorOccurred, this, &CommWorker::OnError);
  WatchForHangUp();
  return result;
}

void CommWorker::Close() {
  ReleasePort();
}

void CommWorker::Write(const QByteArray& block) {
  if (!port || failed) {
    return;
  }
  // QSerialPort keeps the bytes in its write buffer and hands them to the
  // device as fast as it takes them, in order and without a time-out.
  port->write(block);
}

void CommWorker::Apply(const LineSettings& settings) {
  if (!port || failed) {
    return;
  }
  ApplyToPort(settings);
}

bool CommWorker::Failed() const {
  return failed;
}

std::optional<std::chrono::steady_clock::time_point> CommWorker::ChunkOpenSince() const {
  const auto openedAt = chunkOpenedAt.load();
  if (openedAt == 0) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(openedAt));
}

void CommWorker::ApplyToPort(const LineSettings& settings) {
  // Each setter reports a refusal through errorOccurred as an unsupported
  // operation, which OnError ignores. A pseudo-terminal, for one, keeps any
  // baud rate but clears the parity bit again.
  port->setBaudRate(settings.baudRate);
  port->setDataBits(QSerialPort::Data8);
  port->setParity(ToQtParity(settings.parity));
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
}

// A hung-up terminal (a USB adapter pulled out, or vhangup) stays readable
// while read() returns 0 bytes. Depending on its version, QSerialPort takes
// such a read either for "no data yet", leaving its read notifier on so that
// the thread spins at full speed, or for a read error with whatever errno was
// left over. The worker does not rely on either: it looks at the port's read
// notifier (its child QSocketNotifier of type Read) before QSerialPort
// handles each activation, and stops the port itself on a hang-up.
void CommWorker::WatchForHangUp() {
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

bool CommWorker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == readNotifier && event->type() == QEvent::SockAct && LineHungUp()) {
    readNotifier->setEnabled(false);
    Fail();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// The descriptor reports hang-up or error and holds no byte still to be read
// (a far end that wrote and then vanished still gets its bytes read).
bool CommWorker::LineHungUp() const {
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

void CommWorker::OnReadyRead() {
  if (failed) {
    return;
  }
  const QByteArray bytes = port->readAll();
  if (pending.isEmpty() && !bytes.isEmpty()) {
    chunkOpenedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  pending.append(bytes);
  while (pending.size() >= kChunkLimit) {
    HandOver(pending.first(kChunkLimit));
    pending.remove(0, kChunkLimit);
  }
  if (pending.isEmpty()) {
    silenceTimer.stop();
    chunkOpenedAt = 0;
  } else {
    silenceTimer.start();  // restarts the silence from this arrival
  }
}

void CommWorker::OnSilence() {
  chunkOpenedAt = 0;
  if (!pending.isEmpty()) {
    HandOver(std::exchange(pending, {}));
  }
}

void CommWorker::HandOver(const QByteArray& chunk) {
  if (handOff.Put(chunk)) {
    emit ChunkWaiting();
  }
}

void CommWorker::OnError(QSerialPort::SerialPortError error) {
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

// Stops receiving and sending at once. The port itself is released on the
// next pass of the event loop, because this runs inside the port's own
// signal or notifier event, where it must not be destroyed.
void CommWorker::Fail() {
  if (failed) {
    return;
  }
  failed = true;
  silenceTimer.stop();
  pending.clear();
  chunkOpenedAt = 0;
  emit DeviceFailed();
  QMetaObject::invokeMethod(
      this, [this, failedSession = session] { ReleaseFailedPort(failedSession); },
      Qt::QueuedConnection);
}

void CommWorker::ReleaseFailedPort(std::uint64_t failedSession) {
  if (failedSession == session && failed) {
    ReleasePort();
  }
}

void CommWorker::ReleasePort() {
  silenceTimer.stop();
  pending.clear();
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
