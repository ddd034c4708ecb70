// The line health the gateway publishes, retained, every kHealthInterval:
//
//   PREFIX/CONTROLLER/health          that controller's requests and answers
//   PREFIX/gateway/line/LINE/health   the whole line's, every controller on it
//
// each a JSON object: {"requests":1234,"answers":1230,"timeouts":3,
// "crc_errors":1,"rejected":0,"reconnects":0,"response_ms_p50":38,
// "response_ms_p99":61}. Requests and answers count reads and writes
// (echoes); rejected counts answers turned away for another cause than
// their CRC (short, another station, another header, noise, an echo of
// another value); the response times are those of the last minute (null
// while there are none). Home Assistant's discovery shows each field of a
// controller's as a diagnostic entity.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>

#include "bus/line_health.h"
#include "gateway/gateway_config.h"

namespace panel::gateway {

inline constexpr std::chrono::seconds kHealthInterval{10};

// The fields of a health payload, in order: the JSON key and its name for people.
struct HealthField {
  const char* key;
  const char* name;
};
inline constexpr std::array<HealthField, 8> kHealthFields{{
    {"requests", "Requests"},
    {"answers", "Answers"},
    {"timeouts", "Time-outs"},
    {"crc_errors", "CRC errors"},
    {"rejected", "Rejected answers"},
    {"reconnects", "Reconnects"},
    {"response_ms_p50", "Response time p50"},
    {"response_ms_p99", "Response time p99"},
}};

QByteArray HealthPayload(const bus::LineHealth& health, bus::HealthClock::time_point now);

// PREFIX/gateway/line/LINE/health
QString LineHealthTopic(const BrokerConfig& broker, const QString& line);

}  // namespace panel::gateway
