// The system calls the Windows whole-file save makes, kept in a table so
// that a test can watch their order and make one of them fail, as the
// Linux tests do by interposing the C library's functions. Windows only.
#pragma once

#include <windows.h>

namespace panel::files::win {

struct SystemCalls {
  decltype(&::CreateFileW) createFile = ::CreateFileW;
  decltype(&::WriteFile) writeFile = ::WriteFile;
  decltype(&::FlushFileBuffers) flushFileBuffers = ::FlushFileBuffers;
  decltype(&::ReadFile) readFile = ::ReadFile;
  decltype(&::MoveFileExW) moveFileEx = ::MoveFileExW;
  decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
};

// The table the save uses; the system's own functions unless a test
// replaced them.
SystemCalls& Calls();

}  // namespace panel::files::win
