// What the panel may hold: each register only a word that a good answer to
// a request for that register's own block carried at that place, or the
// zero it started with. Read from the simulator's frame log, where each
// answer follows the request it answers.
#pragma once

#include <QString>
#include <array>
#include <set>
#include <vector>

#include "link/modbus_crc.h"
#include "link/register_map.h"
#include "sim_process.h"

namespace panel::testing {

using Registers = std::array<std::uint16_t, link::kImageRegisterCount>;

// Empty when every snapshot holds only such words; else what was wrong.
inline QString FirstWordFromAnotherBlock(SimProcess& sim, const std::vector<Registers>& snapshots) {
  constexpr qsizetype kAnswerLength = 45;
  std::array<std::set<std::uint16_t>, link::kImageRegisterCount> sent;
  int askedStart = -1;
  for (const QString& line : sim.AllFrames()) {
    const QByteArray bytes = QByteArray::fromHex(line.mid(3).toLatin1());
    if (line.startsWith(QStringLiteral("rx"))) {
      askedStart = bytes.size() == 8 && bytes[1] == 0x03 ? static_cast<std::uint8_t>(bytes[3]) : -1;
      continue;
    }
    if (bytes.size() != kAnswerLength || bytes[1] != 0x03 || askedStart < 0) {
      continue;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const std::uint16_t crc = link::ModbusCrc16(data, kAnswerLength - 2);
    if (data[43] != (crc & 0xFF) || data[44] != (crc >> 8)) {
      continue;  // a spoilt answer must never be decoded
    }
    for (std::size_t j = 0; j < 20; ++j) {
      const std::size_t reg = static_cast<std::size_t>(askedStart) + j;
      if (reg < sent.size()) {
        sent[reg].insert(static_cast<std::uint16_t>(data[3 + 2 * j] << 8 | data[4 + 2 * j]));
      }
    }
  }
  for (const Registers& image : snapshots) {
    for (std::size_t reg = 0; reg < image.size(); ++reg) {
      const std::uint16_t value = image[reg];
      if (value == 0) {
        continue;
      }
      const bool lowByte = link::kRegisterMap[reg].width == link::Width::kLowByte;
      const auto& candidates = sent[reg];
      const bool found = std::any_of(candidates.begin(), candidates.end(), [&](std::uint16_t word) {
        return lowByte ? (word & 0xFF) == value : word == value;
      });
      if (!found) {
        return QStringLiteral("register %1 held %2, which no answer to its block carried")
            .arg(reg)
            .arg(value);
      }
    }
  }
  return {};
}

}  // namespace panel::testing
