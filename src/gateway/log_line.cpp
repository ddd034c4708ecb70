/*
 * Makes any text fit for a single log line on standard error. Log and the two public helpers share
 * Escaped, which also escapes quotes and backslashes when quoting. Text that went through Quoted
 * can be passed to Log without its escapes being doubled, since Log leaves backslashes alone.
 */
#include "gateway/log_line.h"

#include <QList>
#include <cstdio>

namespace panel::gateway {

namespace {

// C0, DEL, C1 (NEL among them), the line and paragraph separators, and the
// marks that turn the direction of the text that follows.
bool Unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

QString Escaped(const QString& text, bool quoting) {
  QString out;
  out.reserve(text.size() + 2);
  // Whole code points, so a character made of two QChars is tested and copied once.
  for (const uint ucs : text.toUcs4()) {
    const auto c = static_cast<char32_t>(ucs);
    if (quoting && (c == U'"' || c == U'\\')) {
      out += u'\\';
      out += QChar(static_cast<char16_t>(c));
    } else if (c == U'\n') {
      out += QStringLiteral("\\n");
    } else if (c == U'\r') {
      out += QStringLiteral("\\r");
    } else if (c == U'\t') {
      out += QStringLiteral("\\t");
    } else if (c == 0) {
      // A raw NUL would end the "%s" in Log and cut the entry short.
      out += QStringLiteral("\\0");
    } else if (c <= 0xFF && Unprintable(c)) {
      out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QChar(u'0'));
    } else if (Unprintable(c)) {
      // Four digits are enough, as the highest code Unprintable knows is 0x2069.
      out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QChar(u'0'));
    } else {
      out += QString::fromUcs4(&c, 1);
    }
  }
  return out;
}

}  // namespace

void Log(const QString& text) {
  std::fprintf(stderr, "%s\n", OneLine(text).toUtf8().constData());
  std::fflush(stderr);
}

QString Quoted(const QString& text) {
  return u'"' + Escaped(text, true) + u'"';
}

QString OneLine(const QString& text) {
  return Escaped(text, false);
}

}  // namespace panel::gateway
