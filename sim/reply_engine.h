// libmodbus as the simulator's answer builder.
//
// libmodbus' RTU context writes each answer straight to its socket. The
// simulator needs the answer's bytes first: to log them, to hold them for a
// delay, to spoil the CRC or add filler, and to queue them for a
// non-blocking write to the pty. So the context's socket is one end of a
// pipe: modbus_reply() writes the answer there and it is read back at once.
// The context is never connected (it never opens a device); a pipe write of
// one answer (at most 256 bytes) never blocks.
#pragma once

#include <modbus.h>

#include <memory>

#include "controller_model.h"
#include "rtu_framing.h"
#include "unique_fd.h"

namespace sim {

class ReplyEngine {
 public:
  // Throws std::runtime_error when libmodbus or the pipe cannot be set up.
  ReplyEngine(const char* device, int baud);

  // libmodbus' answer to `request` with the holding registers as given.
  // Functions 03 and 06 are served from the 60-register map (libmodbus
  // answers an address or count out of range with its exception); every
  // other function gets exception 01, illegal function. Empty when
  // libmodbus sends nothing (a broadcast) or fails.
  Bytes Answer(const Request& request, const RegisterFile& registers);

 private:
  struct ContextDeleter {
    void operator()(modbus_t* context) const { modbus_free(context); }
  };
  struct MappingDeleter {
    void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
  };

  std::unique_ptr<modbus_t, ContextDeleter> context;
  std::unique_ptr<modbus_mapping_t, MappingDeleter> mapping;
  UniqueFd captureRead;
  UniqueFd captureWrite;
};

}  // namespace sim
