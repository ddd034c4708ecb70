#include "tools/trend/csv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace panel::tools {

namespace {

constexpr mode_t kFileMode = 0644;

// read(2) all of `count` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, char* buffer, std::size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, buffer, count, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    buffer += got;
    count -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// Where the last whole line of a file of `size` bytes ends (just after its
// '\n'), looking no further back than `floor`; -1 when there is none.
off_t EndOfLastLine(int fd, off_t size, off_t floor) {
  constexpr off_t kStep = 4096;
  std::vector<char> buffer(kStep);
  for (off_t end = size; end > floor;) {
    const off_t begin = std::max(floor, end - kStep);
    const auto count = static_cast<std::size_t>(end - begin);
    if (!ReadAt(fd, buffer.data(), count, begin)) {
      return -1;
    }
    for (std::size_t i = count; i > 0; --i) {
      if (buffer[i - 1] == '\n') {
        return begin + static_cast<off_t>(i);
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
    const int result = ::fdatasync(fd) == 0 ? 0 : errno;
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
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return {CsvOpenFailure::kNotRegularFile, 0};
  }
  const int opened =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (opened < 0) {
    return {CsvOpenFailure::kCannotOpen, errno};
  }
  if (::fstat(opened, &status) != 0) {
    const int error = errno;
    ::close(opened);
    return {CsvOpenFailure::kCannotOpen, error};
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(opened);
    return {CsvOpenFailure::kNotRegularFile, 0};
  }
  // Rows are written whole; a regular file never makes a write wait anyway.
  if (::fcntl(opened, F_SETFL, O_APPEND) != 0) {
    const int error = errno;
    ::close(opened);
    return {CsvOpenFailure::kCannotOpen, error};
  }
  CsvOpenResult result;
  if (status.st_size > 0) {
    // Rows go on after the rows there, under the same header.
    const auto headerSize = static_cast<off_t>(header.size());
    std::vector<char> start(header.size());
    char last = 0;
    if (status.st_size < headerSize || !ReadAt(opened, start.data(), start.size(), 0) ||
        std::string_view(start.data(), start.size()) != header) {
      ::close(opened);
      return {CsvOpenFailure::kHeaderDiffers, 0};
    }
    if (!ReadAt(opened, &last, 1, status.st_size - 1)) {
      const int error = errno;
      ::close(opened);
      return {CsvOpenFailure::kCannotOpen, error};
    }
    if (last != '\n') {
      // A recording killed while the kernel wrote a row across a page
      // boundary leaves the row's first part; the rows go on after the
      // last whole one. The header ends in '\n', so there is one.
      const off_t end = EndOfLastLine(opened, status.st_size, headerSize - 1);
      int error = end < 0 ? EIO : 0;
      while (error == 0 && ::ftruncate(opened, end) != 0) {
        error = errno == EINTR ? 0 : errno;
      }
      if (error != 0) {
        ::close(opened);
        return {CsvOpenFailure::kCannotWrite, error};
      }
      status.st_size = end;
      result.cutLastLine = true;
    }
    result.appended = status.st_size > headerSize;
  }
  fd = opened;
  size = status.st_size;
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
  // One write(2) for the row; a second only if the first was cut short
  // without an error, which the kernel does not do for regular files on a
  // disk with room.
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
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
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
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
    ::close(fd);
    fd = -1;
  }
}

}  // namespace panel::tools
