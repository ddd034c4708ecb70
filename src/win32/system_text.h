// The system's own words for a Windows error code, and file names as the
// system's UTF-16 API takes them, whatever the characters in them.
#pragma once

#include <QString>
#include <string>

namespace panel::win32 {

// The system's message for an error code (GetLastError), in the user's
// language, without the trailing line end; "error N" when the system has
// none.
QString SystemErrorText(unsigned long error);

// A path for the wide-character API: slashes turned into backslashes, every
// character kept.
std::wstring WidePath(const QString& path);

}  // namespace panel::win32
