#include "comm/chunk_cutter.h"

#include <utility>
#include <vector>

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
  // Whatever is handed over below is no longer being collected when its
  // listener hears of it: a listener may well look at the line again.
  std::vector<QByteArray> cut = CutWholeFrames();
  while (pending.size() >= kChunkLimit) {
    cut.push_back(pending.first(kChunkLimit));
    pending.remove(0, kChunkLimit);
  }
  if (pending.isEmpty()) {
    silenceTimer.stop();
    openedAt.reset();
  } else {
    if (!cut.empty()) {
      openedAt = std::chrono::steady_clock::now();  // the next frame began with these bytes
    }
    silenceTimer.start();  // restarts the silence from this arrival
  }
  for (const QByteArray& chunk : cut) {
    emit Chunk(chunk);
  }
}

std::vector<QByteArray> ChunkCutter::CutWholeFrames() {
  std::vector<QByteArray> frames;
  while (frameLength && !pending.isEmpty()) {
    const std::optional<std::size_t> length =
        frameLength(std::span(reinterpret_cast<const std::uint8_t*>(pending.constData()),
                              static_cast<std::size_t>(pending.size())));
    if (!length || *length == 0 || *length > static_cast<std::size_t>(pending.size())) {
      break;
    }
    const auto size = static_cast<qsizetype>(*length);
    frames.push_back(pending.first(size));
    pending.remove(0, size);
  }
  return frames;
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
