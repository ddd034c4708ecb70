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
  if (CutWholeFrames() && !pending.isEmpty()) {
    openedAt = std::chrono::steady_clock::now();  // the next frame began with these bytes
  }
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

bool ChunkCutter::CutWholeFrames() {
  bool cut = false;
  while (frameLength && !pending.isEmpty()) {
    const std::optional<std::size_t> length =
        frameLength(std::span(reinterpret_cast<const std::uint8_t*>(pending.constData()),
                              static_cast<std::size_t>(pending.size())));
    if (!length || *length == 0 || *length > static_cast<std::size_t>(pending.size())) {
      break;
    }
    const auto size = static_cast<qsizetype>(*length);
    const QByteArray frame = pending.first(size);
    pending.remove(0, size);
    cut = true;
    emit Chunk(frame);
  }
  return cut;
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
