#include "comm/chunk_hand_off.h"

#include <utility>

namespace panel::comm {

bool ChunkHandOff::Put(const QByteArray& chunk) {
  if (chunk.isEmpty()) {
    return false;
  }
  const std::lock_guard lock(mutex);
  if (waiting.isEmpty()) {
    waiting = chunk;
  } else if (waiting.size() + chunk.size() <= limit) {
    waiting += chunk;
  } else {
    // The window thread is behind: the newest bytes are the ones worth
    // looking at.
    ++droppedChunks;
    droppedBytes += static_cast<std::uint32_t>(waiting.size());
    waiting = chunk;
  }
  return !std::exchange(told, true);
}

ChunkHandOff::Taken ChunkHandOff::Take() {
  const std::lock_guard lock(mutex);
  Taken taken{std::exchange(waiting, {}), std::exchange(droppedChunks, 0),
              std::exchange(droppedBytes, 0)};
  told = false;
  return taken;
}

}  // namespace panel::comm
