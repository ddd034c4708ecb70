// What the fuzz targets share: a hard stop on a broken invariant, a reader
// that takes a fuzz input apart byte by byte, and a CRC written bit by bit so
// the frames are checked against something other than the table the link
// itself uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "values/text_forms/text_forms.h"

namespace panel::fuzz {

// A broken invariant is a crash for libFuzzer: it saves the input.
inline void Require(bool holds, const char* invariant) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
  }
}

// Hands out the input front to back; once it runs dry every read gives 0
// and every text is empty, so any input is a complete program.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  bool Empty() const { return pos >= size; }
  std::size_t Remaining() const { return size - pos; }

  std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }
  // Up to `count` bytes as they stand; fewer when the input ends.
  std::string Text(std::size_t count) {
    const std::size_t taken = count < Remaining() ? count : Remaining();
    std::string text(reinterpret_cast<const char*>(data + pos), taken);
    pos += taken;
    return text;
  }
  // A length byte (cut to maxLength) and that many bytes.
  std::string SizedText(std::size_t maxLength) { return Text(Byte() % (maxLength + 1)); }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
};

// CRC-16/MODBUS the long way: initial value 0xFFFF, each bit shifted out to
// the right and folded with the reflected polynomial 0xA001.
inline std::uint16_t BitwiseCrc16(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (crc & 1U) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (carry) {
        crc = static_cast<std::uint16_t>(crc ^ 0xA001U);
      }
    }
  }
  return crc;
}

// True when the frame ends in the CRC of the rest, low byte first.
inline bool CrcSealed(const std::uint8_t* frame, std::size_t length) {
  if (length < 2) {
    return false;
  }
  const std::uint16_t crc = BitwiseCrc16(frame, length - 2);
  return frame[length - 2] == (crc & 0xFFU) && frame[length - 1] == (crc >> 8);
}

inline bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// The whole number a typed value is multiplied by to give the register
// value, by the scale kind.
inline std::int64_t SetValueFactor(values::ScaleKind kind, std::uint8_t dp) {
  switch (kind) {
    case values::ScaleKind::kTenths:
      return 10;
    case values::ScaleKind::kHundredths:
      return 100;
    case values::ScaleKind::kDpScaled:
      return dp == 1 ? 10 : 1;
    case values::ScaleKind::kNone:
    case values::ScaleKind::kUnscaled:
      break;
  }
  return 1;
}

// A register value limited to what may be set, as it goes on the wire.
inline std::uint16_t ClampedSetValue(std::int64_t value) {
  const std::int64_t clamped = value > values::kSetValueMax
                                   ? values::kSetValueMax
                                   : (value < values::kSetValueMin ? values::kSetValueMin : value);
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped));
}

}  // namespace panel::fuzz
