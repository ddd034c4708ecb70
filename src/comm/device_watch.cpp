/*
 * Tells when a lost device path stands again. Folder notices and a repeating timer both lead to
 * Look, which tests the path and emits DeviceBack or, off Windows, moves the folder watch. An
 * empty devicePath is the stopped state. Finding the device does not end the wait: later looks
 * emit DeviceBack again until Stop is called.
 */
#include "comm/device_watch.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "comm/win_ports.h"
#endif

namespace panel::comm {

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {
  lookTimer.setInterval(kDeviceLookInterval);
  connect(&lookTimer, &QTimer::timeout, this, &DeviceWatch::Look);
  connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceWatch::Look);
}

void DeviceWatch::Start(const QString& path) {
  Stop();
  devicePath = path;
#if !defined(Q_OS_WIN)
  WatchNearestFolder();
#endif
  lookTimer.start();
  // The first look comes at once, so DeviceBack can be emitted before Start returns when the path
  // already stands.
  Look();
}

void DeviceWatch::Stop() {
  devicePath.clear();
  lookTimer.stop();
  if (!watcher.directories().isEmpty()) {
    watcher.removePaths(watcher.directories());
  }
}

void DeviceWatch::WatchNearestFolder() {
  // The folder may itself be gone (/dev/serial/by-id goes with the last USB
  // serial device): then its nearest standing parent tells when it is back.
  QString folder = QFileInfo(devicePath).absolutePath();
  while (!QFileInfo(folder).isDir() && folder != QDir::rootPath()) {
    folder = QFileInfo(folder).absolutePath();
  }
  if (!watcher.directories().contains(folder)) {
    if (!watcher.directories().isEmpty()) {
      watcher.removePaths(watcher.directories());
    }
    watcher.addPath(folder);
  }
}

void DeviceWatch::Look() {
  if (devicePath.isEmpty()) {
    return;
  }
#if defined(Q_OS_WIN)
  if (PortPresent(devicePath)) {
    emit DeviceBack(devicePath);
  }
#else
  if (QFileInfo::exists(devicePath)) {
    emit DeviceBack(devicePath);
    return;
  }
  WatchNearestFolder();
#endif
}

}  // namespace panel::comm
