/*
 * Turns a request and its answer into one line of the values log. BlockZeroValues checks the shape
 * of both frames before it reads a register, and ValueLine formats the result with two clock times
 * supplied by the caller. Nothing here keeps state or writes to a file.
 */
#include "value_log.h"

#include <cstdio>

#include "controller_model.h"

namespace sim {

namespace {

// A read answer: station, function, byte count, the registers, the CRC.
constexpr std::size_t kByteCountOffset = 2;
constexpr std::size_t kFirstRegisterOffset = 3;
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kBytesPerRegister = 2;
// PV and SP are registers 0 and 1.
constexpr std::uint16_t kRegistersNeeded = reg::kSp + 1;
constexpr long long kMicrosPerSecond = 1000000;

// Registers travel high byte first: FF 38 becomes 0xFF38, and the cast makes it -200. Register 1
// starts at byte 3 + 2 * 1 = 5. There is no bounds check here; the caller must have checked the
// length.
std::int16_t RegisterAt(std::span<const std::uint8_t> answer, std::uint16_t address) {
  const std::size_t at = kFirstRegisterOffset + kBytesPerRegister * address;
  return static_cast<std::int16_t>((answer[at] << 8) | answer[at + 1]);
}

// "<seconds>.<microseconds>", in whole numbers: a double would round the
// last digit of a wall-clock time.
std::string Seconds(std::chrono::nanoseconds sinceEpoch) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros) / kMicrosPerSecond,
                static_cast<long long>(micros) % kMicrosPerSecond);
  return text;
}

}  // namespace

std::optional<CarriedValues> BlockZeroValues(const Request& request,
                                             std::span<const std::uint8_t> answer) {
  if (request.function != kFcReadHoldingRegisters || request.address != 0 ||
      request.value < kRegistersNeeded) {
    return std::nullopt;
  }
  // The size test comes first: it guarantees three bytes, so that answer[1] and the byte count can
  // be read.
  if (answer.size() <= kByteCountOffset || answer[1] != kFcReadHoldingRegisters)
    return std::nullopt;
  const std::size_t count = answer[kByteCountOffset];
  // For two registers the count is 4 and the frame 3 + 4 + 2 = 9 bytes. A longer read passes too,
  // if its length matches its count.
  if (count < kBytesPerRegister * kRegistersNeeded ||
      answer.size() != kFirstRegisterOffset + count + kCrcBytes) {
    return std::nullopt;
  }
  CarriedValues values;
  values.station = answer[0];
  values.pv = RegisterAt(answer, reg::kPv);
  values.sp = RegisterAt(answer, reg::kSp);
  // A bad CRC is recorded, not refused.
  values.crcOk = HasValidCrc(answer);
  return values;
}

std::string ValueLine(Clock::time_point monotonic, std::chrono::system_clock::time_point wall,
                      const CarriedValues& values) {
  // Long enough: two times of at most 31 characters and the widest values come to 104.
  char line[128];
  std::snprintf(line, sizeof line, "%s %s station=%u pv=%d sp=%d crc=%s\n",
                Seconds(monotonic.time_since_epoch()).c_str(),
                Seconds(wall.time_since_epoch()).c_str(), static_cast<unsigned>(values.station),
                values.pv, values.sp, values.crcOk ? "ok" : "bad");
  return line;
}

}  // namespace sim
