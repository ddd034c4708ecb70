// The recording's file: opened for appending, its header written or
// checked, then whole rows written one plain write() each, so a killed
// panel leaves whole rows behind. A failed or short write cuts the file
// back to its last whole row and closes it. A thread of its own asks the
// disk to keep each row (fdatasync) without holding the window thread,
// which polls the controller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace panel::tools {

enum class CsvOpenFailure : std::uint8_t {
  kNone,
  kCannotOpen,       // open(2) or reading the header failed: errno says why
  kHeaderDiffers,    // the file has other columns
  kCannotWrite,      // writing the header or cutting a row failed: errno says why
  kNotRegularFile,   // a device, a FIFO, a directory: never opened for writing
};

struct CsvOpenResult {
  CsvOpenFailure failure = CsvOpenFailure::kNone;
  int error = 0;          // errno, where there is one
  bool appended = false;  // the file had rows and the header matched
  // Its last line was a row cut short (a recording killed while the kernel
  // wrote the row across a page boundary) and was cut off.
  bool cutLastLine = false;
  explicit operator bool() const { return failure == CsvOpenFailure::kNone; }
};

// Keeps asking the disk to store what was written to a file, in the
// background, one fdatasync at a time; requests that come while one runs
// are folded into the next.
class DiskSync {
 public:
  explicit DiskSync(int fd);
  ~DiskSync();
  DiskSync(const DiskSync&) = delete;
  DiskSync& operator=(const DiskSync&) = delete;

  void Request();
  // A sync that failed since the last call (its errno), or 0.
  int TakeError();

 private:
  void Run();

  int fd;
  std::mutex mutex;
  std::condition_variable wake;
  bool requested = false;
  bool stopping = false;
  int error = 0;
  std::thread thread;
};

class CsvFile {
 public:
  CsvFile() = default;
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // Opens `path` for appending, creating it if need be. `path` is the
  // system's bytes for the name on Linux, UTF-8 on Windows. Only a regular file
  // (links followed) or nothing yet is taken: anything else is refused
  // before it is opened, and a FIFO put there meanwhile is refused without
  // waiting for a reader. A new or empty file gets `header`; a file with content must start with exactly `header` and
  // end in a line end. `durable` starts the background disk sync.
  CsvOpenResult Open(const std::string& path, std::string_view header, bool durable = true);
  // Writes one whole row. On a failed or short write the file is cut back
  // to the last whole row and closed; returns the errno (ENOSPC for a
  // short write), or 0 when the row was written.
  int Append(std::string_view row);
  void Close();

  bool IsOpen() const { return fd >= 0; }
  // The bytes of whole rows in the file.
  std::int64_t Size() const { return size; }

 private:
  int WriteAll(std::string_view bytes);

  int fd = -1;
  std::int64_t size = 0;
  std::unique_ptr<DiskSync> sync;
};

// The text of an errno, for the operator.
std::string ErrorText(int error);

}  // namespace panel::tools
