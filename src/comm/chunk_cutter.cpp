#include "comm/chunk_cutter.h"

#include <utility>

namespace panel::comm {

ChunkCutter::ChunkCutter(QObject* parent) : QObject(parent), silenceTimer(this) {
  silenceTimer.setSingleShot(true);
  silenceTimer.setTimerType(Qt::PreciseTimer);
  silenceTimer.setInterval(kLineSilence);
  connect(&silenceTimer, &QTimer::timeout, this, &ChunkCutter::OnSilence);
}

void ChunkCutter::Add(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return;
  }
  if (pending.isEmpty()) {
    openedAt = std::chrono::steady_clock::now();
  }
  pending.append(bytes);
  while (pending.size() >= kChunkLimit) {
    const QByteArray full = pending.first(kChunkLimit);
    pending.remove(0, kChunkLimit);
    emit Chunk(full);
  }
  if (pending.isEmpty()) {
    silenceTimer.stop();
    openedAt.reset();
  } else {
    silenceTimer.start();  // restarts the silence from this arrival
  }
}

void ChunkCutter::Drop() {
  silenceTimer.stop();
  pending.clear();
  openedAt.reset();
}

void ChunkCutter::OnSilence() {
  openedAt.reset();
  if (!pending.isEmpty()) {
    emit Chunk(std::exchange(pending, {}));
  }
}

}  // namespace panel::comm
