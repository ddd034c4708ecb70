// The gateway's log: one line on standard error per entry, for the journal.
// Text from outside (a command's payload and topic, a broker's or a
// library's words, a file's content) never makes a line of its own: every
// control character is written as an escape, and outside text is quoted.
#pragma once

#include <QString>

namespace panel::gateway {

// One line on standard error; control characters in `text` escaped.
void Log(const QString& text);

// `text` in double quotes, with quotes, backslashes and every control or
// direction-changing character escaped (\n, \r, \t, \0, \x1b, \u2028):
// "25\nline b: down" stays one visible value.
QString Quoted(const QString& text);

// `text` with its control and direction-changing characters escaped; quotes
// and backslashes as they are.
QString OneLine(const QString& text);

}  // namespace panel::gateway
