// Register values as the controller sends them: placed in the poll block that
// carries each register (block 0: registers 0-19, block 1: 20-39, block 2:
// 40-59), every other register 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace panel::testing {

inline constexpr std::size_t kBlockCount = 3;
inline constexpr std::size_t kBlockRegisters = 20;

using Block = std::array<std::uint16_t, kBlockRegisters>;
using Blocks = std::array<Block, kBlockCount>;

// One register and the word the controller sends for it.
struct RegisterValue {
  std::size_t reg;
  std::uint16_t value;
};

inline Blocks BlocksWith(std::span<const RegisterValue> values) {
  Blocks blocks{};
  for (const RegisterValue& v : values) {
    blocks.at(v.reg / kBlockRegisters)[v.reg % kBlockRegisters] = v.value;
  }
  return blocks;
}

inline Blocks BlocksWith(std::initializer_list<RegisterValue> values) {
  return BlocksWith(std::span<const RegisterValue>(values.begin(), values.size()));
}

// Twenty registers counting up from `base`, so a block's data is recognisable.
inline Block BlockValues(std::uint16_t base) {
  Block values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint16_t>(base + i);
  }
  return values;
}

}  // namespace panel::testing
