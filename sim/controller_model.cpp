#include "controller_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

struct StartValue {
  std::uint16_t address;
  std::int16_t value;
};

// Temperatures in tenths of a degree (one decimal), the other scaled
// values in the units the register map gives.
// clang-format off
constexpr StartValue kStartValues[] = {
    {reg::kPv, 250},      // 25.0
    {reg::kSp, 1000},     // 100.0
    {reg::kAt, 0},        // off
    {reg::kAl1, 1500},    // 150.0
    {reg::kCurr, 35},     // 3.5 A
    {reg::kAl2, 500},     // 50.0
    {reg::kAl3, 2000},    // 200.0
    {reg::kP1, 30},
    {reg::kI1, 240},
    {reg::kD1, 60},
    {reg::kAtvl, 50},     // 5.0
    {reg::kCyt1, 20},
    {reg::kHys1, 5},      // 0.5
    {reg::kP2, 40},
    {reg::kI2, 200},
    {reg::kD2, 50},
    {reg::kCyt2, 20},
    {reg::kHys2, 10},     // 1.0
    {reg::kP3, 50},
    {reg::kI3, 180},
    {reg::kD3, 40},
    {reg::kCyt3, 20},
    {reg::kHys3, 15},     // 1.5
    {reg::kPid, 1},
    {reg::kInp1, 0},      // first input type
    {reg::kDp, 1},        // one decimal
    {reg::kCt, 30},
    {reg::kCtTy, 2},
    {reg::kUnit, 0},      // C
    {reg::kLLin, -1999},
    {reg::kHLin, 9999},
    {reg::kOut, 0},       // heating
    {reg::kFilt, 5},
    {reg::kSoft, 50},     // 5.0
    {reg::kLOut, 20},     // 2.0 %
    {reg::kHOut, 1000},   // 100.0 %
    {reg::kAld1, 1},
    {reg::kAlt1, 150},    // 1.50 s
    {reg::kAld2, 2},
    {reg::kAlt2, 250},    // 2.50 s
    {reg::kAld3, 3},
    {reg::kAlt3, 350},    // 3.50 s
    {reg::kRuCy, 1},
    {reg::kPvof, 5},      // 0.5
    {reg::kLPvr, -500},   // -50.0
    {reg::kHPvr, 4000},   // 400.0
};
// clang-format on

constexpr std::uint16_t kLowByteMask = 0x00FF;
constexpr std::uint16_t kDpOneDecimal = 1;
constexpr int kTenthsPerDegree = 10;
constexpr std::uint16_t kOutCool = 1;
constexpr std::uint16_t kAtOn = 1;
constexpr int kFullOutputTenths = 1000;  // 100.0 %

std::int16_t Signed(std::uint16_t value) {
  return static_cast<std::int16_t>(value);
}

std::uint16_t Unsigned(long value) {
  const long clamped = std::clamp<long>(value, std::numeric_limits<std::int16_t>::min(),
                                        std::numeric_limits<std::int16_t>::max());
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped));
}

}  // namespace

RegisterFile DefaultRegisters() {
  RegisterFile registers{};
  for (const StartValue& start : kStartValues) {
    registers[start.address] = static_cast<std::uint16_t>(start.value);
  }
  return registers;
}

ControllerModel::ControllerModel(const ModelConfig& modelConfig, Clock::time_point start)
    : config(modelConfig),
      registers(DefaultRegisters()),
      processValue(Signed(registers[reg::kPv])),
      lastStep(start),
      random(config.seed) {
  Refresh();
}

void ControllerModel::Advance(Clock::time_point now) {
  if (now <= lastStep)
    return;
  const std::chrono::duration<double> elapsed = now - lastStep;
  lastStep = now;
  // Exact solution of the first-order lag over the whole step, so one long
  // step lands where many short ones would.
  const double setValue = Signed(registers[reg::kSp]);
  const double decay = config.timeConstant.count() > 0.0
                           ? std::exp(-elapsed.count() / config.timeConstant.count())
                           : 0.0;
  processValue = setValue + (processValue - setValue) * decay;
  if (config.noiseAmplitude > 0) {
    std::uniform_int_distribution<int> spread(-config.noiseAmplitude, config.noiseAmplitude);
    noise = spread(random);
  }
  Refresh();
}

