// What the controller's status register (47) means: the error code shown in
// place of the PV, and the six status lamps. The panel's presenter, the
// window's lamp strip, the trend's marks and the gateway's topics all read
// these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace panel::link {

struct ErrorCode {
  unsigned bit;
  std::string_view text;
};
// RAMF outranks the others; among the rest the highest set bit is shown.
inline constexpr ErrorCode kRamFault{5, "RAMF"};
inline constexpr std::array<ErrorCode, 5> kErrorCodes{{
    {0, "INIE"},
    {1, "CJCE"},
    {2, "UUUL"},
    {3, "nnnl"},
    {4, "AdcF"},
}};

// The error code a status word shows; empty when no error bit is set.
constexpr std::string_view ErrorCodeText(std::uint16_t status) {
  if (((status >> kRamFault.bit) & 1U) != 0) {
    return kRamFault.text;
  }
  for (auto code = kErrorCodes.rbegin(); code != kErrorCodes.rend(); ++code) {
    if (((status >> code->bit) & 1U) != 0) {
      return code->text;
    }
  }
  return {};
}

// A lamp of the status strip that a status bit drives: its caption and the
// bit.
struct StatusLamp {
  std::string_view caption;
  unsigned bit;
};
inline constexpr std::array<StatusLamp, 6> kStatusLamps{{
    {"AT", 10},
    {"AL1", 11},
    {"AL2", 12},
    {"AL3", 13},
    {"MAN", 14},
    {"PRO", 15},
}};

constexpr bool LampLit(const StatusLamp& lamp, std::uint16_t status) {
  return ((status >> lamp.bit) & 1U) != 0;
}

}  // namespace panel::link
