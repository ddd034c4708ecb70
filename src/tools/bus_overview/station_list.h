// The stations of the bus overview as the operator types them: a list of
// stations and ranges, "1-8,12". Read strictly: a list that is not exactly
// stations from 1 to 247 and ranges of them, separated by commas, is
// refused with what is wrong and where, and nothing is polled from it.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace panel::tools {

// The most stations the overview polls: one RS-485 segment carries 32 unit
// loads. Each one listed slows every other station's values (one block per
// station per second's turn), so more would leave each row minutes old.
inline constexpr std::size_t kOverviewStationLimit = 32;

enum class StationListFault : std::uint8_t {
  kNone,
  kEmpty,          // nothing typed
  kEmptyItem,      // two commas in a row, or one at either end
  kNotAStation,    // an item that is neither a number nor a range of two
  kOutOfRange,     // a number outside 1 to 247
  kReversedRange,  // a range whose start is above its end
  kTooMany,        // more than kOverviewStationLimit stations
};

struct StationList {
  // Ascending, each once (a station listed twice is taken once).
  std::vector<std::uint8_t> stations;
  StationListFault fault = StationListFault::kNone;
  // The item at fault as typed (none for kEmpty and kEmptyItem).
  QString item;
  // kTooMany: how many stations the list names.
  std::size_t count = 0;

  bool Ok() const { return fault == StationListFault::kNone; }
};

// Reads "1-8,12": numbers and ranges "A-B" (A up to B) separated by commas
// (an ASCII comma or a full-width "，"), with spaces allowed around each
// item and around the dash.
StationList ParseStationList(const QString& text);

// The stations as the shortest such list: runs of three or more as ranges,
// "1-8,12"; ascending, each once.
QString StationListText(std::vector<std::uint8_t> stations);

// What is wrong with a refused list, in the window's language; empty for a
// list that was taken.
QString StationListFaultText(const StationList& list);

}  // namespace panel::tools
