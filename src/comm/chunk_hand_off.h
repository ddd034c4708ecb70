// Where the serial thread leaves received chunks for the window thread. At
// most one chunk waits: bytes that arrive while the window thread is still
// busy join the waiting chunk up to the chunk limit, or replace it, and
// what was replaced is counted. So memory stays bounded whatever the line
// brings, and the window thread is never more than one chunk behind.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <mutex>

namespace panel::comm {

class ChunkHandOff {
 public:
  explicit ChunkHandOff(qsizetype limit) : limit(limit) {}

  // From the serial thread. True when the window thread has to be told
  // that a chunk waits (it has taken everything told before).
  bool Put(const QByteArray& chunk);

  struct Taken {
    QByteArray chunk;  // empty when nothing waited
    std::uint32_t droppedChunks = 0;
    std::uint32_t droppedBytes = 0;
  };
  // From the window thread: the waiting chunk and what was dropped since
  // the last call.
  Taken Take();

 private:
  const qsizetype limit;
  std::mutex mutex;
  QByteArray waiting;
  std::uint32_t droppedChunks = 0;
  std::uint32_t droppedBytes = 0;
  bool told = false;
};

}  // namespace panel::comm
