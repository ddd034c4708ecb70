// A register's word in words, as the panel shows it: one rule for the menu
// cells, the PV and SP cells, the parameter files, the status line and the
// line monitor, and the gateway's topics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/register_map.h"
#include "values/parameter_tables.h"

namespace panel::values {

// The text of an enumerated value: its item, or the enumeration's text for
// any other value.
std::string_view EnumerationText(const Enumeration& enumeration, std::uint16_t value);

// The text for register `reg` holding `word` at decimal point `dp`: an
// enumerated item's name; a scaled value in its display form; else the
// word as a number, unsigned where the register keeps a low byte or has no
// scale. Empty for a register beyond the image.
std::string WordText(std::uint8_t reg, std::uint16_t word, std::uint8_t dp);

// The text a menu cell shows for a register of the image: a scaled value
// as it was derived when its block was decoded, else the value as a number.
std::string RegisterText(const link::RegisterImage& image, std::uint8_t reg);

}  // namespace panel::values