bool ControllerModel::Write(std::uint16_t address, std::uint16_t value) {
  if (address >= kRegisterCount)
    return false;
  switch (address) {
    case reg::kPv:
      // Forces the measured value, e.g. to trip an alarm; the lag pulls it
      // back toward SP from there.
      processValue = Signed(value);
      noise = 0;
      break;
    case reg::kOutl:
    case reg::kStatus:
      break;  // computed by the controller; the write is acknowledged only
    case reg::kCommand:
      ApplyCommand(value);
      break;
    default:
      if (address >= reg::kFirstUnused)
        break;  // unused, always reads 0
      if (address >= reg::kFirstLowByte && address <= reg::kLastLowByte) {
        value &= kLowByteMask;  // 8-bit settings keep the low byte only
      }
      registers[address] = value;
      break;
  }
  Refresh();
  return true;
}

std::uint16_t ControllerModel::Read(std::uint16_t address) const {
  return address < kRegisterCount ? registers[address] : 0;
}

void ControllerModel::SetErrorBits(std::uint16_t mask) {
  errorBits = mask & status::kErrorMask;
  Refresh();
}

void ControllerModel::SetManual(bool on) {
  manual = on;
  Refresh();
}

// RUN starts (or resumes) the program at the current segment; STOP halts it
// where it is; END halts it and goes back to the first segment. UP and DOWN
// step the segment within 0..kProgramSegments-1, running or not. Any other
// value is acknowledged and ignored.
void ControllerModel::ApplyCommand(std::uint16_t value) {
  switch (value) {
    case command::kRun:
      running = true;
      break;
    case command::kUp:
      segment = std::min(segment + 1, kProgramSegments - 1);
      break;
    case command::kDown:
      segment = std::max(segment - 1, 0);
      break;
    case command::kStop:
      running = false;
      break;
    case command::kEnd:
      running = false;
      segment = 0;
      break;
    default:
      break;
  }
}

void ControllerModel::Refresh() {
  const long pv = std::lround(processValue) + noise;
  registers[reg::kPv] = Unsigned(pv);
  const std::int16_t shownPv = Signed(registers[reg::kPv]);

  // Output level: proportional to the control error over the band P1
  // (degrees), held between L.OUT and H.OUT; P1 = 0 means on/off control.
  const long setValue = Signed(registers[reg::kSp]);
  const long plantValue = std::lround(processValue);
  const long error =
      registers[reg::kOut] == kOutCool ? plantValue - setValue : setValue - plantValue;
  const int scale = registers[reg::kDp] == kDpOneDecimal ? kTenthsPerDegree : 1;
  const long band = static_cast<long>(Signed(registers[reg::kP1])) * scale;
  const long lowOut = Signed(registers[reg::kLOut]);
  const long highOut = Signed(registers[reg::kHOut]);
  const long lowest = std::min(lowOut, highOut);
  const long highest = std::max(lowOut, highOut);
  const long output = band > 0 ? error * kFullOutputTenths / band : (error > 0 ? highest : lowest);
  registers[reg::kOutl] = Unsigned(std::clamp(output, lowest, highest));

  std::uint16_t word = errorBits;
  if (registers[reg::kAt] == kAtOn)
    word |= status::kAt;
  if (shownPv > Signed(registers[reg::kAl1]))
    word |= status::kAl1;
  if (shownPv > Signed(registers[reg::kAl2]))
    word |= status::kAl2;
  if (shownPv > Signed(registers[reg::kAl3]))
    word |= status::kAl3;
  if (manual)
    word |= status::kMan;
  if (running)
    word |= status::kPro;
  registers[reg::kStatus] = word;
  registers[reg::kCommand] = 0;
}

}  // namespace sim
