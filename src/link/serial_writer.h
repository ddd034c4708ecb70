#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace panel::link {

// The sending side of the serial component, and whether the line is busy.
class SerialWriter {
 public:
  virtual ~SerialWriter() = default;
  // Copies and queues the bytes and returns at once; false, sending nothing,
  // when the port is closed or the length is 0.
  virtual bool WriteBytes(const std::uint8_t* data, std::uint16_t length) = 0;
  // When the first byte of the chunk still being collected came, while one
  // is (bytes came and the line has not yet been silent long enough to end
  // it); none otherwise.
  virtual std::optional<std::chrono::steady_clock::time_point> ChunkOpenSince() const {
    return std::nullopt;
  }
  // Whether the line cuts each chunk at the length its frame's first bytes
  // announce (a socket, which keeps no silence between frames). There a
  // chunk still open is a frame on its way, however slowly it comes, and
  // the line is quiet only between chunks.
  virtual bool CutsFramesByLength() const { return false; }
  // Whether this station may put a request on the line: not while another
  // station's transaction is on it, or its late answer may still come. A
  // line of one station is always free for it.
  virtual bool LineFree() const { return true; }
  // Modbus TCP numbers each request of a connection anew: the number for
  // the next one, when the line keeps the count for all its stations; none
  // when the station keeps its own.
  virtual std::optional<std::uint16_t> TakeTransactionId() { return std::nullopt; }
};

}  // namespace panel::link
