/*
 * Has libmodbus build answers into a socket pair and reads them back as bytes. The public
 * constructors pick an RTU or TCP context and meet in the private one, which allocates the
 * register map and ties the context to captureWrite. Answer and Exception then write through the
 * context, and ReadBack collects from captureRead the number of bytes libmodbus reported.
 */
#include "reply_engine.h"

#include "fault_modes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr char kParityNone = 'N';
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
// The contexts never open a device or connect anywhere.
constexpr const char* kNoDevice = "/dev/null";
constexpr const char* kNeverConnected = "127.0.0.1";

// Reads errno, so it has to follow the failed call directly.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ReplyEngine::ReplyEngine(const char* device, int baud)
    : ReplyEngine(modbus_new_rtu(device, baud, kParityNone, kDataBits, kStopBits)) {}

ReplyEngine::ReplyEngine(RequestFraming framing)
    : ReplyEngine(framing == RequestFraming::kMbap
                      ? modbus_new_tcp(kNeverConnected, 0)
                      : modbus_new_rtu(kNoDevice, static_cast<int>(kDefaultBaud), kParityNone,
                                       kDataBits, kStopBits)) {}

ReplyEngine::ReplyEngine(modbus_t* newContext)
    : context(newContext),
      mapping(modbus_mapping_new_start_address(0, 0, 0, 0, 0, kRegisterCount, 0, 0)) {
  if (!context)
    throw SystemError("libmodbus context");
  if (!mapping)
    throw SystemError("modbus_mapping_new_start_address");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw SystemError("socketpair");
  captureRead = UniqueFd(fds[0]);
  captureWrite = UniqueFd(fds[1]);
  // Lets ReadBack stop with an error when fewer bytes wait than expected, instead of hanging.
  if (fcntl(captureRead.Get(), F_SETFL, O_NONBLOCK) != 0) {
    throw SystemError("fcntl O_NONBLOCK");
  }
  // The context only borrows this descriptor; modbus_free() does not close it, so captureWrite
  // keeps ownership.
  if (modbus_set_socket(context.get(), captureWrite.Get()) != 0) {
    throw std::runtime_error(std::string("modbus_set_socket: ") + modbus_strerror(errno));
  }
}

Bytes ReplyEngine::Answer(const Request& request, const RegisterFile& registers) {
  // The map is refilled for every answer. A function 06 reply stores its value only in this map,
  // so the caller's registers stay as they were and the next call overwrites it.
  std::copy(registers.begin(), registers.end(), mapping->tab_registers);
  const int length = static_cast<int>(request.frame.size());
  int sent = 0;
  if (request.function == kFcReadHoldingRegisters || request.function == kFcWriteSingleRegister) {
    sent = modbus_reply(context.get(), request.frame.data(), length, mapping.get());
  } else {
    sent = modbus_reply_exception(context.get(), request.frame.data(),
                                  MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
  return ReadBack(sent);
}

Bytes ReplyEngine::Exception(const Request& request, std::uint8_t code) {
  return ReadBack(modbus_reply_exception(context.get(), request.frame.data(), code));
}

Bytes ReplyEngine::ReadBack(int sent) {
  if (sent <= 0)
    return {};
  Bytes answer(static_cast<std::size_t>(sent));
  std::size_t got = 0;
  // A stream socket may hand over less than asked, so reads repeat until all has come; the resize
  // then cuts off what never arrived.
  while (got < answer.size()) {
    const ssize_t n = read(captureRead.Get(), answer.data() + got, answer.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  answer.resize(got);
  return answer;
}

}  // namespace sim
