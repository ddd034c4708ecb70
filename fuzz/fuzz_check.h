// What the fuzz targets share: a hard stop on a broken invariant, a reader
// that takes a fuzz input apart byte by byte, and the targets' own small
// model of the value forms: a CRC written bit by bit, the factor and clamp of
// a set value, and the text a register value is shown in, all computed here
// apart from the code under test, so a fault there shows as a mismatch.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/documented_figures.h"
#include "text_forms/text_forms.h"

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
inline std::int64_t SetValueFactor(text_forms::ScaleKind kind, std::uint8_t dp) {
  switch (kind) {
    case text_forms::ScaleKind::kTenths:
      return 10;
    case text_forms::ScaleKind::kHundredths:
      return 100;
    case text_forms::ScaleKind::kDpScaled:
      return dp == 1 ? 10 : 1;
    case text_forms::ScaleKind::kNone:
    case text_forms::ScaleKind::kUnscaled:
      break;
  }
  return 1;
}

// A register value limited to what may be set, as it goes on the wire.
inline std::uint16_t ClampedSetValue(std::int64_t value) {
  constexpr std::int64_t kMax = testing::figures::kSetValueMax;
  constexpr std::int64_t kMin = testing::figures::kSetValueMin;
  const std::int64_t clamped = value > kMax ? kMax : (value < kMin ? kMin : value);
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped));
}

// `value` / 10^decimals written with exactly `decimals` places: exact, by
// integer arithmetic.
inline std::string PlacesText(std::int64_t value, int decimals, char separator) {
  std::int64_t unit = 1;
  for (int i = 0; i < decimals; ++i) {
    unit *= 10;
  }
  const std::int64_t magnitude = value < 0 ? -value : value;
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(magnitude / unit);
  if (decimals > 0) {
    const std::string fraction = std::to_string(magnitude % unit);
    text.push_back(separator);
    text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += fraction;
  }
  return text;
}

// The text a register value is shown in: tenths, and DP-scaled values at
// DP 1, with one place; hundredths with two; everything else as the whole
// number it is.
inline std::string ShownText(std::int64_t value, text_forms::ScaleKind kind, std::uint8_t dp,
                             char separator) {
  switch (kind) {
    case text_forms::ScaleKind::kTenths:
      return PlacesText(value, 1, separator);
    case text_forms::ScaleKind::kHundredths:
      return PlacesText(value, 2, separator);
    case text_forms::ScaleKind::kDpScaled:
      return PlacesText(value, dp == 1 ? 1 : 0, separator);
    case text_forms::ScaleKind::kNone:
    case text_forms::ScaleKind::kUnscaled:
      break;
  }
  return PlacesText(value, 0, separator);
}

// A typed text in plain decimal form (blanks, a sign, digits with at most one
// separator among them, blanks; at least one digit) as the register value it
// sets: times the factor, clamped, halves to even. Null for any other text,
// and for a number beyond the double range. `beyondLimits`, when given, is
// told whether the value times the factor lay beyond the limits.
inline std::optional<std::uint16_t> PlainSetValue(std::string_view text, text_forms::ScaleKind kind,
                                                  std::uint8_t dp, char separator,
                                                  bool* beyondLimits = nullptr) {
  std::size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < text.size() && text[pos] == ' ') {
      ++pos;
    }
  };
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && IsDecimalDigit(text[pos])) {
      ++pos;
    }
    return text.substr(start, pos - start);
  };
  skipBlanks();
  std::string number;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    number.push_back(text[pos++]);
  }
  const std::string_view whole = digits();
  std::string_view fraction;
  if (pos < text.size() && text[pos] == separator && !IsDecimalDigit(separator)) {
    ++pos;
    fraction = digits();
  }
  skipBlanks();
  if (pos != text.size() || (whole.empty() && fraction.empty())) {
    return std::nullopt;
  }
  number += whole.empty() ? std::string_view("0") : whole;
  number += '.';
  number += fraction.empty() ? std::string_view("0") : fraction;
  // strtod reads the C locale's point; the fuzz targets never change it.
  const double scaled =
      std::strtod(number.c_str(), nullptr) * static_cast<double>(SetValueFactor(kind, dp));
  if (!std::isfinite(scaled)) {
    return std::nullopt;  // beyond the double range: an overflow, not a value
  }
  if (beyondLimits != nullptr) {
    *beyondLimits =
        scaled > testing::figures::kSetValueMax || scaled < testing::figures::kSetValueMin;
  }
  const double clamped =
      scaled > testing::figures::kSetValueMax
          ? testing::figures::kSetValueMax
          : (scaled < testing::figures::kSetValueMin ? testing::figures::kSetValueMin : scaled);
  // Ties to even: the default rounding mode.
  return ClampedSetValue(static_cast<std::int64_t>(std::nearbyint(clamped)));
}

}  // namespace panel::fuzz
