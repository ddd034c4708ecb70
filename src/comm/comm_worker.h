// The serial port's own thread: opens, configures, writes and closes the
// QSerialPort, and cuts received bytes into chunks.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "comm/chunk_hand_off.h"
#include "comm/comm_port.h"
#include "comm/device_claim.h"
#include "comm/line_settings.h"

class QSocketNotifier;

namespace panel::comm {

using namespace std::chrono_literals;

// Bytes the port takes off the line before the worker has collected them.
inline constexpr qint64 kReceiveQueueSize = 4096;

// Lives in the Comm thread. Every member function except Failed() runs there;
// Comm reaches them through queued and blocking-queued invocations, so the
// QSerialPort is created, used and destroyed in that thread only.
class CommWorker : public QObject {
  Q_OBJECT

 public:
  // Chunks are left in `handOff` for the window thread.
  explicit CommWorker(ChunkHandOff& handOff);
  ~CommWorker() override;

  // Claims and opens the device, discards what both directions hold and
  // applies the settings with DTR and RTS asserted. Settings the device
  // refuses do not fail the open.
  OpenResult Open(const QString& devicePath, const LineSettings& settings);
  // Drops the partly collected chunk, unread input and unsent output, and
  // releases the device. Does nothing when no port is open.
  void Close();
  // Queues one block behind those queued before. Dropped when no port is
  // open or the device has failed.
  void Write(const QByteArray& block);
  // Gives the open port all line settings at once. Refusals are ignored.
  void Apply(const LineSettings& settings);

  // Set from the moment a read or resource error stops the port until the
  // next Open. Safe to read from any thread.
  bool Failed() const;
  // When the first byte of the chunk being collected came (steady clock);
  // none while no chunk is being collected. Safe from any thread.
  std::optional<std::chrono::steady_clock::time_point> ChunkOpenSince() const;

 signals:
  // A chunk waits in the hand-off, and nothing told before is still untaken.
  void ChunkWaiting();
  // The device failed (unplugged, hung up): the port has stopped.
  void DeviceFailed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyToPort(const LineSettings& settings);
  void WatchForHangUp();
  bool LineHungUp() const;
  void OnReadyRead();
  void OnSilence();
  void OnError(QSerialPort::SerialPortError error);
  void Fail();
  void ReleaseFailedPort(std::uint64_t failedSession);
  void ReleasePort();

  void HandOver(const QByteArray& chunk);

  ChunkHandOff& handOff;
  std::unique_ptr<QSerialPort> port;
  DeviceClaim claim;
  QSocketNotifier* readNotifier = nullptr;  // the port's own, watched for hang-up
  QTimer silenceTimer{this};                // a child, so it moves to the thread with the worker
  QByteArray pending;                       // the chunk being collected
  std::uint64_t session = 0;  // counts opens, so a late release cannot hit a newer port
  std::atomic<bool> failed{false};
  // 0: no chunk is being collected.
  std::atomic<std::chrono::steady_clock::rep> chunkOpenedAt{0};
};

}  // namespace panel::comm
