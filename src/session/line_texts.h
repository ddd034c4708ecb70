// What the link did, in words for the operator: one line for each line
// event (the monitor's "what it is" column) and the outcome of each write
// (the status line under the panel). Texts are in Chinese and translatable.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstdint>

#include "link/link_events.h"
#include "session/line_record.h"

namespace panel::session {

class LineTexts {
  Q_DECLARE_TR_FUNCTIONS(LineTexts)

 public:
  // The name of a Modbus exception code ("非法数据地址" for 02).
  static QString ExceptionName(std::uint8_t code);
  // What a written register is: its mnemonic, or the program command a
  // value of the command register stands for.
  static QString WrittenItem(std::uint8_t reg, std::uint16_t value);
  // What is wrong with a chunk the answer check refused (`length`: its
  // bytes); empty for one that passed.
  static QString CheckText(const link::AnswerCheck& check, qsizetype length);
  // A written value as the panel shows that register, at the given DP.
  static QString WrittenValue(std::uint8_t reg, std::uint16_t value, std::uint8_t dp);
  // One line for the monitor: what the link made of it, after what the
  // MBAP header of a Modbus TCP frame says.
  static QString Describe(const LineRecord& record);
  // The outcome of a write for the status line, when the event ends one
  // (written, refused, no answer, not sent); empty otherwise.
  static QString WriteOutcome(const link::LinkEvent& event, std::uint8_t dp);

 private:
  static QString DescribeEvent(const LineRecord& record);
};

}  // namespace panel::session
