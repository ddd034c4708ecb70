// Waits for a serial device that vanished (an adapter unplugged, the far end
// gone) to appear again at its path. It watches the folder that holds the
// path (or the nearest folder above it that still stands) with the file
// system's change notices, and looks once in a while besides, for a folder
// whose notices do not come. Waiting costs nothing between those.
//
// On Windows a COM port is no file in a folder: the watch looks for the port
// every kDeviceLookInterval (its DOS device name defined again, PortPresent),
// which is how Windows shows an adapter plugged in again.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace panel::comm {

inline constexpr std::chrono::milliseconds kDeviceLookInterval{2000};

class DeviceWatch : public QObject {
  Q_OBJECT

 public:
  explicit DeviceWatch(QObject* parent = nullptr);

  // Starts waiting for `devicePath` to stand again.
  void Start(const QString& devicePath);
  void Stop();
  bool Waiting() const { return !devicePath.isEmpty(); }
  const QString& Path() const { return devicePath; }

 signals:
  // The path stands again (it may still be busy or not yet ready).
  void DeviceBack(const QString& devicePath);

 private:
  void Look();
  void WatchNearestFolder();

  QString devicePath;
  QFileSystemWatcher watcher{this};  // children, so they move with the watch to its thread
  QTimer lookTimer{this};
};

}  // namespace panel::comm
