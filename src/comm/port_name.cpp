/*
 * Translates port names between the forms used by the operator, the file system and the Windows
 * API. ComPortNumber decides for the other functions whether a text is a COM name, and its 0 sends
 * them to their fallback. StablePortName goes further and compares devices on disk.
 */
#include "comm/port_name.h"

#include <QDir>
#include <QFileInfo>
#include <QLatin1StringView>
#include <QtGlobal>

namespace panel::comm {

namespace {

[[maybe_unused]] constexpr QLatin1StringView kDeviceDirectory{"/dev/"};
[[maybe_unused]] constexpr QLatin1StringView kUartDevicePrefix{"/dev/ttyS"};
[[maybe_unused]] constexpr QLatin1StringView kComPrefix{"COM"};
constexpr QLatin1StringView kWin32DevicePrefix{"\\\\.\\"};

// The n of "COMn", or 0 when the name is not of that form. A leading zero
// ("COM04") is not a COM name.
qulonglong ComPortNumber(const QString& portName) {
  if (!portName.startsWith(kComPrefix, Qt::CaseInsensitive)) {
    return 0;
  }
  const QString digits = portName.mid(kComPrefix.size());
  if (digits.isEmpty() || digits.front() == u'0') {
    return 0;
  }
  // toULongLong alone would also take a sign or surrounding blanks, as in "COM+5", so each
  // character must be a plain digit.
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') {
      return 0;
    }
  }
  bool ok = false;
  const qulonglong number = digits.toULongLong(&ok);
  return ok ? number : 0;
}

}  // namespace

QString DevicePathForPortName(const QString& portName) {
#if defined(Q_OS_WIN)
  return portName;
#else
  if (portName.isEmpty() || portName.startsWith(u'/')) {
    return portName;
  }
  // Any other path is taken from the working directory, as a shell would.
  if (portName.contains(u'/')) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(portName));
  }
  if (const qulonglong number = ComPortNumber(portName); number != 0) {
    // The number is at least 1 here, so the unsigned subtraction cannot wrap: COM1 gives
    // /dev/ttyS0.
    return kUartDevicePrefix + QString::number(number - 1);
  }
  return kDeviceDirectory + portName;
#endif
}

QString Win32DevicePath(const QString& portName) {
  if (ComPortNumber(portName) == 0) {
    return portName;
  }
  return kWin32DevicePrefix + portName.toUpper();
}

QString ComPortOf(const QString& portNameOrPath) {
  QString name = portNameOrPath;
  if (name.startsWith(kWin32DevicePrefix)) {
    name.remove(0, kWin32DevicePrefix.size());
  }
  if (ComPortNumber(name) == 0) {
    return {};
  }
  return name.toUpper();
}

QString StablePortName(const QString& portName, const QString& stableFolder) {
  // A name already in the stable folder returns before the disk is asked, so it is kept even while
  // the adapter is unplugged.
  if (portName.isEmpty() || portName.startsWith(stableFolder + u'/')) {
    return portName;
  }
  const QString device = QFileInfo(DevicePathForPortName(portName)).canonicalFilePath();
  if (device.isEmpty()) {
    return portName;
  }
  const QDir folder(stableFolder);
  // Links to device nodes count as system entries, which QDir::Files alone would leave out.
  for (const QString& name : folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    const QString link = folder.filePath(name);
    if (QFileInfo(link).canonicalFilePath() == device) {
      return link;
    }
  }
  return portName;
}

}  // namespace panel::comm
