// Modbus RTU framing for the controller simulator: the CRC-16, request
// parsing and the receive-side framer that cuts requests out of the byte
// stream and resynchronises after noise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kBroadcastStation = 0;
inline constexpr std::uint8_t kMinStation = 1;
inline constexpr std::uint8_t kMaxStation = 247;  // highest unicast address
inline constexpr std::uint8_t kFcReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kFcWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kExceptionFlag = 0x80;  // or-ed into the function of an exception

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final
// inversion.
std::uint16_t ModbusCrc16(std::span<const std::uint8_t> bytes);

// True when the frame ends with the CRC of everything before it, low byte
// first as the line carries it.
bool HasValidCrc(std::span<const std::uint8_t> frame);

// Appends the CRC of the frame, low byte first.
void AppendCrc(Bytes& frame);

// A Modbus exception answer: the station, the function with its high bit
// set, the exception code and the CRC.
Bytes ExceptionFrame(std::uint8_t station, std::uint8_t function, std::uint8_t code);

// "01 03 00 00" style text, as the log prints frames.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Length of the request whose first bytes are `head`, CRC included, or
// nothing while too few bytes have arrived to tell. The length follows from
// the function code; the write-multiple functions carry a byte count.
std::optional<std::size_t> ExpectedRequestLength(std::span<const std::uint8_t> head);

// How a request came: an RTU frame (on the pty, or through a socket), or
// an MBAP frame of Modbus TCP.
enum class RequestFraming : std::uint8_t { kRtu, kMbap };

// One complete request with a good CRC (RTU) or a whole MBAP frame.
struct Request {
  std::uint8_t station = 0;
  std::uint8_t function = 0;
  // Bytes 2-3 and 4-5, high byte first: start register and count for
  // function 03, register and value for function 06.
  std::uint16_t address = 0;
  std::uint16_t value = 0;
  Bytes frame;  // the whole frame as received, CRC or MBAP header included
  RequestFraming framing = RequestFraming::kRtu;
};

// Builds a Request from a frame that already passed the CRC test.
Request ParseRequest(std::span<const std::uint8_t> frame);

// Cuts requests out of the received byte stream. A request is taken as soon
// as its bytes are in and its CRC is right, wherever it starts: bytes before
// it are noise and are dropped. A partial frame is dropped once the line has
// been silent for longer than a request takes, so a lost byte never stalls
// the link.
class RequestFramer {
 public:
  // Longer than any gap inside one request, even at 4800 bit/s.
  static constexpr std::chrono::milliseconds kInterFrameSilence{20};
  // Past this much unframed input the oldest bytes are dropped.
  static constexpr std::size_t kMaxBuffered = 512;

  struct Result {
    std::vector<Request> requests;
    Bytes dropped;  // noise and bad frames discarded on the way
  };

  Result Feed(std::span<const std::uint8_t> bytes, Clock::time_point now);

  // Drops what is buffered if the line has been silent since
  // Deadline(); returns the dropped bytes.
  Bytes Expire(Clock::time_point now);

  // When a partial frame will be dropped, if any is buffered.
  std::optional<Clock::time_point> Deadline() const;

  // Forgets everything buffered (the other side went away).
  Bytes Reset();

 private:
  Bytes buffer;
  Clock::time_point lastByteAt{};
};

}  // namespace sim
