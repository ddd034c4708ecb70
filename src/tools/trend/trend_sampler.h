// What the trend and the recorder take from each decoded block: a fresh
// reading of every register of the block, scaled with the DP in force at
// that moment, and the status changes (lamps, error code) as marks. Values
// are only as fresh as their own block: a register becomes fresh when its
// block is decoded, and after a silence longer than the join limit every
// reading counts as unknown until its block comes again.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/register_map.h"
#include "link/status_word.h"
#include "session/panel_session.h"

namespace panel::tools {

// The last value of a register the panel decoded, as the operator reads it.
struct RegisterReading {
  bool known = false;  // false until its block is decoded (and DP known, if it needs DP)
  int raw = 0;         // the register as a plain number
  std::uint8_t dp = 0;
  double value = 0.0;
  int decimals = 0;
  session::LineTime at;
};

// A change of the status word as the panel saw it.
struct StatusMark {
  enum class Kind : std::uint8_t { kLamp, kError };
  session::LineTime at;
  Kind kind = Kind::kLamp;
  std::uint8_t lamp = 0;  // index into link::kStatusLamps
  bool lit = false;       // kLamp: lit now
  std::string error;      // kError: the error code now shown, empty when cleared
};

// The mark's text on the time axis: "AL1 亮", "AL1 灭", "错误 RAMF", "错误消除".
QString MarkText(const StatusMark& mark);

class TrendSampler {
  Q_DECLARE_TR_FUNCTIONS(TrendSampler)

 public:
  // Takes a freshly decoded block from the image; returns the registers
  // that now hold a fresh value.
  std::vector<std::uint8_t> Take(std::uint8_t block, const link::RegisterImage& image,
                                 const session::LineTime& at);

  const RegisterReading& Latest(std::uint8_t reg) const { return latest[reg]; }
  // The DP was decoded since the line last fell silent.
  bool DpKnown() const { return dpKnown; }
  // The status changes since the last call, in order.
  std::vector<StatusMark> TakeMarks();

 private:
  void CompareStatus(std::uint16_t status, const session::LineTime& at);

  std::array<RegisterReading, link::kImageRegisterCount> latest{};
  std::optional<std::chrono::steady_clock::time_point> lastAnswer;
  bool dpKnown = false;
  // The status word marks are compared with; kept across silences, so a
  // change during one shows when the line comes back.
  std::optional<std::uint16_t> markedStatus;
  std::vector<StatusMark> marks;
};

}  // namespace panel::tools
