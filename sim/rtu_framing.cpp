#include "rtu_framing.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr std::uint16_t kCrcInit = 0xFFFF;
constexpr std::uint16_t kCrcPolynomial = 0xA001;  // 0x8005 reflected
constexpr std::size_t kCrcBytes = 2;

// Station, function, two 16-bit fields and the CRC: the shape of functions
// 01 to 06, which covers both requests the panel sends.
constexpr std::size_t kFixedRequestLength = 8;

// Functions with another fixed request length.
struct FixedLength {
  std::uint8_t function;
  std::size_t length;
};
constexpr FixedLength kOtherFixedLengths[] = {
    {0x07, 4},   // read exception status
    {0x0B, 4},   // get comm event counter
    {0x0C, 4},   // get comm event log
    {0x11, 4},   // report server ID
    {0x16, 10},  // mask write register
};

// Functions whose request carries a byte count: where the count sits, and
// how many bytes the frame has besides the counted ones.
struct CountedLength {
  std::uint8_t function;
  std::size_t countOffset;
  std::size_t overhead;
};
constexpr CountedLength kCountedLengths[] = {
    {0x0F, 6, 9},    // write multiple coils
    {0x10, 6, 9},    // write multiple registers
    {0x17, 10, 13},  // read/write multiple registers
};

}  // namespace

std::uint16_t ModbusCrc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = kCrcInit;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (crc & 1U) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (carry)
        crc ^= kCrcPolynomial;
    }
  }
  return crc;
}

bool HasValidCrc(std::span<const std::uint8_t> frame) {
  if (frame.size() <= kCrcBytes)
    return false;
  const std::size_t body = frame.size() - kCrcBytes;
  const std::uint16_t crc = ModbusCrc16(frame.first(body));
  return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

void AppendCrc(Bytes& frame) {
  const std::uint16_t crc = ModbusCrc16(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

Bytes ExceptionFrame(std::uint8_t station, std::uint8_t function, std::uint8_t code) {
  Bytes frame{station, static_cast<std::uint8_t>(function | kExceptionFlag), code};
  AppendCrc(frame);
  return frame;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  char digits[4];
  for (std::uint8_t byte : bytes) {
    if (!text.empty())
      text += ' ';
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

std::optional<std::size_t> ExpectedRequestLength(std::span<const std::uint8_t> head) {
  if (head.size() < 2)
    return std::nullopt;
  const std::uint8_t function = head[1];
  for (const FixedLength& entry : kOtherFixedLengths) {
    if (entry.function == function)
      return entry.length;
  }
  for (const CountedLength& entry : kCountedLengths) {
    if (entry.function != function)
      continue;
    if (head.size() <= entry.countOffset)
      return std::nullopt;
    return entry.overhead + head[entry.countOffset];
  }
  return kFixedRequestLength;
}

Request ParseRequest(std::span<const std::uint8_t> frame) {
  Request request;
  request.frame.assign(frame.begin(), frame.end());
  if (frame.size() >= 1)
    request.station = frame[0];
  if (frame.size() >= 2)
    request.function = frame[1];
  if (frame.size() >= 4) {
    request.address = static_cast<std::uint16_t>((frame[2] << 8) | frame[3]);
  }
  if (frame.size() >= 6) {
    request.value = static_cast<std::uint16_t>((frame[4] << 8) | frame[5]);
  }
  return request;
}

RequestFramer::Result RequestFramer::Feed(std::span<const std::uint8_t> bytes,
                                          Clock::time_point now) {
  Result result;
  if (bytes.empty())
    return result;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  lastByteAt = now;

  // Take the earliest complete frame with a good CRC; repeat while one is
  // found. Searching every start offset is what resynchronises after noise.
  bool found = true;
  while (found) {
    found = false;
    const std::span<const std::uint8_t> view(buffer);
    for (std::size_t start = 0; start < view.size(); ++start) {
      const auto length = ExpectedRequestLength(view.subspan(start));
      if (!length || start + *length > view.size())
        continue;
      const auto frame = view.subspan(start, *length);
      if (!HasValidCrc(frame))
        continue;
      result.dropped.insert(result.dropped.end(), view.begin(),
                            view.begin() + static_cast<std::ptrdiff_t>(start));
      result.requests.push_back(ParseRequest(frame));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start + *length));
      found = true;
      break;
    }
  }

  if (buffer.size() > kMaxBuffered) {
    const auto excess = static_cast<std::ptrdiff_t>(buffer.size() - kMaxBuffered);
    result.dropped.insert(result.dropped.end(), buffer.begin(), buffer.begin() + excess);
    buffer.erase(buffer.begin(), buffer.begin() + excess);
  }
  return result;
}

Bytes RequestFramer::Expire(Clock::time_point now) {
  const auto deadline = Deadline();
  if (!deadline || now < *deadline)
    return {};
  return Reset();
}

std::optional<Clock::time_point> RequestFramer::Deadline() const {
  if (buffer.empty())
    return std::nullopt;
  return lastByteAt + kInterFrameSilence;
}

Bytes RequestFramer::Reset() {
  Bytes dropped;
  dropped.swap(buffer);
  return dropped;
}

}  // namespace sim
