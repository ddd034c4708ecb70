/*
 * Turns a set of link counters into the compact JSON text of a health message, and builds the
 * topic for a whole line's. The counters are read as they stand, while the response times are
 * those recent at the caller's `now`.
 */
#include "gateway/health_topics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace panel::gateway {

QByteArray HealthPayload(const bus::LineHealth& health, bus::HealthClock::time_point now) {
  const bus::HealthCounters& c = health.Counters();
  const bus::ResponseTimes recent = health.RecentResponses(now);
  // A percentile without a value becomes JSON null, so the key stays and "no answers lately" can't
  // be taken for 0 ms.
  const auto ms = [](const std::optional<std::int64_t>& value) {
    return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
  };
  // QJsonObject sorts its keys, so the text begins with "answers", whatever the order here.
  const QJsonObject object{
      {QStringLiteral("requests"), static_cast<qint64>(c.requests + c.writes)},
      {QStringLiteral("answers"), static_cast<qint64>(c.goodAnswers + c.echoes)},
      {QStringLiteral("timeouts"), static_cast<qint64>(c.Timeouts())},
      {QStringLiteral("crc_errors"), static_cast<qint64>(c.failedCrc)},
      {QStringLiteral("rejected"), static_cast<qint64>(c.OtherRejected())},
      {QStringLiteral("reconnects"), static_cast<qint64>(c.reconnects)},
      {QStringLiteral("response_ms_p50"), ms(recent.PercentileMs(0.5))},
      {QStringLiteral("response_ms_p99"), ms(recent.PercentileMs(0.99))},
  };
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString LineHealthTopic(const BrokerConfig& broker, const QString& line) {
  return QStringLiteral("%1/gateway/line/%2/health").arg(broker.topicPrefix, line);
}

}  // namespace panel::gateway
