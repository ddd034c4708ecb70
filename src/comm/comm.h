// The serial component over QSerialPort: a worker in a thread of its own owns
// the port; this object, on the window thread, keeps the settings, forwards
// open, close, writes and baud changes to the worker in order, and delivers
// the worker's chunks as ReceiveData on the window thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>
#include <cstdint>

#include "comm/chunk_hand_off.h"
#include "comm/comm_port.h"
#include "comm/line_settings.h"
#include "comm/port_settings.h"

namespace panel::comm {

class CommWorker;

class Comm final : public CommPort {
  Q_OBJECT

 public:
  explicit Comm(QObject* parent = nullptr);
  // Closes the port and stops the thread.
  ~Comm() override;

  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;

  void SetCommName(const QString& name) override;
  QString CommName() const override;
  void SetBaudRate(std::int32_t baudRate) override;
  std::int32_t BaudRate() const override;
  void SetParity(Parity parity) override;
  Parity GetParity() const override;

  // Blocks until the worker has opened the port or given up.
  OpenResult OpenPort() override;
  // Blocks until the worker has dropped what it holds and released the port.
  void ClosePort() override;
  // True from a successful OpenPort to ClosePort, also after the device has
  // failed.
  bool IsOpen() const override;
  QString DevicePath() const override;

  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override;
  std::optional<std::chrono::steady_clock::time_point> ChunkOpenSince() const override;

 private:
  // Delivers what waits in the hand-off: the chunks dropped, then the chunk.
  void TakeWaitingChunk();

  ChunkHandOff handOff{kChunkLimit};
  QString commName{kDefaultCommName};
  LineSettings settings;
  bool open = false;
  QString openDevicePath;
  QThread workerThread;
  CommWorker* worker;  // lives in workerThread; deleted there as it finishes
};

}  // namespace panel::comm
