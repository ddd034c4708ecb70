// The recording's file on Windows: the C runtime's descriptors (opened from
// the UTF-16 name, binary, appending), so the rows go out as on Linux, one
// write each; a positioned ReadFile for the header and the last line;
// FlushFileBuffers for the sync to the disk, on the sync thread. Errors are
// told as errno values, as on Linux.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "files/whole_file.h"
#include "tools/trend/csv_file.h"
#include "tools/trend/csv_file_win_calls.h"
#include "win32/system_text.h"

namespace panel::tools {

namespace win {

FlushCall& CsvFlush() {
  static FlushCall flush = ::FlushFileBuffers;
  return flush;
}

}  // namespace win

namespace {

HANDLE SystemHandle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A Windows error as the errno the rest of the recorder speaks.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_FUNCTION:
      return EINVAL;
    default:
      return EIO;
  }
}

// Reads all of `count` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, char* buffer, std::size_t count, std::int64_t offset) {
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(SystemHandle(fd), buffer, static_cast<DWORD>(count), &got, &at) || got == 0) {
      return false;
    }
    buffer += got;
    count -= got;
    offset += got;
  }
  return true;
}

// Where the last whole line of a file of `size` bytes ends (just after its
// '\n'), looking no further back than `floor`; -1 when there is none.
std::int64_t EndOfLastLine(int fd, std::int64_t size, std::int64_t floor) {
  constexpr std::int64_t kStep = 4096;
  std::vector<char> buffer(kStep);
  for (std::int64_t end = size; end > floor;) {
    const std::int64_t begin = std::max(floor, end - kStep);
    const auto count = static_cast<std::size_t>(end - begin);
    if (!ReadAt(fd, buffer.data(), count, begin)) {
      return -1;
    }
    for (std::size_t i = count; i > 0; --i) {
      if (buffer[i - 1] == '\n') {
        return begin + static_cast<std::int64_t>(i);
      }
    }
    end = begin;
  }
  return -1;
}

}  // namespace

std::string ErrorText(int error) {
  return std::strerror(error);
}

DiskSync::DiskSync(int fd) : fd(fd), thread([this] { Run(); }) {}

DiskSync::~DiskSync() {
  {
    const std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  thread.join();
}

void DiskSync::Request() {
  {
    const std::lock_guard lock(mutex);
    requested = true;
  }
  wake.notify_one();
}

int DiskSync::TakeError() {
  const std::lock_guard lock(mutex);
  return std::exchange(error, 0);
}

void DiskSync::Run() {
  std::unique_lock lock(mutex);
  while (true) {
    wake.wait(lock, [this] { return requested || stopping; });
    if (!requested) {
      return;
    }
    requested = false;
    lock.unlock();
    const int result = win::CsvFlush()(SystemHandle(fd)) ? 0 : ErrnoOf(GetLastError());
    lock.lock();
    if (result != 0 && result != EINVAL) {  // EINVAL: a file that cannot be synced
      error = result;
    }
  }
}

CsvFile::~CsvFile() {
  Close();
}

CsvOpenResult CsvFile::Open(const std::string& path, std::string_view header, bool durable) {
  Close();
  const QString name = QString::fromStdString(path);
  const files::PathKind kind = files::KindOf(name);
  if (kind != files::PathKind::kMissing && kind != files::PathKind::kRegular &&
      kind != files::PathKind::kUnknown) {
    return {CsvOpenFailure::kNotRegularFile, 0};
  }
  int opened = -1;
  const errno_t openError =
      _wsopen_s(&opened, win32::WidePath(name).c_str(),
                _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE);
  if (openError != 0) {
    return {CsvOpenFailure::kCannotOpen, openError};
  }
  // What stands there now may not be what was looked at a moment ago.
  if (GetFileType(SystemHandle(opened)) != FILE_TYPE_DISK) {
    _close(opened);
    return {CsvOpenFailure::kNotRegularFile, 0};
  }
  std::int64_t fileSize = _filelengthi64(opened);
  if (fileSize < 0) {
    const int error = errno;
    _close(opened);
    return {CsvOpenFailure::kCannotOpen, error};
  }
  CsvOpenResult result;
  if (fileSize > 0) {
    // Rows go on after the rows there, under the same header.
    const auto headerSize = static_cast<std::int64_t>(header.size());
    std::vector<char> start(header.size());
    char last = 0;
    if (fileSize < headerSize || !ReadAt(opened, start.data(), start.size(), 0) ||
        std::string_view(start.data(), start.size()) != header) {
      _close(opened);
      return {CsvOpenFailure::kHeaderDiffers, 0};
    }
    if (!ReadAt(opened, &last, 1, fileSize - 1)) {
      const int error = ErrnoOf(GetLastError());
      _close(opened);
      return {CsvOpenFailure::kCannotOpen, error};
    }
    if (last != '\n') {
      // A recording killed in the middle of a row leaves the row's first
      // part; the rows go on after the last whole one. The header ends in
      // '\n', so there is one.
      const std::int64_t end = EndOfLastLine(opened, fileSize, headerSize - 1);
      const int error = end < 0 ? EIO : _chsize_s(opened, end);
      if (error != 0) {
        _close(opened);
        return {CsvOpenFailure::kCannotWrite, error};
      }
      fileSize = end;
      result.cutLastLine = true;
    }
    result.appended = fileSize > headerSize;
  }
  fd = opened;
  size = fileSize;
  if (durable) {
    sync = std::make_unique<DiskSync>(fd);
  }
  if (size == 0) {
    if (const int error = Append(header); error != 0) {
      return {CsvOpenFailure::kCannotWrite, error};
    }
  }
  return result;
}

int CsvFile::WriteAll(std::string_view bytes) {
  // One write for the row; a second only if the first was cut short without
  // an error.
  while (!bytes.empty()) {
    const int wrote = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (wrote < 0) {
      return errno;
    }
    if (wrote == 0) {
      return ENOSPC;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

int CsvFile::Append(std::string_view row) {
  if (fd < 0) {
    return EBADF;
  }
  int error = WriteAll(row);
  if (error == 0 && sync) {
    error = sync->TakeError();
  }
  if (error != 0) {
    // Back to the last whole row; the file stays a valid table.
    sync.reset();
    _chsize_s(fd, size);
    Close();
    return error;
  }
  size += static_cast<std::int64_t>(row.size());
  if (sync) {
    sync->Request();
  }
  return 0;
}

void CsvFile::Close() {
  sync.reset();  // the sync thread goes before the descriptor it uses
  if (fd >= 0) {
    _close(fd);
    fd = -1;
  }
}

}  // namespace panel::tools
