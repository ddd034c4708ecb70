#include "comm/win_serial_line.h"

#include <windows.h>

#include <QMetaObject>
#include <QWinEventNotifier>
#include <algorithm>
#include <deque>
#include <utility>

#include "comm/port_name.h"
#include "win32/system_text.h"

namespace panel::comm {

namespace {

BYTE ToDcbParity(Parity parity) {
  switch (parity) {
    case Parity::kEven:
      return EVENPARITY;
    case Parity::kOdd:
      return ODDPARITY;
    case Parity::kNone:
      break;
  }
  return NOPARITY;
}

// A manual-reset event for one direction's overlapped operation.
HANDLE MakeEvent() {
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

}  // namespace

// The open port and what its two directions have under way. The buffers of
// an operation stay put until the system says it is over.
struct WinSerialLine::Port {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED readOp{};
  OVERLAPPED writeOp{};
  std::unique_ptr<QWinEventNotifier> readDone;
  std::unique_ptr<QWinEventNotifier> writeDone;
  QByteArray readBuffer = QByteArray(kReceiveQueueSize, Qt::Uninitialized);
  bool reading = false;
  QByteArray writing;  // the bytes of the write under way
  std::deque<QByteArray> queued;

  ~Port() {
    readDone.reset();
    writeDone.reset();
    if (handle != INVALID_HANDLE_VALUE) {
      // Nothing may still write into the buffers once they are gone: every
      // operation under way is cancelled and waited for.
      if (reading || !writing.isEmpty()) {
        CancelIoEx(handle, nullptr);
        DWORD ignored = 0;
        if (reading) {
          GetOverlappedResult(handle, &readOp, &ignored, TRUE);
        }
        if (!writing.isEmpty()) {
          GetOverlappedResult(handle, &writeOp, &ignored, TRUE);
        }
      }
      CloseHandle(handle);
    }
    if (readOp.hEvent != nullptr) {
      CloseHandle(readOp.hEvent);
    }
    if (writeOp.hEvent != nullptr) {
      CloseHandle(writeOp.hEvent);
    }
  }
};

OpenResult OpenResultForError(const QString& devicePath, unsigned long error) {
  OpenResult result;
  result.devicePath = devicePath;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
      result.failure = OpenFailure::kNoSuchPort;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      result.failure = OpenFailure::kInUse;
      break;
    default:
      result.failure = OpenFailure::kOther;
      result.detail = win32::SystemErrorText(error);
      break;
  }
  return result;
}

WinSerialLine::WinSerialLine(QString devicePath, const LineSettings& settings, QObject* parent)
    : Line(parent), devicePath(std::move(devicePath)), settings(settings) {}

WinSerialLine::~WinSerialLine() {
  ReleasePort();
}

void WinSerialLine::Open() {
  OpenResult result;
  result.devicePath = devicePath;
  if (open) {
    result.failure = OpenFailure::kAlreadyOpen;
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

  auto opened = std::make_unique<Port>();
  const std::wstring name = Win32DevicePath(devicePath).toStdWString();
  opened->handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (opened->handle == INVALID_HANDLE_VALUE) {
    result = OpenResultForError(devicePath, GetLastError());
    claim.Release();
    emit Opened(result);
    return;
  }
  // A file, a pipe or a console opened by its name is no port; nor is a
  // character device that knows no serial settings.
  DCB state{};
  state.DCBlength = sizeof(state);
  if (GetFileType(opened->handle) != FILE_TYPE_CHAR || !GetCommState(opened->handle, &state)) {
    opened.reset();
    claim.Release();
    result.failure = OpenFailure::kNotSerialDevice;
    emit Opened(result);
    return;
  }
  opened->readOp.hEvent = MakeEvent();
  opened->writeOp.hEvent = MakeEvent();
  if (opened->readOp.hEvent == nullptr || opened->writeOp.hEvent == nullptr) {
    result = OpenResultForError(devicePath, GetLastError());
    opened.reset();
    claim.Release();
    emit Opened(result);
    return;
  }
  port = std::move(opened);

  SetupComm(port->handle, kReceiveQueueSize, kReceiveQueueSize);
  // No time-outs: a read waits for all the bytes it asks for, a write until
  // the driver has taken its bytes.
  COMMTIMEOUTS none{};
  SetCommTimeouts(port->handle, &none);
  PurgeComm(port->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  ApplyToPort();

  port->readDone = std::make_unique<QWinEventNotifier>(port->readOp.hEvent);
  port->writeDone = std::make_unique<QWinEventNotifier>(port->writeOp.hEvent);
  connect(port->readDone.get(), &QWinEventNotifier::activated, this, &WinSerialLine::OnReadDone);
  connect(port->writeDone.get(), &QWinEventNotifier::activated, this,
          &WinSerialLine::OnWriteDone);
  open = true;
  StartRead();
  emit Opened(result);
}

void WinSerialLine::Close() {
  ReleasePort();
  DropChunk();
  open = false;
}

bool WinSerialLine::Write(const QByteArray& bytes) {
  if (!port || failed || bytes.isEmpty()) {
    return false;
  }
  port->queued.push_back(bytes);
  if (port->writing.isEmpty()) {
    StartWrite();
  }
  return true;
}

void WinSerialLine::Apply(const LineSettings& next) {
  settings = next;
  if (port && !failed) {
    ApplyToPort();
  }
}

// 8 data bits, the parity, 1 stop bit, no flow control, DTR and RTS on. The
// driver keeps working after a framing or parity error (no abort on error).
// Whether the parity held is read back: a pseudo-terminal under Wine keeps
// none.
void WinSerialLine::ApplyToPort() {
  DCB state{};
  state.DCBlength = sizeof(state);
  if (!GetCommState(port->handle, &state)) {
    return;
  }
  state.BaudRate = static_cast<DWORD>(settings.baudRate);
  state.ByteSize = 8;
  state.Parity = ToDcbParity(settings.parity);
  state.StopBits = ONESTOPBIT;
  state.fBinary = TRUE;
  state.fParity = settings.parity != Parity::kNone ? TRUE : FALSE;
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDtrControl = DTR_CONTROL_ENABLE;
  state.fDsrSensitivity = FALSE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fRtsControl = RTS_CONTROL_ENABLE;
  state.fAbortOnError = FALSE;
  SetCommState(port->handle, &state);
  DCB held{};
  held.DCBlength = sizeof(held);
  parityHeld = !GetCommState(port->handle, &held) || held.Parity == state.Parity;
}

// One byte asked for, waited for without a time-out.
void WinSerialLine::StartRead() {
  if (!port || failed) {
    return;
  }
  port->reading = true;
  if (!ReadFile(port->handle, port->readBuffer.data(), 1, nullptr, &port->readOp) &&
      GetLastError() != ERROR_IO_PENDING) {
    port->reading = false;
    Fail();
  }
}

void WinSerialLine::OnReadDone() {
  if (!port || failed || !port->reading) {
    return;
  }
  DWORD got = 0;
  if (!GetOverlappedResult(port->handle, &port->readOp, &got, FALSE)) {
    if (GetLastError() == ERROR_IO_INCOMPLETE) {
      return;
    }
    port->reading = false;
    Fail();
    return;
  }
  // The rest of what the driver holds comes at once: the count is there,
  // so the read ends without waiting.
  COMSTAT status{};
  DWORD errors = 0;
  if (got > 0 && ClearCommError(port->handle, &errors, &status) && status.cbInQue > 0) {
    const DWORD more = std::min<DWORD>(status.cbInQue, kReceiveQueueSize - got);
    DWORD gotMore = 0;
    if ((!ReadFile(port->handle, port->readBuffer.data() + got, more, nullptr, &port->readOp) &&
         GetLastError() != ERROR_IO_PENDING) ||
        !GetOverlappedResult(port->handle, &port->readOp, &gotMore, TRUE)) {
      port->reading = false;
      Fail();
      return;
    }
    got += gotMore;
  }
  port->reading = false;
  const std::uint64_t readIn = session;
  Take(QByteArray(port->readBuffer.constData(), static_cast<qsizetype>(got)));
  // A listener may have closed the line, or closed and opened it again.
  if (readIn == session && port && !failed && !port->reading) {
    StartRead();
  }
}

void WinSerialLine::StartWrite() {
  while (!port->queued.empty()) {
    port->writing += port->queued.front();
    port->queued.pop_front();
  }
  if (port->writing.isEmpty()) {
    ResetEvent(port->writeOp.hEvent);
    return;
  }
  if (!WriteFile(port->handle, port->writing.constData(), static_cast<DWORD>(port->writing.size()),
                 nullptr, &port->writeOp) &&
      GetLastError() != ERROR_IO_PENDING) {
    port->writing.clear();
    Fail();
  }
}

void WinSerialLine::OnWriteDone() {
  if (!port || failed || port->writing.isEmpty()) {
    if (port) {
      ResetEvent(port->writeOp.hEvent);
    }
    return;
  }
  DWORD wrote = 0;
  if (!GetOverlappedResult(port->handle, &port->writeOp, &wrote, FALSE)) {
    if (GetLastError() == ERROR_IO_INCOMPLETE) {
      return;
    }
    port->writing.clear();
    Fail();
    return;
  }
  // What the driver did not take goes first in the next write.
  port->writing.remove(0, static_cast<qsizetype>(wrote));
  if (!port->writing.isEmpty()) {
    port->queued.push_front(std::exchange(port->writing, {}));
  }
  StartWrite();
}

// Stops receiving and sending at once; the port is released, and the line's
// vanishing told, on the next pass of the event loop, as on Linux.
void WinSerialLine::Fail() {
  if (failed) {
    return;
  }
  failed = true;
  DropChunk();
  if (port && port->readDone && port->writeDone) {
    port->readDone->setEnabled(false);
    port->writeDone->setEnabled(false);
  }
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

void WinSerialLine::ReleasePort() {
  if (port) {
    if (port->readDone && port->writeDone) {
      port->readDone->disconnect(this);
      port->writeDone->disconnect(this);
    }
    if (!failed) {
      PurgeComm(port->handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    port.reset();
  }
  claim.Release();
}

}  // namespace panel::comm
