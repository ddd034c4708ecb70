// A line to the controllers, whatever carries it: opened, written, read as
// the bytes come (and as the chunks the controller link takes), and told
// when it vanishes. The serial port is one kind (SerialLine), a TCP socket
// another (TcpLine); MakeLine makes the kind a port text names. A line
// lives on one thread and is used from that thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include "comm/chunk_cutter.h"
#include "comm/line_settings.h"
#include "comm/open_result.h"
#include "comm/port_text.h"

namespace panel::comm {

// Bytes a line takes off the wire before they are read from it.
inline constexpr qint64 kReceiveQueueSize = 4096;

// How a line that vanished is waited for before it is opened again.
enum class ReturnWait : std::uint8_t {
  kDevicePath,  // its device path stands again (DeviceWatch)
  kRetry,       // nothing tells: it is tried again every kDeviceLookInterval
};

class Line : public QObject {
  Q_OBJECT

 public:
  explicit Line(QObject* parent = nullptr);

  // Starts opening. Opened tells the outcome, possibly before this returns.
  virtual void Open() = 0;
  // Drops what is unread and unsent and lets the device go. Nothing more is
  // told until the next Open.
  virtual void Close() = 0;
  // From a successful open to Close, also after the line has vanished.
  virtual bool IsOpen() const = 0;
  // Queues the bytes behind those queued before and returns at once; false,
  // queuing nothing, when the line is not open, has vanished, or the bytes
  // are none.
  virtual bool Write(const QByteArray& bytes) = 0;
  // A new speed and framing for the line, at once when it is open. A line
  // that has neither (a socket) keeps them for nothing.
  virtual void Apply(const LineSettings& settings) = 0;
  // Where the line leads: the device path, or the network address
  // ("tcp://10.0.0.5:502"). Empty until it has been opened once.
  virtual QString Where() const = 0;
  // What the line is, which says how the frames on it are framed.
  virtual LineKind Kind() const = 0;
  // How to wait for the line to come back once it vanished.
  virtual ReturnWait WaitsForReturn() const = 0;
  // Whether the line carries the parity it was last set to, so that a
  // device of another framing cannot understand it. A pseudo-terminal keeps
  // none and a socket has none: there every framing reaches every device.
  virtual bool HoldsParity() const = 0;

  // From now on a chunk also ends as soon as it holds the whole frame its
  // first bytes announce (for lines that carry no silence between frames).
  void CutFramesBy(ChunkCutter::FrameLength frameLength) {
    cutter.CutFramesBy(std::move(frameLength));
  }
  bool CutsFramesByLength() const { return cutter.CutsFramesByLength(); }

  // When the first byte of the chunk still being collected came, while one
  // is (bytes came and the line has not yet been silent long enough to end
  // it); none otherwise.
  std::optional<std::chrono::steady_clock::time_point> ChunkOpenSince() const {
    return cutter.OpenSince();
  }

 signals:
  void Opened(const panel::comm::OpenResult& result);
  // Bytes as they came off the line.
  void Received(const QByteArray& bytes);
  // The same bytes cut into chunks: at kLineSilence of silence, or
  // kChunkLimit bytes.
  void Chunk(const QByteArray& chunk);
  // The device failed or the far end went away: nothing more goes out or
  // comes in until the line is closed and opened again.
  void Vanished();

 protected:
  // What a kind of line read: told as it is, and collected into chunks.
  void Take(const QByteArray& bytes);
  // Forgets the chunk being collected (the line closed or failed).
  void DropChunk() { cutter.Drop(); }

 private:
  ChunkCutter cutter;
};

}  // namespace panel::comm
