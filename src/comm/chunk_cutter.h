// Cuts the bytes a line brings into chunks, as the controller link takes
// them: a chunk ends after 100 ms of line silence following at least one
// byte, or when it holds 4096 bytes.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

namespace panel::comm {

// A received chunk ends after this much line silence following at least
// one byte...
inline constexpr std::chrono::milliseconds kLineSilence{100};
// ...or when it holds this many bytes.
inline constexpr qsizetype kChunkLimit = 4096;

class ChunkCutter : public QObject {
  Q_OBJECT

 public:
  explicit ChunkCutter(QObject* parent = nullptr);

  // Bytes as they came off the line.
  void Add(const QByteArray& bytes);
  // Forgets the chunk being collected (the line closed).
  void Drop();
  // When the first byte of the chunk being collected came; none while no
  // chunk is being collected.
  std::optional<std::chrono::steady_clock::time_point> OpenSince() const { return openedAt; }

 signals:
  void Chunk(const QByteArray& chunk);

 private:
  void OnSilence();

  QTimer silenceTimer;
  QByteArray pending;
  std::optional<std::chrono::steady_clock::time_point> openedAt;
};

}  // namespace panel::comm
