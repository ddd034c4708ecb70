/*
 * Passes incoming bytes on twice: raw through Received, then through the cutter, whose chunks
 * leave as Chunk.
 */
#include "comm/line.h"

namespace panel::comm {

Line::Line(QObject* parent) : QObject(parent), cutter(this) {
  connect(&cutter, &ChunkCutter::Chunk, this, &Line::Chunk);
}

void Line::Take(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return;
  }
  emit Received(bytes);
  cutter.Add(bytes);
}

}  // namespace panel::comm
