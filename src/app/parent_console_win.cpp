#include <windows.h>

#include <cstdio>

#include "app/parent_console.h"

namespace panel::app {

namespace {

// Whether a standard handle leads somewhere (a file, a pipe, a console).
bool Leads(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool UseParentConsole() {
  const bool inLeads = Leads(STD_INPUT_HANDLE);
  const bool outLeads = Leads(STD_OUTPUT_HANDLE);
  const bool errLeads = Leads(STD_ERROR_HANDLE);
  if (inLeads && outLeads && errLeads) {
    return true;  // all redirected, or a console program's own console
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    return outLeads && errLeads;  // from the start menu or Explorer: nothing to speak to
  }
  // The texts are UTF-8 (Chinese with --lang zh, file names in any script).
  SetConsoleOutputCP(CP_UTF8);
  FILE* ignored = nullptr;
  if (!inLeads) {
    freopen_s(&ignored, "CONIN$", "r", stdin);
  }
  if (!outLeads) {
    freopen_s(&ignored, "CONOUT$", "w", stdout);
  }
  if (!errLeads) {
    freopen_s(&ignored, "CONOUT$", "w", stderr);
  }
  return true;
}

}  // namespace panel::app
