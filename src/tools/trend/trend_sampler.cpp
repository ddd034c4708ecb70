/*
 * Turns decoded blocks into readings and status marks. Take first drops what a silence made stale,
 * then refreshes the readings of the block's registers, and for the status block compares the word
 * with the previous one. Marks pile up in order until TakeMarks collects them.
 */
#include "tools/trend/trend_sampler.h"

#include <utility>

#include "tools/trend/trend_series.h"

namespace panel::tools {

QString MarkText(const StatusMark& mark) {
  if (mark.kind == StatusMark::Kind::kError) {
    return mark.error.empty() ? TrendSampler::tr("错误消除")
                              : TrendSampler::tr("错误 %1").arg(QString::fromStdString(mark.error));
  }
  const QString caption =
      QString::fromUtf8(link::kStatusLamps[mark.lamp].caption.data(),
                        static_cast<qsizetype>(link::kStatusLamps[mark.lamp].caption.size()));
  return mark.lit ? TrendSampler::tr("%1 亮").arg(caption) : TrendSampler::tr("%1 灭").arg(caption);
}

std::vector<std::uint8_t> TrendSampler::Take(std::uint8_t block, const link::RegisterImage& image,
                                             const session::LineTime& at) {
  if (lastAnswer && !JoinsPrevious(*lastAnswer, at.steady)) {
    // The line was silent: what was read before may be out of date.
    latest = {};
    dpKnown = false;
  }
  lastAnswer = at.steady;
  // Set before the loop, so DP-scaled registers in DP's own block are accepted in this same pass.
  if (block == link::kRegisterMap[link::kDpRegister].block) {
    dpKnown = true;
  }
  std::vector<std::uint8_t> fresh;
  for (std::size_t reg = 0; reg < link::kRegisterMap.size(); ++reg) {
    const link::RegisterInfo& info = link::kRegisterMap[reg];
    if (info.block != block) {
      continue;
    }
    RegisterReading& reading = latest[reg];
    if (info.scale == text_forms::ScaleKind::kDpScaled && !dpKnown) {
      reading = {};  // its scale is not known yet
      continue;
    }
    const std::uint8_t dp = image.Dp();
    const int raw = image.Value(reg);
    // Value and decimals are fixed with the DP of this moment; a later DP change reaches them when
    // their own block is decoded again.
    reading = {true, raw, dp, DisplayValue(raw, info.scale, dp), DisplayDecimals(info.scale, dp),
               at};
    fresh.push_back(static_cast<std::uint8_t>(reg));
  }
  if (block == link::kRegisterMap[link::kStatusRegister].block) {
    CompareStatus(image.registers[link::kStatusRegister], at);
  }
  return fresh;
}

void TrendSampler::CompareStatus(std::uint16_t status, const session::LineTime& at) {
  const std::optional<std::uint16_t> before = std::exchange(markedStatus, status);
  // The first word seen only sets the baseline and gives no marks.
  if (!before || *before == status) {
    return;
  }
  for (std::size_t lamp = 0; lamp < link::kStatusLamps.size(); ++lamp) {
    const bool lit = link::LampLit(link::kStatusLamps[lamp], status);
    if (lit != link::LampLit(link::kStatusLamps[lamp], *before)) {
      marks.push_back({at, StatusMark::Kind::kLamp, static_cast<std::uint8_t>(lamp), lit, {}});
    }
  }
  const std::string_view error = link::ErrorCodeText(status);
  // The texts are compared, not the words, so a status change that leaves the error text alone
  // adds no error mark.
  if (error != link::ErrorCodeText(*before)) {
    marks.push_back({at, StatusMark::Kind::kError, 0, false, std::string(error)});
  }
}

std::vector<StatusMark> TrendSampler::TakeMarks() {
  // Leaves the list empty, so each mark is handed out once.
  return std::exchange(marks, {});
}

}  // namespace panel::tools
