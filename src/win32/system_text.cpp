/*
 * Gives callers Qt and standard strings for system messages and paths, so they never handle the
 * system's own buffer.
 */
#include "win32/system_text.h"

#include <windows.h>

#include <QDir>

namespace panel::win32 {

QString SystemErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  // ALLOCATE_BUFFER makes the system store a new buffer's address in text, which LocalFree must
  // release. IGNORE_INSERTS is needed because no insert arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString message = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length))
                                : QString();
  if (text != nullptr) {
    LocalFree(text);
  }
  message = message.trimmed();
  if (message.isEmpty()) {
    return QStringLiteral("error %1").arg(error);
  }
  return message;
}

std::wstring WidePath(const QString& path) {
  return QDir::toNativeSeparators(path).toStdWString();
}

}  // namespace panel::win32
