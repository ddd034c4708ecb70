/*
 * Turns a command message into one register write or a refusal, and either result into the JSON
 * reply. ReadCommandPayload takes the value and id out of the payload, PlanCommand checks them
 * against the controller's configuration and register image, and RefusalResult or OutcomeResult
 * builds the reply around the same item, value and id. No state is kept between calls and nothing
 * is sent from here: a PlannedWrite is only a register and a word.
 */
#include "gateway/commands.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gateway/log_line.h"
#include "session/line_texts.h"
#include "text_forms/text_forms.h"
#include "values/parameter_tables.h"

namespace panel::gateway {

namespace {

// A command's payload is a short text or a small JSON object.
constexpr qsizetype kCommandPayloadLimit = 1024;

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kIgnoredRetained:
      return QStringLiteral("ignored");
    case Refusal::kNotAllowed:
      return QStringLiteral("not allowed");
    case Refusal::kOutOfRange:
      return QStringLiteral("out of range");
    case Refusal::kBadValue:
      return QStringLiteral("bad value");
    case Refusal::kNotSent:
      return QStringLiteral("not sent");
  }
  return {};
}

QString NotSentText(link::NotSentReason reason) {
  switch (reason) {
    case link::NotSentReason::kPortClosed:
    case link::NotSentReason::kLineReset:
      return QStringLiteral("the line is down");
    case link::NotSentReason::kQueueFull:
      return QStringLiteral("too many writes are waiting for the line");
    case link::NotSentReason::kCommunicationOff:
      return QStringLiteral("communication is off");
    case link::NotSentReason::kStationInvalid:
      return QStringLiteral("no valid station");
    case link::NotSentReason::kExpired:
      return QStringLiteral("not on the line within %1 s (the line was busy): dropped, not kept "
                            "for later")
          .arg(std::chrono::duration_cast<std::chrono::seconds>(kCommandExpiry).count());
    case link::NotSentReason::kNone:
      break;
  }
  return {};
}

// How many decimals a number's text carries beyond its last nonzero digit
// counted: "25.50" 1, "0.05" 2, "2.5e1" 0, "120" 0. The text is one that
// ParseSetValue took: blanks, a sign, digits, ".", digits, an exponent.
int DecimalsOf(const std::string& text) {
  std::string digits;
  int point = -1;  // digits before the decimal point
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (point < 0) {
    point = static_cast<int>(digits.size());
  }
  // An exponent moves the point: "2.5e1" has the digits 25 with the point after 1, then after 2,
  // so no decimals remain; "5e-3" moves it from 1 to -2 and counts 3. The clamp keeps the sum from
  // overflowing.
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    const int exponent = std::atoi(text.c_str() + pos + 1);
    point += std::clamp(exponent, -1000, 1000);
  }
  // Zeros go only after the point is fixed, as its place counts from the front: "25.50" is 2550
  // with the point after 2, then 255, which gives 1. "120" becomes 12 with the point after 3, and
  // the negative difference is raised to 0.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
  }
  return std::max(0, static_cast<int>(digits.size()) - point);
}

// The value goes out as a string even when the payload held a JSON number. An empty id is left
// out, so an id of "" is answered like none.
QJsonObject ResultBase(const CommandPayload& command, const QString& item) {
  QJsonObject result{{QStringLiteral("item"), item}, {QStringLiteral("value"), command.value}};
  if (!command.id.isEmpty()) {
    result.insert(QStringLiteral("id"), command.id);
  }
  return result;
}

QByteArray Compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

