// The call the recorder's disk sync makes on Windows, kept where a test can
// count it or make it fail, as the Linux tests do with fdatasync. Windows
// only.
#pragma once

#include <windows.h>

namespace panel::tools::win {

using FlushCall = decltype(&::FlushFileBuffers);
// FlushFileBuffers unless a test replaced it.
FlushCall& CsvFlush();

}  // namespace panel::tools::win
