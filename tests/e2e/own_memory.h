// The test process's own memory, for the cases that bound what a fault on
// the line may cost the window and its line thread.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>

namespace panel::testing {

// The resident set of this process, in KiB; -1 when it cannot be read.
inline qint64 OwnRssKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
  }
  return -1;
}

// The address sanitizer keeps freed memory in quarantine, so under it the
// resident set says nothing about what a fault left behind.
constexpr bool kRssTellsWhatIsKept =
#if defined(__SANITIZE_ADDRESS__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

}  // namespace panel::testing
