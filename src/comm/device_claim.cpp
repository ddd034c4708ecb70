#include "comm/device_claim.h"

#include <QtGlobal>
#include <utility>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <string>

#include "comm/port_name.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#endif

namespace panel::comm {

#if defined(Q_OS_WIN)

namespace {

// One name per port, whatever form it was given in ("com5", "\\.\COM5").
std::wstring ClaimName(const QString& devicePath) {
  QString port = ComPortOf(devicePath);
  if (port.isEmpty()) {
    port = devicePath.toUpper();
  }
  port.replace(u'\\', u'/');  // a backslash would name a namespace
  return (QStringLiteral("Local\\RQ_Modbus port ") + port).toStdWString();
}

}  // namespace

DeviceClaim::~DeviceClaim() {
  Release();
}

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept : mutex(std::exchange(other.mutex, nullptr)) {}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept {
  if (this != &other) {
    Release();
    mutex = std::exchange(other.mutex, nullptr);
  }
  return *this;
}

OpenResult DeviceClaim::Take(const QString& devicePath) {
  Release();
  OpenResult result;
  result.devicePath = devicePath;
  if (devicePath.isEmpty()) {
    result.failure = OpenFailure::kNoSuchPort;
    return result;
  }
  const std::wstring name = ClaimName(devicePath);
  HANDLE created = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (created == nullptr) {
    // A name held by an object of another kind, or no right to it: the
    // port is not ours to take.
    result.failure = OpenFailure::kInUse;
    return result;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(created);
    result.failure = OpenFailure::kInUse;
    return result;
  }
  mutex = created;
  return result;
}

void DeviceClaim::Release() {
  if (mutex != nullptr) {
    CloseHandle(static_cast<HANDLE>(mutex));
    mutex = nullptr;
  }
}

OpenResult RefusedOpenResult(const QString& devicePath) {
  // Windows answers "access denied" for a port that another program has open.
  OpenResult result;
  result.devicePath = devicePath;
  result.failure = OpenFailure::kInUse;
  return result;
}

#else

namespace {

// getgrgid_r wants room for the group's member list; it says ERANGE when the
// buffer is short, and the buffer then grows up to this bound.
constexpr std::size_t kGroupBufferStart = 1024;
constexpr std::size_t kGroupBufferLimit = 1024 * 1024;

// The name of the group that owns the device, or empty.
QString OwningGroupName(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) {
    return {};
  }
  std::vector<char> buffer(kGroupBufferStart);
  while (buffer.size() <= kGroupBufferLimit) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) {
      return QString::number(info.st_gid);
    }
    return QString::fromLocal8Bit(found->gr_name);
  }
  return QString::number(info.st_gid);
}

OpenResult Failure(const QString& devicePath, OpenFailure failure, QString detail = {}) {
  OpenResult result;
  result.failure = failure;
  result.devicePath = devicePath;
  result.detail = std::move(detail);
  return result;
}

OpenResult NoPermission(const QString& devicePath, const QByteArray& path) {
  return Failure(devicePath, OpenFailure::kNoPermission, OwningGroupName(path));
}

// What an open(2) errno means for the operator.
OpenResult OpenErrorResult(const QString& devicePath, const QByteArray& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    // A /dev/ttyS node with no UART behind it answers EIO.
    case EIO:
      return Failure(devicePath, OpenFailure::kNoSuchPort);
    case EACCES:
    case EPERM:
      return NoPermission(devicePath, path);
    // TIOCEXCL, set by whoever has the port open, refuses later openers.
    case EBUSY:
      return Failure(devicePath, OpenFailure::kInUse);
    case EISDIR:
      return Failure(devicePath, OpenFailure::kNotSerialDevice);
    default:
      return Failure(devicePath, OpenFailure::kOther, QString::fromLocal8Bit(std::strerror(error)));
  }
}

}  // namespace

DeviceClaim::~DeviceClaim() {
  Release();
}

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept {
  if (this != &other) {
    Release();
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

OpenResult DeviceClaim::Take(const QString& devicePath) {
  Release();
  OpenResult ok;
  ok.devicePath = devicePath;
  if (devicePath.isEmpty()) {
    return Failure(devicePath, OpenFailure::kNoSuchPort);
  }
  const QByteArray path = devicePath.toLocal8Bit();

  // Only character devices are opened at all: opening a FIFO could block,
  // and a regular file or a directory is never a port.
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) {
    return OpenErrorResult(devicePath, path, errno);
  }
  if (!S_ISCHR(info.st_mode)) {
    return Failure(devicePath, OpenFailure::kNotSerialDevice);
  }

  // Non-blocking, so a modem line without carrier does not hold the open.
  const int descriptor = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return OpenErrorResult(devicePath, path, errno);
  }
  if (::isatty(descriptor) == 0) {
    ::close(descriptor);
    return Failure(devicePath, OpenFailure::kNotSerialDevice);
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      ::close(descriptor);
      return Failure(devicePath, OpenFailure::kInUse);
    }
    // A device without flock support (ENOLCK, EINVAL) goes on unlocked.
  }
  fd = descriptor;
  return ok;
}

void DeviceClaim::Release() {
  if (fd >= 0) {
    ::close(fd);  // drops the flock with the open file
    fd = -1;
  }
}

OpenResult RefusedOpenResult(const QString& devicePath) {
  const QByteArray path = devicePath.toLocal8Bit();
  // The library says "permission error" both for a device this user may not
  // open and for one that is locked or opened exclusively by another
  // program. The device's own permission bits tell them apart.
  if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    return NoPermission(devicePath, path);
  }
  return Failure(devicePath, OpenFailure::kInUse);
}

#endif

}  // namespace panel::comm
