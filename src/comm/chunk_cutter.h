// Cuts the bytes a line brings into chunks, as the controller link takes
// them: a chunk ends after 100 ms of line silence following at least one
// byte, or when it holds 4096 bytes. A line that carries no silence between
// frames (a socket) also cuts a chunk as soon as it holds the whole frame
// its first bytes announce.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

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

  // How long the frame at the head of the collected bytes is, once they
  // tell; none while they do not.
  using FrameLength = std::function<std::optional<std::size_t>(std::span<const std::uint8_t>)>;
  // From now on a chunk also ends with the frame the bytes announce. None:
  // silence and the chunk limit alone end chunks.
  void CutFramesBy(FrameLength frameLength) { this->frameLength = std::move(frameLength); }
  bool CutsFramesByLength() const { return static_cast<bool>(frameLength); }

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
  // Takes the whole frames off the head of what was collected.
  std::vector<QByteArray> CutWholeFrames();

  FrameLength frameLength;
  QTimer silenceTimer;
  QByteArray pending;
  std::optional<std::chrono::steady_clock::time_point> openedAt;
};

}  // namespace panel::comm