std::optional<CommandPayload> ReadCommandPayload(const QByteArray& payload) {
  if (payload.size() > kCommandPayloadLimit) {
    return std::nullopt;
  }
  const QByteArray trimmed = payload.trimmed();
  // Only a leading brace selects JSON; a quoted string or an array is taken as plain text and left
  // for PlanCommand to judge.
  if (!trimmed.startsWith('{')) {
    const QString text = QString::fromUtf8(trimmed);
    // Bytes that are not valid UTF-8 decode to replacement characters, which encode to other
    // bytes, so the round trip shows them.
    if (text.toUtf8() != trimmed) {
      return std::nullopt;
    }
    return CommandPayload{text, {}};
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(trimmed, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  CommandPayload command;
  const QJsonValue value = object.value(QStringLiteral("value"));
  if (value.isString()) {
    command.value = value.toString();
  } else if (value.isDouble()) {
    // 15 significant digits bring a JSON 0.1 back as "0.1"; 17 would give "0.10000000000000001",
    // which DecimalsOf counts as 17 decimals.
    command.value = QString::number(value.toDouble(), 'g', 15);
  } else {
    return std::nullopt;
  }
  // A missing id is undefined and stays empty; null, a boolean, an array or an object rejects the
  // whole command. The number 42 comes back as the string "42".
  const QJsonValue id = object.value(QStringLiteral("id"));
  if (id.isString()) {
    command.id = id.toString();
  } else if (id.isDouble()) {
    command.id = QString::number(id.toDouble(), 'g', 15);
  } else if (!id.isUndefined()) {
    return std::nullopt;
  }
  return command;
}

// The first check that fails decides the refusal: commands on, item allowed, DP read, a number,
// its decimals, its range. The program item branches off before the allowlist and needs no DP.
std::variant<PlannedWrite, Refused> PlanCommand(const ControllerConfig& controller,
                                                const link::RegisterImage& image, bool dpKnown,
                                                const QString& item, const QString& value) {
  if (!controller.commands) {
    return Refused{Refusal::kNotAllowed, QStringLiteral("commands are off for this controller")};
  }
  if (item == kProgramItem) {
    for (const values::ProgramCommand& command : values::kProgramCommands) {
      // The match is exact in case and blanks. Plain text was trimmed by ReadCommandPayload, but a
      // JSON value of " RUN" was not and is refused.
      if (value == FromView(command.caption)) {
        return PlannedWrite{link::kProgramCommandRegister, command.value};
      }
    }
    return Refused{Refusal::kBadValue, QStringLiteral("a program command is RUN, UP, DOWN, STOP "
                                                      "or END")};
  }
  const auto reg = link::RegisterByMnemonic(item.toStdString());
  // SP needs no entry in the allowlist. An unknown mnemonic gives no register and gets the same
  // refusal as an unlisted one.
  const bool allowed = reg && (*reg == link::kSpRegister ||
                               std::find(controller.allowed.begin(), controller.allowed.end(),
                                         *reg) != controller.allowed.end());
  if (!allowed) {
    return Refused{Refusal::kNotAllowed,
                   QStringLiteral("%1 is not on this controller's allowlist").arg(item)};
  }
  const values::MenuItem* menuItem = values::ItemForRegister(*reg);
  const text_forms::ScaleKind scale = values::EntryScale(*reg, menuItem->presentation);
  // The DP sets how a shown value maps to the register word: 72.5 is 725 at one decimal and 7250
  // at two, so a wrong DP would write another value.
  if (scale == text_forms::ScaleKind::kDpScaled && !dpKnown) {
    return Refused{Refusal::kNotSent, QStringLiteral("the controller's DP is not read yet")};
  }
  const std::string text = value.trimmed().toStdString();
  const text_forms::ParseResult parsed = text_forms::ParseSetValue(text, scale, image.Dp());
  if (std::holds_alternative<text_forms::ParseFailure>(parsed)) {
    return Refused{Refusal::kBadValue, QStringLiteral("%1 is no number").arg(Quoted(value))};
  }
  // A value with more decimals than the item shows would be rounded on its
  // way to the register, and what was written would not be what was asked:
  // it is refused instead ("25.50" is taken at one decimal, "25.55" is not).
  const double factor = text_forms::ScaleFactor(scale, image.Dp());
  // A factor of 1, 10 or 100 gives 0, 1 or 2 decimals; rounding keeps a logarithm just under a
  // whole number from losing one.
  const int decimals = static_cast<int>(std::lround(std::log10(factor)));
  if (DecimalsOf(text) > decimals) {
    return Refused{Refusal::kBadValue,
                   decimals == 0
                       ? QStringLiteral("%1 takes whole numbers here: %2 would not be written "
                                        "as sent")
                             .arg(item, Quoted(value))
                       : QStringLiteral("%1 takes %2 decimal(s) here: %3 would not be written "
                                        "as sent")
                             .arg(item)
                             .arg(decimals)
                             .arg(Quoted(value))};
  }
  const std::uint16_t word = std::get<std::uint16_t>(parsed);
  // The panel clamps a typed value to its limits; a command beyond them is
  // refused instead, so what is written is what was asked. A register that
  // keeps only its low byte takes 0 to 255.
  const bool lowByte = link::kRegisterMap[*reg].width == link::Width::kLowByte;
  // Both limits serve only the refusal text; dividing by the factor turns register units into
  // shown ones.
  const double low = lowByte ? 0.0 : text_forms::kSetValueMin / factor;
  const double high = lowByte ? 255.0 : text_forms::kSetValueMax / factor;
  const auto signedWord = static_cast<std::int16_t>(word);
  // A word clamped to a limit looks like one given exactly at it, so the text is examined again.
  // For a low-byte register the word itself is tested: 300 is above 0xFF and -1 is below 0.
  if (text_forms::SetValueClamped(text, scale, image.Dp()) ||
      (lowByte && (signedWord < 0 || signedWord > 0xFF))) {
    return Refused{Refusal::kOutOfRange,
                   QStringLiteral("%1 takes %2 to %3").arg(item).arg(low).arg(high)};
  }
  return PlannedWrite{*reg, word};
}

QByteArray RefusalResult(const CommandPayload& command, const QString& item,
                         const Refused& refused) {
  QJsonObject result = ResultBase(command, item);
  result.insert(QStringLiteral("outcome"), RefusalText(refused.refusal));
  if (!refused.detail.isEmpty()) {
    result.insert(QStringLiteral("detail"), refused.detail);
  }
  return Compact(result);
}

QByteArray OutcomeResult(const CommandPayload& command, const QString& item,
                         const WriteOutcome& outcome) {
  QJsonObject result = ResultBase(command, item);
  switch (outcome.kind) {
    case WriteOutcome::Kind::kWritten:
      result.insert(QStringLiteral("outcome"), QStringLiteral("written"));
      break;
    case WriteOutcome::Kind::kRefused:
      result.insert(QStringLiteral("outcome"), QStringLiteral("refused"));
      result.insert(QStringLiteral("exception"), outcome.exceptionCode);
      result.insert(QStringLiteral("detail"),
                    session::LineTexts::ExceptionName(outcome.exceptionCode));
      break;
    case WriteOutcome::Kind::kNoEcho:
      result.insert(QStringLiteral("outcome"), QStringLiteral("no echo"));
      break;
    case WriteOutcome::Kind::kNotSent:
      result.insert(QStringLiteral("outcome"), QStringLiteral("not sent"));
      result.insert(QStringLiteral("detail"), NotSentText(outcome.reason));
      break;
    case WriteOutcome::Kind::kEchoDiffers:
      // The controller answered the write with another value (one it
      // adjusted, say): not written as asked.
      result.insert(QStringLiteral("outcome"), QStringLiteral("echo differs"));
      // The echo is the raw register word read as signed: 0xFFFF shows as -1, and 72.5 at one
      // decimal as 725.
      result.insert(QStringLiteral("detail"),
                    QStringLiteral("the controller echoed register %1 = %2")
                        .arg(outcome.echoedRegister)
                        .arg(static_cast<std::int16_t>(outcome.echoedValue)));
      break;
  }
  return Compact(result);
}

}  // namespace panel::gateway
