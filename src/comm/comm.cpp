/*
 * Carries the window thread's calls over to a worker object living in another thread. Opening and
 * closing wait for the worker's answer, while writes and baud changes are queued and return at
 * once. Since all of them pass through the worker's event queue, a write posted before a close
 * still reaches the port first. Received bytes come back through the hand-off, which a queued
 * signal tells this object to empty.
 */
#include "comm/comm.h"

#include <QMetaObject>

#include "comm/comm_worker.h"
#include "comm/port_name.h"

namespace panel::comm {

Comm::Comm(QObject* parent) : CommPort(parent), worker(new CommWorker(handOff)) {
  workerThread.setObjectName(QStringLiteral("Comm"));
  worker->moveToThread(&workerThread);
  connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
  // Queued, as the worker emits in its own thread. At most one such call
  // waits at a time: chunks that come meanwhile join the waiting one.
  connect(worker, &CommWorker::ChunkWaiting, this, &Comm::TakeWaitingChunk);
  // Also queued, so a failure can arrive after ClosePort; with the port closed it is not passed
  // on.
  connect(worker, &CommWorker::DeviceFailed, this, [this] {
    if (open) {
      emit DeviceLost();
    }
  });
  workerThread.start();
}

// The port is closed while the thread's event loop still runs, because the blocking call in
// ClosePort needs that loop to answer.
Comm::~Comm() {
  ClosePort();
  workerThread.quit();
  workerThread.wait();
}

std::optional<std::chrono::steady_clock::time_point> Comm::ChunkOpenSince() const {
  return worker->ChunkOpenSince();
}

void Comm::TakeWaitingChunk() {
  const ChunkHandOff::Taken taken = handOff.Take();
  if (taken.droppedChunks > 0) {
    emit ChunksDropped(taken.droppedChunks, taken.droppedBytes);
  }
  if (!taken.chunk.isEmpty()) {
    emit ReceiveData(taken.chunk);
  }
}

void Comm::SetCommName(const QString& name) {
  commName = name;
}

QString Comm::CommName() const {
  return commName;
}

void Comm::SetBaudRate(std::int32_t baudRate) {
  if (baudRate == settings.baudRate) {
    return;
  }
  settings.baudRate = baudRate;
  if (open) {
    // The settings are captured by value, as the call runs later and they may have changed by
    // then.
    QMetaObject::invokeMethod(
        worker, [target = worker, line = settings] { target->Apply(line); }, Qt::QueuedConnection);
  }
}

std::int32_t Comm::BaudRate() const {
  return settings.baudRate;
}

void Comm::SetParity(Parity parity) {
  settings.parity = parity;
}

Parity Comm::GetParity() const {
  return settings.parity;
}

OpenResult Comm::OpenPort() {
  if (open) {
    OpenResult result;
    result.failure = OpenFailure::kAlreadyOpen;
    result.devicePath = openDevicePath;
    return result;
  }
  const QString devicePath = DevicePathForPortName(commName);
  OpenResult result;
  // Capturing by reference works only because this call blocks until the lambda has run.
  QMetaObject::invokeMethod(
      worker, [&] { result = worker->Open(devicePath, settings); }, Qt::BlockingQueuedConnection);
  if (result.Ok()) {
    open = true;
    openDevicePath = devicePath;
  }
  return result;
}

void Comm::ClosePort() {
  if (!open) {
    return;
  }
  QMetaObject::invokeMethod(
      worker, [this] { worker->Close(); }, Qt::BlockingQueuedConnection);
  open = false;
  openDevicePath.clear();
}

QString Comm::DevicePath() const {
  return openDevicePath;
}

bool Comm::IsOpen() const {
  return open;
}

bool Comm::WriteBytes(const std::uint8_t* data, std::uint16_t length) {
  if (!open || length == 0 || worker->Failed()) {
    return false;
  }
  // Copies the bytes, so the caller may reuse its buffer on return.
  QByteArray block(reinterpret_cast<const char*>(data), length);
  QMetaObject::invokeMethod(
      worker, [target = worker, block = std::move(block)] { target->Write(block); },
      Qt::QueuedConnection);
  return true;
}

}  // namespace panel::comm
