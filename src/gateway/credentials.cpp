/*
 * Reads the broker's user name and password from a small key = value file. ReadCredentials checks
 * the file's type and mode before it reads a byte, then parses line by line and returns the first
 * fault it meets instead of a partial login.
 */
#include "gateway/credentials.h"

#include <sys/stat.h>

#include <QFile>
#include <QStringList>

namespace panel::gateway {

namespace {

constexpr qsizetype kCredentialsFileLimit = 4096;

CredentialsError Fault(const QString& path, const QString& what) {
  return {QStringLiteral("%1: %2").arg(path, what)};
}

}  // namespace

std::variant<Credentials, CredentialsError> ReadCredentials(const QString& path) {
  QFile file(path);
  // Opened first, then looked at through the open descriptor, so the file
  // whose mode is checked is the file that is read.
  if (!file.open(QIODevice::ReadOnly)) {
    return Fault(path, file.errorString());
  }
  struct stat status {};
  if (::fstat(file.handle(), &status) != 0) {
    return Fault(path, QStringLiteral("its mode cannot be read"));
  }
  if (!S_ISREG(status.st_mode)) {
    return Fault(path, QStringLiteral("not a regular file"));
  }
  // Any group or other bit is enough to refuse: 0640 fails, while 0600 and 0400 pass.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Fault(path, QStringLiteral("its group or others have access (mode %1): "
                                      "chmod 600 it so only the service reads the password")
                           .arg(status.st_mode & 07777, 4, 8, QChar(u'0')));
  }
  // One byte beyond the limit is asked for, so a file of 4097 bytes or more shows itself while one
  // of 4096 passes.
  const QByteArray bytes = file.read(kCredentialsFileLimit + 1);
  if (bytes.size() > kCredentialsFileLimit) {
    return Fault(path, QStringLiteral("larger than %1 bytes").arg(kCredentialsFileLimit));
  }
  Credentials credentials;
  bool haveUser = false;
  bool havePassword = false;
  const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
  for (int i = 0; i < lines.size(); ++i) {
    // Trimming also drops the carriage return of a CRLF line end.
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) {
      continue;
    }
    // The first "=" splits the line, so a password may contain more of them: "password = a=b"
    // gives "a=b". A line without "=" or starting with it leaves the key empty and ends in the
    // fault below. If a key is repeated, its last line counts.
    const qsizetype equals = line.indexOf(u'=');
    const QString key = equals > 0 ? line.first(equals).trimmed() : QString();
    // Only the key is named in a fault: the value may be the password.
    if (key == u"username") {
      credentials.username = line.sliced(equals + 1).trimmed();
      haveUser = true;
    } else if (key == u"password") {
      credentials.password = line.sliced(equals + 1).trimmed();
      havePassword = true;
    } else {
      return Fault(
          path,
          QStringLiteral("line %1 is not \"username = ...\" or \"password = ...\"").arg(i + 1));
    }
  }
  if (!haveUser || credentials.username.isEmpty()) {
    return Fault(path, QStringLiteral("no \"username = ...\" line"));
  }
  if (!havePassword || credentials.password.isEmpty()) {
    return Fault(path, QStringLiteral("no \"password = ...\" line"));
  }
  return credentials;
}

}  // namespace panel::gateway
