#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace panel::files {

namespace {

// Links followed before a path is taken as a loop.
constexpr int kLinkDepth = 40;
// Temporary names tried before giving up.
constexpr int kTemporaryNameTries = 16;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file

PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) {
    return PathKind::kRegular;
  }
  if (S_ISDIR(mode)) {
    return PathKind::kDirectory;
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return PathKind::kDevice;
  }
  if (S_ISFIFO(mode)) {
    return PathKind::kFifo;
  }
  if (S_ISSOCK(mode)) {
    return PathKind::kSocket;
  }
  return PathKind::kUnknown;
}

FileResult SystemFailure(int error) {
  return {.failure = FileResult::Failure::kSystem, .error = error};
}

// The file a path leads to: the path itself, or the end of its chain of
// links (which need not exist yet).
QString FinalPath(const QString& path, int* error) {
  QFileInfo info(path);
  for (int depth = 0; info.isSymLink(); ++depth) {
    if (depth == kLinkDepth) {
      *error = ELOOP;
      return {};
    }
    info.setFile(info.symLinkTarget());
  }
  return info.filePath();
}

// write(2) all of `bytes`; 0 or the errno. A write that takes nothing
// without an error is a full disk.
int WriteAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  auto left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t wrote = ::write(fd, data, left);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0) {
      return errno;
    }
    if (wrote == 0) {
      return ENOSPC;
    }
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

// Reads from `offset` until the end of the file or `limit` bytes; 0 or
// the errno.
int ReadUpTo(int fd, qint64 limit, QByteArray* bytes) {
  bytes->clear();
  QByteArray buffer(64 * 1024, Qt::Uninitialized);
  while (bytes->size() < limit) {
    const auto want = static_cast<std::size_t>(std::min<qint64>(buffer.size(), limit - bytes->size()));
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return errno;
    }
    if (got == 0) {
      break;
    }
    bytes->append(buffer.constData(), got);
  }
  return 0;
}

int CloseChecked(int fd) {
  // A descriptor is released even when close(2) reports an error, so it is
  // never closed twice.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// A new file beside `final` under a name nobody uses: its descriptor, or
// -1 with errno set.
int CreateTemporary(const QString& final, QByteArray* name) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    *name = QFile::encodeName(
        QStringLiteral("%1.%2.tmp")
            .arg(final)
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    const int fd = ::open(name->constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// Writes, syncs and reads back the temporary file; 0 when it holds exactly
// `bytes` on the disk.
FileResult FillTemporary(int fd, const QByteArray& bytes, const struct stat* existing) {
  if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0) {
    return SystemFailure(errno);
  }
  if (const int error = WriteAll(fd, bytes); error != 0) {
    return SystemFailure(error);
  }
  if (::fsync(fd) != 0) {
    return SystemFailure(errno);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return SystemFailure(errno);
  }
  QByteArray back;
  if (const int error = ReadUpTo(fd, bytes.size() + 1, &back); error != 0) {
    return SystemFailure(error);
  }
  if (back != bytes) {
    return {.failure = FileResult::Failure::kReadBackDiffers};
  }
  return {};
}

// Asks the disk to keep the folder's new entry. The file itself is on the
// disk already, and before this a power cut leaves the earlier file, so a
// failure here is not the save's.
void SyncFolderOf(const QString& final) {
  const QByteArray folder = QFile::encodeName(QFileInfo(final).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

QString SystemErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

PathKind KindOf(const QString& path, int* error) {
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  if (::stat(name.constData(), &status) == 0) {
    return KindOfMode(status.st_mode);
  }
  const int cause = errno;
  if (cause == ENOENT) {
    return PathKind::kMissing;
  }
  if (error != nullptr) {
    *error = cause;
  }
  return PathKind::kUnknown;
}

FileResult CheckWriteTarget(const QString& path) {
  if (path.isEmpty()) {
    return SystemFailure(ENOENT);
  }
  int error = 0;
  const PathKind kind = KindOf(path, &error);
  switch (kind) {
    case PathKind::kMissing:
    case PathKind::kRegular:
      return {.kind = kind};
    case PathKind::kUnknown:
      return SystemFailure(error);
    default:
      return {.failure = FileResult::Failure::kNotRegular, .kind = kind};
  }
}

FileResult SaveWhole(const QString& path, const QByteArray& bytes) {
  FileResult target = CheckWriteTarget(path);
  if (!target.Ok()) {
    return target;
  }
  int error = 0;
  const QString final = FinalPath(path, &error);
  if (error != 0) {
    return SystemFailure(error);
  }
  const QByteArray finalName = QFile::encodeName(final);
  struct stat existing {};
  const bool exists = ::stat(finalName.constData(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {  // changed since the check
    return {.failure = FileResult::Failure::kNotRegular, .kind = KindOfMode(existing.st_mode)};
  }
  // A file the user may not write is not replaced behind its back.
  if (exists && ::access(finalName.constData(), W_OK) != 0) {
    return SystemFailure(errno);
  }
  QByteArray temporary;
  const int fd = CreateTemporary(final, &temporary);
  if (fd < 0) {
    return SystemFailure(errno);
  }
  FileResult result = FillTemporary(fd, bytes, exists ? &existing : nullptr);
  if (const int closeError = CloseChecked(fd); result.Ok() && closeError != 0) {
    result = SystemFailure(closeError);
  }
  if (result.Ok() && ::rename(temporary.constData(), finalName.constData()) != 0) {
    result = SystemFailure(errno);
  }
  if (!result.Ok()) {
    ::unlink(temporary.constData());
    return result;
  }
  SyncFolderOf(final);
  return result;
}

FileResult ReadWhole(const QString& path, qint64 limit, QByteArray* bytes) {
  bytes->clear();
  int error = 0;
  const PathKind kind = KindOf(path, &error);
  if (kind == PathKind::kMissing) {
    return SystemFailure(ENOENT);
  }
  if (kind == PathKind::kUnknown) {
    return SystemFailure(error);
  }
  if (kind != PathKind::kRegular) {
    return {.failure = FileResult::Failure::kNotRegular, .kind = kind};
  }
  // Opened without waiting, and looked at again: what stands there now may
  // not be what was looked at a moment ago.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return SystemFailure(errno);
  }
  struct stat status {};
  FileResult result;
  if (::fstat(fd, &status) != 0) {
    result = SystemFailure(errno);
  } else if (!S_ISREG(status.st_mode)) {
    result = {.failure = FileResult::Failure::kNotRegular, .kind = KindOfMode(status.st_mode)};
  } else if (const int readError = ReadUpTo(fd, limit + 1, bytes); readError != 0) {
    result = SystemFailure(readError);
  } else if (bytes->size() > limit) {
    result = {.failure = FileResult::Failure::kTooLarge, .kind = PathKind::kRegular};
  }
  ::close(fd);
  if (!result.Ok()) {
    bytes->clear();
  }
  return result;
}

}  // namespace panel::files
