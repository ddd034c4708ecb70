// What a controller's own topics say, from its register image as each poll
// block is decoded. The topics, under PREFIX/CONTROLLER/:
//
//   pv, sp       the process and set value as the panel shows them ("72.5"),
//                once the DP (block 1) has been read
//   outl         the output level in percent ("91.0")
//   error        the error code the panel shows in place of the PV ("AdcF"),
//                empty when none
//   status       the status word ("0x1000")
//   lamp/AT ... lamp/PRO   each status lamp, "ON" or "OFF"
//   params       all registers of the map as JSON, once every block has
//                been read: [{"item":"PV","register":0,"word":725,"shown":"72.5"}, ...]
//   availability "online" while the controller answers, else "offline"
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "link/register_map.h"

namespace panel::gateway {

struct TopicValue {
  QString leaf;  // below PREFIX/CONTROLLER/
  QByteArray payload;
};

// The blocks decoded so far, one bit each.
using BlocksSeen = unsigned;
inline constexpr BlocksSeen kAllBlocksSeen = (1U << link::kPollBlocks.size()) - 1U;

// The topics that block `block`, just decoded into `image`, sets; `seen`
// includes it.
std::vector<TopicValue> TopicsAfterBlock(const link::RegisterImage& image, std::uint8_t block,
                                         BlocksSeen seen);

// The status word's text: "0x1000".
QByteArray StatusWordText(std::uint16_t status);

}  // namespace panel::gateway
