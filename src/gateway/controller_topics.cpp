/*
 * Works out which topic payloads follow from a freshly decoded block. TopicsAfterBlock keeps no
 * state: the caller passes the image and the mask of blocks seen, and the mask decides whether PV,
 * SP and the full parameter list can go out yet.
 */
#include "gateway/controller_topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "link/status_word.h"
#include "text_forms/text_forms.h"
#include "values/register_text.h"

namespace panel::gateway {

namespace {

QByteArray Shown(const link::RegisterImage& image, std::uint8_t reg) {
  return QByteArray::fromStdString(values::WordText(reg, image.registers[reg], image.Dp()));
}

QByteArray Leaf(std::string_view mnemonic) {
  return QByteArray(mnemonic.data(), static_cast<qsizetype>(mnemonic.size())).toLower();
}

QByteArray ParamsJson(const link::RegisterImage& image) {
  QJsonArray params;
  for (std::size_t reg = 0; reg < link::kImageRegisterCount; ++reg) {
    const auto r = static_cast<std::uint8_t>(reg);
    const std::string_view item = link::kRegisterMap[reg].mnemonic;
    params.append(QJsonObject{
        {QStringLiteral("item"),
         QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()))},
        {QStringLiteral("register"), static_cast<int>(reg)},
        {QStringLiteral("word"), static_cast<int>(image.registers[reg])},
        {QStringLiteral("shown"),
         QString::fromStdString(values::WordText(r, image.registers[reg], image.Dp()))},
    });
  }
  return QJsonDocument(params).toJson(QJsonDocument::Compact);
}

}  // namespace

QByteArray StatusWordText(std::uint16_t status) {
  // Only the digits are put in upper case, so the prefix keeps its small x: 0x2A gives "0x002A".
  return QByteArray("0x") + QByteArray::number(status, 16).toUpper().rightJustified(4, '0');
}

std::vector<TopicValue> TopicsAfterBlock(const link::RegisterImage& image, std::uint8_t block,
                                         BlocksSeen seen) {
  std::vector<TopicValue> topics;
  const auto add = [&topics](QByteArray leaf, QByteArray payload) {
    topics.push_back({QString::fromLatin1(leaf), std::move(payload)});
  };
  // The mask already includes the block just decoded, so the DP's own block makes this true at
  // once.
  const bool dpKnown = (seen & (1U << link::kRegisterMap[link::kDpRegister].block)) != 0;
  const std::uint8_t outl = link::RegisterByMnemonic("OUTL").value();
  // PV and SP come with block 0 and are scaled by the DP of block 1.
  if (dpKnown && (block == link::kRegisterMap[link::kPvRegister].block ||
                  block == link::kRegisterMap[link::kDpRegister].block)) {
    // Either block sends both values, because a new DP changes the text of an unchanged word: 725
    // goes from "72.5" to "7.25".
    add(Leaf("PV"), Shown(image, link::kPvRegister));
    add(Leaf("SP"), Shown(image, link::kSpRegister));
  }
  if (block == link::kRegisterMap[outl].block) {
    add(Leaf("OUTL"), Shown(image, outl));
  }
  if (block == link::kRegisterMap[link::kStatusRegister].block) {
    const std::uint16_t status = image.registers[link::kStatusRegister];
    const std::string_view error = link::ErrorCodeText(status);
    // Added even when empty, so that the end of an error is reported too.
    add("error", QByteArray(error.data(), static_cast<qsizetype>(error.size())));
    add("status", StatusWordText(status));
    for (const link::StatusLamp& lamp : link::kStatusLamps) {
      // The caption keeps its case, unlike the leaves made by Leaf; discovery.cpp names the same
      // "lamp/AL1" topics.
      add("lamp/" + QByteArray(lamp.caption.data(), static_cast<qsizetype>(lamp.caption.size())),
          link::LampLit(lamp, status) ? "ON" : "OFF");
    }
  }
  // Once the mask is full, every further block sends the whole list again, not just its own
  // registers.
  if (seen == kAllBlocksSeen) {
    add("params", ParamsJson(image));
  }
  return topics;
}

}  // namespace panel::gateway
