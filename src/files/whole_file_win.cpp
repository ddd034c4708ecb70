// The whole-file rule on Windows: the same steps as on Linux on the
// system's UTF-16 API, so any file name works whatever the code page.
//
// A save writes a temporary file beside the target, flushes it to the disk
// (FlushFileBuffers), reads it back and compares, and only then moves it
// over the target with MoveFileExW (replace the existing file, and return
// only once the move itself is on the disk: MOVEFILE_WRITE_THROUGH). What
// fails on the way leaves the target as it was and deletes the temporary
// file. Device names (CON, NUL, COM1, LPT1, with or without an extension,
// and anything under \\.\ or \\?\GLOBALROOT) are refused before anything is
// opened, as is a named pipe; a folder is refused as on Linux.

#include <windows.h>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "files/whole_file.h"
#include "files/whole_file_win_calls.h"
#include "win32/system_text.h"

namespace panel::files {

namespace win {

SystemCalls& Calls() {
  static SystemCalls calls;
  return calls;
}

}  // namespace win

namespace {

constexpr int kTemporaryNameTries = 16;
constexpr DWORD kChunk = 64 * 1024;

FileResult SystemFailure(DWORD error) {
  return {.failure = FileResult::Failure::kSystem, .error = static_cast<int>(error)};
}

FileResult NotRegular(PathKind kind) {
  return {.failure = FileResult::Failure::kNotRegular, .kind = kind};
}

// Closes a handle once, whatever happens on the way.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle; }
  bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!Valid()) {
      return true;
    }
    const bool closed = CloseHandle(handle) != 0;
    handle = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle;
};

// What a name means before any file is looked at: one of the DOS device
// names (in any folder, with any extension: "NUL.txt" is NUL), or a path in
// the device namespace. A named pipe ("\\.\pipe\name") is a FIFO.
PathKind DeviceKindOfName(const QString& path) {
  const QString native = QString(path).replace(u'/', u'\\');
  static const QRegularExpression pipe(QStringLiteral(R"(^\\\\[.?]\\pipe\\)"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (pipe.match(native).hasMatch()) {
    return PathKind::kFifo;
  }
  // "\\?\C:\..." and "\\?\UNC\..." are plain file paths; "\\.\" or
  // "\\?\" followed by anything else (a device, a volume, GLOBALROOT) is not.
  static const QRegularExpression devicePath(QStringLiteral(R"(^\\\\[.?]\\(?![A-Za-z]:\\|UNC\\))"),
                                             QRegularExpression::CaseInsensitiveOption);
  if (devicePath.match(native).hasMatch()) {
    return PathKind::kDevice;
  }
  static const QRegularExpression reserved(
      QStringLiteral(R"(^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|COM[1-9¹²³]|LPT[1-9¹²³])(\..*)?$)"),
      QRegularExpression::CaseInsensitiveOption);
  QString last = native.section(u'\\', -1);
  while (last.endsWith(u' ') || last.endsWith(u'.')) {  // "NUL . " is NUL too
    last.chop(1);
  }
  if (reserved.match(last).hasMatch()) {
    return PathKind::kDevice;
  }
  return PathKind::kMissing;
}

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// WriteFile all of `bytes`; 0 or the error. A write that takes nothing is
// a full disk.
DWORD WriteAll(HANDLE file, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const DWORD want = static_cast<DWORD>(std::min<qsizetype>(left, kChunk));
    DWORD wrote = 0;
    if (!win::Calls().writeFile(file, data, want, &wrote, nullptr)) {
      return GetLastError();
    }
    if (wrote == 0) {
      return ERROR_DISK_FULL;
    }
    data += wrote;
    left -= wrote;
  }
  return 0;
}

// Reads from the file's position to its end, or `limit` bytes; 0 or the
// error.
DWORD ReadUpTo(HANDLE file, qint64 limit, QByteArray* bytes) {
  bytes->clear();
  QByteArray buffer(kChunk, Qt::Uninitialized);
  while (bytes->size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min<qint64>(buffer.size(), limit - bytes->size()));
    DWORD got = 0;
    if (!win::Calls().readFile(file, buffer.data(), want, &got, nullptr)) {
      return GetLastError();
    }
    if (got == 0) {
      break;
    }
    bytes->append(buffer.constData(), got);
  }
  return 0;
}

// The file a path leads to: the path itself, or, for a link, where the
// system says it ends (its final path).
QString FinalPath(const QString& path, DWORD* error) {
  const std::wstring wide = win32::WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) {
    *error = GetLastError();
    return {};
  }
  wchar_t final[32768];
  const DWORD length =
      GetFinalPathNameByHandleW(file.get(), final, static_cast<DWORD>(std::size(final)), 0);
  if (length == 0 || length >= std::size(final)) {
    *error = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return {};
  }
  return QString::fromWCharArray(final, length);
}

