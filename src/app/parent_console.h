// The Windows program is a window program (no console opens beside it when
// it is started from the start menu or Explorer); started from cmd.exe or
// PowerShell, it still speaks on the console it came from: what it prints
// and reads goes there, in UTF-8, unless the caller redirected it to a file
// or a pipe, which is kept.
#pragma once

namespace panel::app {

// Joins the console of the process that started this one, when there is
// one, and points the C library's stdin, stdout and stderr that lead
// nowhere at it. Says whether what the program prints goes somewhere: false
// for a window program started from the start menu or Explorer. Does
// nothing on Linux, where the terminal is there anyway.
bool UseParentConsole();

}  // namespace panel::app
