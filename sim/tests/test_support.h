// Helpers shared by the simulator tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "rtu_framing.h"

namespace sim::test {

// "01 03 00 00" to bytes.
inline Bytes FromHex(std::string_view text) {
  Bytes bytes;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

}  // namespace sim::test
