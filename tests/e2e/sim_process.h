// The controller simulator as a child process on its own pseudo-terminal
// (and behind sockets, with --tcp 0 or --rtu-tcp 0): started with options,
// steered through its control FIFO, its frame log read back, and ended
// when the object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <utility>
#include <vector>

namespace panel::testing {

class SimProcess {
 public:
  // Starts the simulator with frame logging and a control FIFO, plus `options`.
  explicit SimProcess(const QStringList& options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return !devicePath.isEmpty(); }
  // The device the panel opens: a symlink to the simulator's pty that a
  // restarted simulator takes over.
  QString DevicePath() const { return linkPath; }
  // The port texts of its sockets ("tcp://127.0.0.1:PORT",
  // "rtu+tcp://127.0.0.1:PORT"), empty when it was not asked for them. A
  // restarted simulator listens at the same ports.
  QString ModbusTcpAddress() const { return modbusTcpAddress; }
  QString RtuTcpAddress() const { return rtuTcpAddress; }
  // Sends one control line ("silent on", "set 1 805", ...).
  bool Control(const QString& line);
  // Ends the simulator at once (its pty vanishes) and, if asked, starts a
  // fresh one behind the same device path.
  void Stop();
  bool Restart();
  // The frames the simulator received or sent since it started, as hex lines
  // ("01 03 00 00 00 14 45 C5"), in order.
  QStringList ReceivedFrames() { return Frames("rx"); }
  QStringList SentFrames() { return Frames("tx"); }
  // Both, in the order they happened: "rx 01 03 ..." and "tx 01 03 ...".
  QStringList AllFrames() { return Frames("rx|tx", true); }
  // What the simulator found wrong in the master's requests (a Modbus TCP
  // transaction identifier that does not follow the one before, a protocol
  // identifier other than 0), one line each.
  QStringList MasterFaults();
  // When each received frame came, in the simulator's monotonic seconds,
  // with the frame: {12.345, "01 03 00 00 00 14 45 C5"}.
  std::vector<std::pair<double, QString>> TimedReceivedFrames();

 private:
  bool Start();
  QStringList Frames(const char* direction, bool withDirection = false);

  QStringList options;
  QTemporaryDir dir;
  QString linkPath;
  QString controlPath;
  QString devicePath;
  QString modbusTcpAddress;
  QString rtuTcpAddress;
  QProcess process;
  QByteArray log;
};

}  // namespace panel::testing
