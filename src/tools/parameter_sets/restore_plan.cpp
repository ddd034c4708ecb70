/*
 * Sets a file's words beside the controller's, one row per register, works out which registers a
 * restore writes and in what order, and settles each row's state after the read-back. Compare
 * fills the rows, RestoreOrder picks from them by state, and AfterReadBack maps one state to the
 * next. Rows are indexed by register number, which the ordering of the limits relies on. Nothing
 * is kept between calls.
 */
#include "tools/parameter_sets/restore_plan.h"

#include <QStringList>
#include <algorithm>

namespace panel::tools {

namespace {

// The range limits come in low/high pairs, and a controller keeps each low
// below its high: a low written above the present high, or a high below
// the present low, may be refused.
struct LimitPair {
  std::uint8_t low;
  std::uint8_t high;
};

constexpr LimitPair kLimitPairs[] = {
    {link::RegisterByMnemonic("L.LIN").value(), link::RegisterByMnemonic("H.LIN").value()},
    {link::RegisterByMnemonic("L.PVR").value(), link::RegisterByMnemonic("H.PVR").value()}};

// Limits can lie below zero: 0xFFF6 counts as -10 here, where the raw word would compare as 65526.
std::int16_t Signed(std::uint16_t word) {
  return static_cast<std::int16_t>(word);
}

// Low before high suits a range that moves down or grows; a range that
// moves up past the present high needs its high first.
void OrderLimitPairs(const Comparison& comparison, std::vector<std::uint8_t>& order) {
  for (const LimitPair pair : kLimitPairs) {
    const auto low = std::find(order.begin(), order.end(), pair.low);
    const auto high = std::find(order.begin(), order.end(), pair.high);
    // With only one limit of the pair to write there is no order to choose, and a high already
    // ahead of its low stays there.
    if (low == order.end() || high == order.end() || high < low) {
      continue;
    }
    // With 0 to 100 in the controller and 200 to 300 in the file, 200 lies above 100, so the high
    // goes first. For -50 to 50 the low stays first.
    if (Signed(comparison.rows[pair.low].fileWord) >
        Signed(comparison.rows[pair.high].controllerWord)) {
      std::iter_swap(low, high);
    }
  }
}

}  // namespace

values::Restore RestoreRound(std::uint8_t reg) {
  const values::MenuItem* item = values::ItemForRegister(reg);
  return item == nullptr ? values::Restore::kNever : item->restore;
}

Comparison Compare(const ParameterSet& file, const RegisterWords& controller) {
  Comparison comparison;
  comparison.fileDp = file.Dp();
  comparison.controllerDp = static_cast<std::uint8_t>(controller[link::kDpRegister] & 0xFFU);
  for (std::size_t reg = 0; reg < comparison.rows.size(); ++reg) {
    ItemRow& row = comparison.rows[reg];
    row.reg = static_cast<std::uint8_t>(reg);
    row.fileWord = file.words[reg];
    row.controllerWord = controller[reg];
    // Checked before the words are compared, so a reading that happens to differ never becomes
    // kDiffers and never reaches RestoreOrder.
    if (!Restorable(row.reg)) {
      row.state = ItemState::kNotRestored;
    } else {
      row.state = row.fileWord == row.controllerWord ? ItemState::kSame : ItemState::kDiffers;
    }
  }
  return comparison;
}

std::vector<std::uint8_t> RestoreOrder(const Comparison& comparison) {
  std::vector<std::uint8_t> order;
  for (const ItemRow& row : comparison.rows) {
    if (row.state == ItemState::kDiffers) {
      order.push_back(row.reg);
    }
  }
  // The rounds are written in the order of their enum values. The rows were gathered by register,
  // and a stable sort keeps that order within a round.
  std::stable_sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) {
    return RestoreRound(a) < RestoreRound(b);
  });
  OrderLimitPairs(comparison, order);
  return order;
}

ItemState AfterReadBack(ItemState before, std::uint16_t fileWord, std::uint16_t readBack) {
  switch (before) {
    case ItemState::kNotRestored:
    case ItemState::kStoppedAt:
    case ItemState::kNotWritten:
      return before;
    case ItemState::kDiffers:
      // Never reached by the restore.
      return ItemState::kNotWritten;
    case ItemState::kSentNoEcho:
    case ItemState::kSentNoEchoHolds:
    case ItemState::kSentNoEchoDiffers:
      return readBack == fileWord ? ItemState::kSentNoEchoHolds : ItemState::kSentNoEchoDiffers;
    // An item that already matched is judged again too, so one that changed during the restore
    // ends as kDifferent.
    case ItemState::kSame:
    case ItemState::kWritten:
    case ItemState::kVerified:
    case ItemState::kDifferent:
      break;
  }
  return readBack == fileWord ? ItemState::kVerified : ItemState::kDifferent;
}

QString ItemName(std::uint8_t reg) {
  if (reg >= link::kRegisterMap.size()) {
    return QStringLiteral("#%1").arg(reg);
  }
  const std::string_view name = link::kRegisterMap[reg].mnemonic;
  // A string_view need not end in a zero byte, so the length goes along.
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList ItemsIn(const Comparison& comparison, ItemState state) {
  QStringList names;
  for (const ItemRow& row : comparison.rows) {
    if (row.state == state) {
      names << ItemName(row.reg);
    }
  }
  return names;
}

}  // namespace panel::tools
