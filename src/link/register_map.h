// The controller's holding registers as the panel reads them: which poll
// block carries each one, how it is stored and how it is scaled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text_forms/text_forms.h"

namespace panel::link {

using text_forms::ScaleKind;

// One read request per tick: twenty registers from a block's start.
struct PollBlock {
  std::uint8_t start;
  std::uint8_t count;
};
inline constexpr std::array<PollBlock, 3> kPollBlocks{{{0, 20}, {20, 20}, {40, 20}}};

enum class Width : std::uint8_t {
  k16Bit,    // the bit pattern as received; read as signed unless said otherwise
  kLowByte,  // only the low byte is kept, read unsigned (0 to 255)
};

struct RegisterInfo {
  std::string_view mnemonic;
  std::uint8_t block;
  Width width;
  ScaleKind scale;
};

// Registers 0 to 47 are decoded into the image; 48 to 59 are read but unused.
inline constexpr std::size_t kImageRegisterCount = 48;

inline constexpr std::array<RegisterInfo, kImageRegisterCount> kRegisterMap{{
    {"PV", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"SP", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"OUTL", 0, Width::k16Bit, ScaleKind::kTenths},
    {"AT", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"AL1", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"CURR", 0, Width::k16Bit, ScaleKind::kTenths},
    {"AL2", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"AL3", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"P1", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"I1", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"D1", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"ATVL", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"CYT1", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"HYS1", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"P2", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"I2", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"D2", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"CYT2", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"HYS2", 0, Width::k16Bit, ScaleKind::kDpScaled},
    {"P3", 0, Width::k16Bit, ScaleKind::kUnscaled},
    {"I3", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"D3", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"CYT3", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"HYS3", 1, Width::k16Bit, ScaleKind::kDpScaled},
    {"PID", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"INP1", 1, Width::kLowByte, ScaleKind::kUnscaled},
    {"DP", 1, Width::kLowByte, ScaleKind::kUnscaled},
    {"CT", 1, Width::kLowByte, ScaleKind::kUnscaled},
    {"CT.TY", 1, Width::kLowByte, ScaleKind::kUnscaled},
    {"UNIT", 1, Width::kLowByte, ScaleKind::kUnscaled},
    {"L.LIN", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"H.LIN", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"OUT", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"FILT", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"SOFT", 1, Width::k16Bit, ScaleKind::kTenths},
    {"L.OUT", 1, Width::k16Bit, ScaleKind::kTenths},
    {"H.OUT", 1, Width::k16Bit, ScaleKind::kTenths},
    {"ALD1", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"ALT1", 1, Width::k16Bit, ScaleKind::kHundredths},
    {"ALD2", 1, Width::k16Bit, ScaleKind::kUnscaled},
    {"ALT2", 2, Width::k16Bit, ScaleKind::kHundredths},
    {"ALD3", 2, Width::k16Bit, ScaleKind::kUnscaled},
    {"ALT3", 2, Width::k16Bit, ScaleKind::kHundredths},
    {"RU.CY", 2, Width::k16Bit, ScaleKind::kUnscaled},
    {"PVOF", 2, Width::k16Bit, ScaleKind::kDpScaled},
    {"L.PVR", 2, Width::k16Bit, ScaleKind::kTenths},
    {"H.PVR", 2, Width::k16Bit, ScaleKind::kTenths},
    {"status", 2, Width::k16Bit, ScaleKind::kNone},
}};

// The register a mnemonic names ("SP" → 1); none for a name not in the map.
// Usable at compile time: `RegisterByMnemonic("DP").value()` stops the build
// when the name is missing.
constexpr std::optional<std::uint8_t> RegisterByMnemonic(std::string_view mnemonic) {
  for (std::size_t reg = 0; reg < kRegisterMap.size(); ++reg) {
    if (kRegisterMap[reg].mnemonic == mnemonic) {
      return static_cast<std::uint8_t>(reg);
    }
  }
  return std::nullopt;
}

inline constexpr std::uint8_t kPvRegister = 0;
inline constexpr std::uint8_t kSpRegister = 1;
inline constexpr std::uint8_t kDpRegister = 26;
inline constexpr std::uint8_t kStatusRegister = 47;
inline constexpr std::uint8_t kProgramCommandRegister = 48;

// DP-scaled values follow the DP that arrives with block 1, so they are all
// derived when block 1 is decoded; fixed scales are derived with their own block.
constexpr std::uint8_t DerivedWithBlock(const RegisterInfo& info) {
  return info.scale == ScaleKind::kDpScaled ? 1 : info.block;
}

constexpr bool HasDerivedValue(const RegisterInfo& info) {
  return info.scale == ScaleKind::kDpScaled || info.scale == ScaleKind::kTenths ||
         info.scale == ScaleKind::kHundredths;
}

// The decoded copy of registers 0 to 47 and the scaled values derived from
// them. Zero at start; nothing is ever cleared.
struct RegisterImage {
  std::array<std::uint16_t, kImageRegisterCount> registers{};
  std::array<double, kImageRegisterCount> derived{};

  std::uint8_t Dp() const { return static_cast<std::uint8_t>(registers[kDpRegister] & 0xFFU); }
  // The register as a plain number: signed 16-bit, or the unsigned low byte.
  int Value(std::size_t reg) const {
    return kRegisterMap[reg].width == Width::kLowByte
               ? static_cast<int>(registers[reg])
               : static_cast<int>(static_cast<std::int16_t>(registers[reg]));
  }
};

}  // namespace panel::link
