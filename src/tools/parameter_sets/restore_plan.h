// A parameter set beside the controller: item by item, what the file holds,
// what the controller holds, which items a restore writes and in which
// order, and what each item came to once the restore is read back.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "tools/parameter_sets/parameter_file.h"
#include "values/parameter_tables.h"

namespace panel::tools {

// Where an item stands. A compare gives the first three; a restore moves
// the items it writes on, and the read-back after it gives each item its
// last word.
enum class ItemState : std::uint8_t {
  kNotRestored,  // a reading or an action: shown, never compared or written
  kSame,         // the controller holds the file's word
  kDiffers,      // the controller holds another word: a restore writes it
  kWritten,      // written and echoed, not read back yet
  kStoppedAt,    // the write the restore stopped at: refused, or not sent
  // The write the restore stopped at went out but got no echo: whether the
  // controller took it is unknown until the read-back says...
  kSentNoEcho,
  kSentNoEchoHolds,    // ...that it holds the file's word
  kSentNoEchoDiffers,  // ...that it does not
  kNotWritten,   // differed, but the restore stopped or was cancelled before it
  kVerified,     // read back after the restore: the file's word
  kDifferent,    // read back after the restore: not the file's word
};

struct ItemRow {
  std::uint8_t reg = 0;
  std::uint16_t fileWord = 0;
  std::uint16_t controllerWord = 0;
  ItemState state = ItemState::kNotRestored;
};

struct Comparison {
  std::array<ItemRow, link::kImageRegisterCount> rows{};
  std::uint8_t fileDp = 0;
  std::uint8_t controllerDp = 0;
};

// The round a parameter set restores a register in; kNever for a register
// no item shows (PV, the status word) and for readings and actions.
values::Restore RestoreRound(std::uint8_t reg);
inline bool Restorable(std::uint8_t reg) {
  return RestoreRound(reg) != values::Restore::kNever;
}

// The file's words beside the controller's.
Comparison Compare(const ParameterSet& file, const RegisterWords& controller);

// The registers a restore writes, in the order it writes them: the items
// that differ, by round (input type, DP, range limits, the rest), in
// register order within a round, except that a high limit goes before its
// low when the file's low lies above the controller's present high.
std::vector<std::uint8_t> RestoreOrder(const Comparison& comparison);

// An item's state once the controller has been read back after a restore.
ItemState AfterReadBack(ItemState before, std::uint16_t fileWord, std::uint16_t readBack);

// The items in a state, by mnemonic, in register order.
QStringList ItemsIn(const Comparison& comparison, ItemState state);
QString ItemName(std::uint8_t reg);

}  // namespace panel::tools
