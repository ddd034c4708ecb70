// libmodbus as the simulator's answer builder, for RTU and for Modbus TCP.
//
// A libmodbus context writes each answer straight to its socket. The
// simulator needs the answer's bytes first: to log them, to hold them for a
// delay, to spoil them, and to queue them for a non-blocking write to the
// pty or a connection. So the context's socket is one end of a socket pair:
// modbus_reply() writes the answer there (an RTU context with write(), a
// TCP context with send()) and it is read back at once. The context is
// never connected; a write of one answer (at most 260 bytes) never blocks.
#pragma once

#include <modbus.h>

#include <memory>

#include "controller_model.h"
#include "rtu_framing.h"
#include "unique_fd.h"

namespace sim {

class ReplyEngine {
 public:
  // An RTU context. Throws std::runtime_error when libmodbus or the socket
  // pair cannot be set up.
  ReplyEngine(const char* device, int baud);
  // A context of this framing: RTU, or Modbus TCP (the answer carries the
  // request's transaction identifier and unit).
  explicit ReplyEngine(RequestFraming framing);

  // libmodbus' answer to `request` with the holding registers as given.
  // Functions 03 and 06 are served from the 60-register map (libmodbus
  // answers an address or count out of range with its exception); every
  // other function gets exception 01, illegal function. Empty when
  // libmodbus sends nothing (a broadcast) or fails.
  Bytes Answer(const Request& request, const RegisterFile& registers);
  // libmodbus' exception reply with `code` to the request.
  Bytes Exception(const Request& request, std::uint8_t code);

 private:
  struct ContextDeleter {
    void operator()(modbus_t* context) const { modbus_free(context); }
  };
  struct MappingDeleter {
    void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
  };

  ReplyEngine(modbus_t* context);
  Bytes ReadBack(int sent);

  std::unique_ptr<modbus_t, ContextDeleter> context;
  std::unique_ptr<modbus_mapping_t, MappingDeleter> mapping;
  UniqueFd captureRead;
  UniqueFd captureWrite;
};

}  // namespace sim
