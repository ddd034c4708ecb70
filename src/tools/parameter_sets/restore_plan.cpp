#include "tools/parameter_sets/restore_plan.h"

#include <QStringList>
#include <algorithm>

namespace panel::tools {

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
  std::stable_sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) {
    return RestoreRound(a) < RestoreRound(b);
  });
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
