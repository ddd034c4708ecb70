// Files the panel reads or writes whole: a parameter set, the line
// monitor's text, the trend's picture; and the rule for every file the
// panel writes to, the recording's included.
//
// A path the panel writes to names a regular file or nothing yet. A device
// node, a FIFO, a directory or a socket is refused before anything is
// opened, so a backup never replaces /dev/ttyUSB0 with a file and a FIFO
// never holds the panel. A symbolic link is followed and what it leads to
// is judged; a link that leads nowhere yet is written through, as any
// program writing to it would.
//
// A whole file is written beside its target under a temporary name, every
// write and the sync to the disk checked, read back and compared, and only
// then renamed over the target. Whatever fails on the way, the target is
// as it was and the temporary file is gone.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <cstdint>

namespace panel::files {

// What a path names, links followed.
enum class PathKind : std::uint8_t {
  kMissing,  // nothing yet (a link that leads nowhere included)
  kRegular,
  kDirectory,
  kDevice,  // a character or block device node
  kFifo,
  kSocket,
  kUnknown,  // it cannot be looked at: FileResult::error says why
};

struct FileResult {
  enum class Failure : std::uint8_t {
    kNone,
    kNotRegular,      // kind: what the path names instead
    kSystem,          // error: the system's code for why the call failed (errno on
                      // Linux, GetLastError on Windows)
    kReadBackDiffers, // the bytes read back are not those written
    kTooLarge,        // a file read whole is larger than its limit
  };
  Failure failure = Failure::kNone;
  PathKind kind = PathKind::kMissing;
  int error = 0;
  bool Ok() const { return failure == Failure::kNone; }
  // Why, in a few words of the language in use: "No space left on device",
  // "a FIFO, not a regular file".
  QString Cause() const;

  Q_DECLARE_TR_FUNCTIONS(FileResult)
};

// The system's words for FileResult::error.
QString SystemErrorText(int error);

// What `path` names, links followed. kUnknown with `error` set when it
// cannot be looked at (a folder on the way that may not be searched).
PathKind KindOf(const QString& path, int* error = nullptr);

// Whether the panel may write to `path`: a regular file, or nothing yet.
FileResult CheckWriteTarget(const QString& path);

// Writes `bytes` as the whole of `path` by way of a temporary file beside
// it (see above). An existing file keeps its permissions; a new one gets
// the usual ones (0666 less the umask).
FileResult SaveWhole(const QString& path, const QByteArray& bytes);

// Reads a regular file whole into `bytes`; anything larger than `limit`
// bytes is refused as kTooLarge. What is not a regular file is refused
// without being opened, so a FIFO never holds the caller.
FileResult ReadWhole(const QString& path, qint64 limit, QByteArray* bytes);

}  // namespace panel::files
