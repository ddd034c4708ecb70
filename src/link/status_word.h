// What the controller's status register (47) means: the error code shown in
// place of the PV, and the six status lamps. The decoder, the window's lamp
// strip and the trend's marks all read these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "view/panel_view.h"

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

// A lamp of the status strip that a status bit drives: its caption, the bit,
// and its lit and dark pictures.
struct StatusLamp {
  std::string_view caption;
  unsigned bit;
  view::Control lit;
  view::Control dark;
};
inline constexpr std::array<StatusLamp, 6> kStatusLamps{{
    {"AT", 10, view::Control::Image13, view::Control::Image4},
    {"AL1", 11, view::Control::Image15, view::Control::Image5},
    {"AL2", 12, view::Control::Image27, view::Control::Image6},
    {"AL3", 13, view::Control::Image29, view::Control::Image8},
    {"MAN", 14, view::Control::Image30, view::Control::Image10},
    {"PRO", 15, view::Control::Image31, view::Control::Image11},
}};

constexpr bool LampLit(const StatusLamp& lamp, std::uint16_t status) {
  return ((status >> lamp.bit) & 1U) != 0;
}

}  // namespace panel::link
