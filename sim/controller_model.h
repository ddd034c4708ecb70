// The simulated temperature controller: its holding registers, a process
// value that follows the set value with a first-order lag, the status
// register and the program commands. No I/O and no clock of its own: the
// caller passes the time in, so every behaviour can be stepped instantly.
//
// Values are kept in register units (tenths of a degree with one decimal);
// writing DP changes how the panel reads them, not the stored numbers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <random>

namespace sim {

using Clock = std::chrono::steady_clock;

// Holding registers 0 to 59; the panel reads them in three blocks of 20.
inline constexpr std::uint16_t kRegisterCount = 60;
using RegisterFile = std::array<std::uint16_t, kRegisterCount>;

// Register numbers. Registers 25 to 29 are 8-bit settings kept in the low
// byte; the rest are 16-bit, signed where they hold a temperature.
namespace reg {
inline constexpr std::uint16_t kPv = 0;
inline constexpr std::uint16_t kSp = 1;
inline constexpr std::uint16_t kOutl = 2;  // output level, tenths of %
inline constexpr std::uint16_t kAt = 3;    // auto-tuning, 1 = on
inline constexpr std::uint16_t kAl1 = 4;
inline constexpr std::uint16_t kCurr = 5;  // heater current, tenths of A
inline constexpr std::uint16_t kAl2 = 6;
inline constexpr std::uint16_t kAl3 = 7;
inline constexpr std::uint16_t kP1 = 8;
inline constexpr std::uint16_t kI1 = 9;
inline constexpr std::uint16_t kD1 = 10;
inline constexpr std::uint16_t kAtvl = 11;
inline constexpr std::uint16_t kCyt1 = 12;
inline constexpr std::uint16_t kHys1 = 13;
inline constexpr std::uint16_t kP2 = 14;
inline constexpr std::uint16_t kI2 = 15;
inline constexpr std::uint16_t kD2 = 16;
inline constexpr std::uint16_t kCyt2 = 17;
inline constexpr std::uint16_t kHys2 = 18;
inline constexpr std::uint16_t kP3 = 19;
inline constexpr std::uint16_t kI3 = 20;
inline constexpr std::uint16_t kD3 = 21;
inline constexpr std::uint16_t kCyt3 = 22;
inline constexpr std::uint16_t kHys3 = 23;
inline constexpr std::uint16_t kPid = 24;
inline constexpr std::uint16_t kInp1 = 25;  // input type 0..28
inline constexpr std::uint16_t kDp = 26;    // 1 = one decimal
inline constexpr std::uint16_t kCt = 27;
inline constexpr std::uint16_t kCtTy = 28;  // 0..7
inline constexpr std::uint16_t kUnit = 29;  // 0 C, 1 F, 2 none
inline constexpr std::uint16_t kLLin = 30;
inline constexpr std::uint16_t kHLin = 31;
inline constexpr std::uint16_t kOut = 32;  // 0 heat, 1 cool
inline constexpr std::uint16_t kFilt = 33;
inline constexpr std::uint16_t kSoft = 34;  // tenths
inline constexpr std::uint16_t kLOut = 35;  // tenths of %
inline constexpr std::uint16_t kHOut = 36;  // tenths of %
inline constexpr std::uint16_t kAld1 = 37;
inline constexpr std::uint16_t kAlt1 = 38;  // hundredths of s
inline constexpr std::uint16_t kAld2 = 39;
inline constexpr std::uint16_t kAlt2 = 40;  // hundredths of s
inline constexpr std::uint16_t kAld3 = 41;
inline constexpr std::uint16_t kAlt3 = 42;  // hundredths of s
inline constexpr std::uint16_t kRuCy = 43;
inline constexpr std::uint16_t kPvof = 44;
inline constexpr std::uint16_t kLPvr = 45;  // tenths
inline constexpr std::uint16_t kHPvr = 46;  // tenths
inline constexpr std::uint16_t kStatus = 47;
inline constexpr std::uint16_t kCommand = 48;  // program command, reads 0
inline constexpr std::uint16_t kFirstUnused = 49;
inline constexpr std::uint16_t kFirstLowByte = kInp1;
inline constexpr std::uint16_t kLastLowByte = kUnit;
}  // namespace reg

// Bits of the status register.
namespace status {
inline constexpr std::uint16_t kInie = 1U << 0;
inline constexpr std::uint16_t kCjce = 1U << 1;
inline constexpr std::uint16_t kUuul = 1U << 2;
inline constexpr std::uint16_t kNnnl = 1U << 3;
inline constexpr std::uint16_t kAdcf = 1U << 4;
inline constexpr std::uint16_t kRamf = 1U << 5;
inline constexpr std::uint16_t kErrorMask = 0x003F;  // bits 0..5
inline constexpr std::uint16_t kAt = 1U << 10;
inline constexpr std::uint16_t kAl1 = 1U << 11;
inline constexpr std::uint16_t kAl2 = 1U << 12;
inline constexpr std::uint16_t kAl3 = 1U << 13;
inline constexpr std::uint16_t kMan = 1U << 14;
inline constexpr std::uint16_t kPro = 1U << 15;
}  // namespace status

// Values written to the program command register.
namespace command {
inline constexpr std::uint16_t kRun = 1;
inline constexpr std::uint16_t kUp = 2;
inline constexpr std::uint16_t kDown = 4;
inline constexpr std::uint16_t kStop = 8;
inline constexpr std::uint16_t kEnd = 16;
}  // namespace command

// Program segments that UP and DOWN step through.
inline constexpr int kProgramSegments = 8;

// The registers as the controller starts: SP 100.0, PV 25.0, one decimal,
// and a plausible non-zero value in every menu parameter.
RegisterFile DefaultRegisters();

struct ModelConfig {
  static constexpr std::chrono::duration<double> kDefaultTimeConstant{8.0};
  // Measurement noise in register units: +-0.2 degree with one decimal.
  static constexpr int kDefaultNoiseAmplitude = 2;
  static constexpr std::uint32_t kDefaultSeed = 1;

  std::chrono::duration<double> timeConstant = kDefaultTimeConstant;
  int noiseAmplitude = kDefaultNoiseAmplitude;
  std::uint32_t seed = kDefaultSeed;
};

class ControllerModel {
 public:
  ControllerModel(const ModelConfig& modelConfig, Clock::time_point start);

  // Moves the process to `now`: PV approaches SP by the first-order lag
  // over the time since the last step and takes a fresh noise sample.
  // Time that runs backwards is ignored.
  void Advance(Clock::time_point now);

  // A function-06 write. False (and nothing changes) when the address is no
  // holding register; every other write is accepted, see the .cpp for what
  // each register does with it.
  bool Write(std::uint16_t address, std::uint16_t value);

  std::uint16_t Read(std::uint16_t address) const;
  const RegisterFile& Registers() const { return registers; }

  // Error bits 0..5 of the status register, for fault tests; other bits of
  // the mask are ignored.
  void SetErrorBits(std::uint16_t mask);
  void SetManual(bool on);

  bool ProgramRunning() const { return running; }
  int ProgramSegment() const { return segment; }
  // The process value without noise, in register units.
  double ProcessValue() const { return processValue; }

 private:
  void ApplyCommand(std::uint16_t value);
  void Refresh();  // recomputes PV, OUTL and the status register

  ModelConfig config;
  RegisterFile registers;
  double processValue;
  int noise = 0;
  Clock::time_point lastStep;
  std::mt19937 random;
  std::uint16_t errorBits = 0;
  bool manual = false;
  bool running = false;
  int segment = 0;
};

}  // namespace sim
