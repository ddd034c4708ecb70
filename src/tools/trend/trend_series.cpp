/*
 * Turns a register's raw reading into the number, decimal count and text the operator sees, and
 * builds the series that keeps such readings. DisplayDecimals settles the precision and
 * DecimalText follows it. TrendSeries::Add marks each stored sample as joined or not to the one
 * before it.
 */
#include "tools/trend/trend_series.h"

#include <cstdlib>

namespace panel::tools {

namespace {

// The divisor of each number of decimals: 0, 1, 2.
constexpr int kDivisors[] = {1, 10, 100};

}  // namespace

double DisplayValue(int raw, text_forms::ScaleKind scale, std::uint8_t dp) {
  // The cast reads the low 16 bits as signed, so a raw 65535 becomes -1 before scaling.
  return text_forms::ScaleRegister(static_cast<std::int16_t>(raw), scale, dp);
}

int DisplayDecimals(text_forms::ScaleKind scale, std::uint8_t dp) {
  switch (scale) {
    case text_forms::ScaleKind::kDpScaled:
      return dp == 1 ? 1 : 0;
    case text_forms::ScaleKind::kTenths:
      return 1;
    case text_forms::ScaleKind::kHundredths:
      return 2;
    case text_forms::ScaleKind::kNone:
    case text_forms::ScaleKind::kUnscaled:
      break;
  }
  return 0;
}

std::string DecimalText(int raw, text_forms::ScaleKind scale, std::uint8_t dp) {
  const int decimals = DisplayDecimals(scale, dp);
  const int divisor = kDivisors[decimals];
  const int magnitude = std::abs(raw);
  // The sign is set apart because whole-number division would lose it: -5 in tenths gives 0 and 5,
  // shown as "-0.5".
  std::string text = raw < 0 ? "-" : "";
  text += std::to_string(magnitude / divisor);
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % divisor);
    // Leading zeros lost by to_string are put back: 105 in hundredths gives 1 and "5", padded to
    // "05" for "1.05".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += '.' + fraction;
  }
  return text;
}

TrendSeries::TrendSeries(std::uint8_t reg, std::size_t capacity) : reg(reg), samples(capacity) {}

const TrendSample& TrendSeries::Add(const session::LineTime& at, double value, int decimals) {
  // Worked out before Push, while Back() is still the previous sample.
  const bool joined = !samples.Empty() && JoinsPrevious(samples.Back().steady, at.steady);
  samples.Push({at.steady, at.wallMs, value, static_cast<std::uint8_t>(decimals), joined});
  return samples.Back();
}

std::vector<std::uint8_t> NumericRegisters() {
  std::vector<std::uint8_t> registers;
  for (std::size_t reg = 0; reg < link::kRegisterMap.size(); ++reg) {
    if (link::kRegisterMap[reg].scale != text_forms::ScaleKind::kNone) {
      registers.push_back(static_cast<std::uint8_t>(reg));
    }
  }
  return registers;
}

std::uint8_t RegisterByMnemonic(std::string_view mnemonic) {
  return link::RegisterByMnemonic(mnemonic).value_or(
      static_cast<std::uint8_t>(link::kImageRegisterCount));
}

}  // namespace panel::tools
