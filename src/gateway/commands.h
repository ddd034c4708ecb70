// Commands to a controller through the broker, off unless its configuration
// turns them on. A command is a message on
//
//   PREFIX/CONTROLLER/set/SP        the set value, as shown ("120.5")
//   PREFIX/CONTROLLER/set/program   RUN, UP, DOWN, STOP or END
//   PREFIX/CONTROLLER/set/ITEM      an allowed parameter (AL1, HYS1, ...)
//
// whose payload is the value as text, or a JSON object {"value": ..., "id": ...}.
// Its outcome is published on PREFIX/CONTROLLER/result (not retained) with
// the request's MQTT 5 correlation data and its "id", if it had them:
//
//   {"id":"42","item":"SP","value":"120.5","outcome":"written"}
//
// outcome: written, refused (with "exception" and its name in "detail"),
// no echo, not sent (the line down, or busy beyond kCommandExpiry), not
// allowed (commands off, or an item not allowed), out of range, bad value
// (no number, or more decimals than the item has: a value is never rounded
// on its way), or ignored (a retained command: never acted on).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "gateway/gateway_config.h"
#include "gateway/line_poller.h"
#include "link/register_map.h"

namespace panel::gateway {

// A command message as it came.
struct CommandMessage {
  QString item;  // the level after set/
  QByteArray payload;
  bool retained = false;
  QByteArray correlation;  // MQTT 5 correlation data; empty for none
};

// The value and id a payload carries: plain text, or a JSON object.
struct CommandPayload {
  QString value;
  QString id;
};
std::optional<CommandPayload> ReadCommandPayload(const QByteArray& payload);

struct PlannedWrite {
  std::uint8_t reg;
  std::uint16_t value;
};

enum class Refusal : std::uint8_t {
  kIgnoredRetained,  // a retained message: never acted on
  kNotAllowed,       // commands off, or an item not on the allowlist
  kOutOfRange,       // beyond what the item takes
  kBadValue,         // no number, no program command, unreadable payload
  kNotSent,          // the DP is not read yet, or the line's queue is full
};

struct Refused {
  Refusal refusal;
  QString detail;
};

// What a command asks the controller to write, or why it is refused.
// `dpKnown`: block 1 has been read, so the image's DP is the controller's.
std::variant<PlannedWrite, Refused> PlanCommand(const ControllerConfig& controller,
                                                const link::RegisterImage& image, bool dpKnown,
                                                const QString& item, const QString& value);

// The result message's payload. `item` and `value` as the command gave them.
QByteArray RefusalResult(const CommandPayload& command, const QString& item,
                         const Refused& refused);
QByteArray OutcomeResult(const CommandPayload& command, const QString& item,
                         const WriteOutcome& outcome);

// The command topic level of the program commands.
inline constexpr QLatin1StringView kProgramItem{"program"};

}  // namespace panel::gateway