// A new file beside `final` under a name nobody uses.
HANDLE CreateTemporary(const QString& final, std::wstring* name) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    *name = win32::WidePath(
        QStringLiteral("%1.%2.tmp")
            .arg(final)
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    HANDLE file = win::Calls().createFile(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Writes, flushes and reads back the temporary file.
FileResult FillTemporary(HANDLE file, const QByteArray& bytes) {
  if (const DWORD error = WriteAll(file, bytes); error != 0) {
    return SystemFailure(error);
  }
  if (!win::Calls().flushFileBuffers(file)) {
    return SystemFailure(GetLastError());
  }
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return SystemFailure(GetLastError());
  }
  QByteArray back;
  if (const DWORD error = ReadUpTo(file, bytes.size() + 1, &back); error != 0) {
    return SystemFailure(error);
  }
  if (back != bytes) {
    return {.failure = FileResult::Failure::kReadBackDiffers};
  }
  return {};
}

}  // namespace

QString SystemErrorText(int error) {
  return win32::SystemErrorText(static_cast<unsigned long>(error));
}

PathKind KindOf(const QString& path, int* error) {
  if (const PathKind device = DeviceKindOfName(path); device != PathKind::kMissing) {
    return device;
  }
  // Opened for its attributes only, links followed, so what it leads to is
  // what is judged.
  Handle file(CreateFileW(win32::WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) {
    const DWORD cause = GetLastError();
    if (IsMissingError(cause)) {
      return PathKind::kMissing;
    }
    if (error != nullptr) {
      *error = static_cast<int>(cause);
    }
    return PathKind::kUnknown;
  }
  switch (GetFileType(file.get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      return PathKind::kDevice;
    case FILE_TYPE_PIPE:
      return PathKind::kFifo;
    default:
      return PathKind::kUnknown;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) {
    if (error != nullptr) {
      *error = static_cast<int>(GetLastError());
    }
    return PathKind::kUnknown;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                         : PathKind::kRegular;
}

FileResult CheckWriteTarget(const QString& path) {
  if (path.isEmpty()) {
    return SystemFailure(ERROR_FILE_NOT_FOUND);
  }
  int error = 0;
  const PathKind kind = KindOf(path, &error);
  switch (kind) {
    case PathKind::kMissing:
    case PathKind::kRegular:
      return {.kind = kind};
    case PathKind::kUnknown:
      return SystemFailure(static_cast<DWORD>(error));
    default:
      return NotRegular(kind);
  }
}

FileResult SaveWhole(const QString& path, const QByteArray& bytes) {
  FileResult target = CheckWriteTarget(path);
  if (!target.Ok()) {
    return target;
  }
  DWORD error = 0;
  const QString final = FinalPath(path, &error);
  if (error != 0) {
    return SystemFailure(error);
  }
  const std::wstring finalName = win32::WidePath(final);
  const DWORD attributes = GetFileAttributesW(finalName.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {  // changed since the check
    return NotRegular(PathKind::kDirectory);
  }
  // A read-only file is not replaced behind its owner's back.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return SystemFailure(ERROR_ACCESS_DENIED);
  }
  std::wstring temporary;
  Handle file(CreateTemporary(final, &temporary));
  if (!file.Valid()) {
    return SystemFailure(GetLastError());
  }
  FileResult result = FillTemporary(file.get(), bytes);
  if (!file.Close() && result.Ok()) {
    result = SystemFailure(GetLastError());
  }
  if (result.Ok() && !win::Calls().moveFileEx(temporary.c_str(), finalName.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = SystemFailure(GetLastError());
  }
  if (!result.Ok()) {
    win::Calls().deleteFile(temporary.c_str());
  }
  return result;
}

FileResult ReadWhole(const QString& path, qint64 limit, QByteArray* bytes) {
  bytes->clear();
  int error = 0;
  const PathKind kind = KindOf(path, &error);
  if (kind == PathKind::kMissing) {
    return SystemFailure(ERROR_FILE_NOT_FOUND);
  }
  if (kind == PathKind::kUnknown) {
    return SystemFailure(static_cast<DWORD>(error));
  }
  if (kind != PathKind::kRegular) {
    return NotRegular(kind);
  }
  Handle file(CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    return SystemFailure(GetLastError());
  }
  // Looked at again: what stands there now may not be what was looked at a
  // moment ago.
  FileResult result;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    result = NotRegular(PathKind::kDevice);
  } else if (const DWORD readError = ReadUpTo(file.get(), limit + 1, bytes); readError != 0) {
    result = SystemFailure(readError);
  } else if (bytes->size() > limit) {
    result = {.failure = FileResult::Failure::kTooLarge, .kind = PathKind::kRegular};
  }
  if (!result.Ok()) {
    bytes->clear();
  }
  return result;
}

}  // namespace panel::files
