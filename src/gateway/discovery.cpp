/*
 * Builds the Home Assistant discovery messages for one controller, from the configuration and what
 * the controller has reported so far. DiscoveryMessages appends entities in stages and returns
 * early where commands are off or the DP is unknown, so it has to be called again when the facts
 * change. Topics and unique ids depend only on the configuration and the entity, so a later call
 * replaces earlier configs rather than adding duplicates.
 */
#include "gateway/discovery.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "gateway/health_topics.h"
#include "text_forms/text_forms.h"

namespace panel::gateway {

namespace {

constexpr std::uint8_t kUnitCelsius = 0;
constexpr std::uint8_t kUnitFahrenheit = 1;

// Every entity of a controller carries the same identifier, which is how Home Assistant groups
// them under one device.
QJsonObject Device(const BrokerConfig& broker, const ControllerConfig& controller) {
  return {
      {QStringLiteral("identifiers"),
       QJsonArray{QStringLiteral("%1_%2").arg(broker.clientId, controller.name)}},
      {QStringLiteral("name"), controller.name},
      {QStringLiteral("manufacturer"), QStringLiteral("RQ")},
      {QStringLiteral("model"),
       QStringLiteral("temperature controller, station %1").arg(controller.station)},
      {QStringLiteral("sw_version"), QCoreApplication::applicationVersion()},
  };
}

// No payloads are named because "online" and "offline" are Home Assistant's defaults. Together
// with the mode "all" set in DiscoveryMessages, both topics must say "online".
QJsonArray Availability(const BrokerConfig& broker, const ControllerConfig& controller) {
  return {
      QJsonObject{{QStringLiteral("topic"), GatewayAvailabilityTopic(broker)}},
      QJsonObject{{QStringLiteral("topic"),
                   ControllerTopic(broker, controller.name, QStringLiteral("availability"))}},
  };
}

// A unit not read yet compares unequal to both constants, so it gives no unit, just like a
// controller set to none.
std::optional<QString> TemperatureUnit(const DiscoveryFacts& facts) {
  if (facts.unit == kUnitCelsius) {
    return QStringLiteral("°C");
  }
  if (facts.unit == kUnitFahrenheit) {
    return QStringLiteral("°F");
  }
  return std::nullopt;
}

}  // namespace

QString GatewayAvailabilityTopic(const BrokerConfig& broker) {
  return broker.topicPrefix + QStringLiteral("/gateway/availability");
}

QString ControllerTopic(const BrokerConfig& broker, const QString& controller,
                        const QString& leaf) {
  // The three texts are filled in with one call, so a "%1" inside a name is not replaced in turn.
  return QStringLiteral("%1/%2/%3").arg(broker.topicPrefix, controller, leaf);
}

std::vector<DiscoveryMessage> DiscoveryMessages(const BrokerConfig& broker,
                                                const ControllerConfig& controller,
                                                const DiscoveryFacts& facts) {
  std::vector<DiscoveryMessage> messages;
  if (broker.discoveryPrefix.isEmpty()) {
    return messages;
  }
  const QString node = QStringLiteral("%1_%2").arg(broker.clientId, controller.name);
  // The shared keys are added here, after the caller's own, and would overwrite keys of the same
  // name. The object must be unique within the controller: the component is part of the topic but
  // not of the unique id.
  const auto add = [&](const QString& component, const QString& object, QJsonObject config) {
    config.insert(QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(node, object));
    config.insert(QStringLiteral("device"), Device(broker, controller));
    config.insert(QStringLiteral("availability"), Availability(broker, controller));
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    messages.push_back(
        {QStringLiteral("%1/%2/%3/%4/config").arg(broker.discoveryPrefix, component, node, object),
         QJsonDocument(config).toJson(QJsonDocument::Compact)});
  };
  const auto topic = [&](const QString& leaf) {
    return ControllerTopic(broker, controller.name, leaf);
  };
  const std::optional<QString> unit = TemperatureUnit(facts);

  for (const char* leaf : {"pv", "sp"}) {
    QJsonObject sensor{{QStringLiteral("name"), QString::fromLatin1(leaf).toUpper()},
                       {QStringLiteral("state_topic"), topic(QString::fromLatin1(leaf))},
                       {QStringLiteral("state_class"), QStringLiteral("measurement")}};
    // The temperature class goes with a temperature unit; without one the entity stays a plain
    // number.
    if (unit) {
      sensor.insert(QStringLiteral("unit_of_measurement"), *unit);
      sensor.insert(QStringLiteral("device_class"), QStringLiteral("temperature"));
    }
    add(QStringLiteral("sensor"), QString::fromLatin1(leaf), sensor);
  }
  add(QStringLiteral("sensor"), QStringLiteral("outl"),
      {{QStringLiteral("name"), QStringLiteral("OUTL")},
       {QStringLiteral("state_topic"), topic(QStringLiteral("outl"))},
       {QStringLiteral("unit_of_measurement"), QStringLiteral("%")},
       {QStringLiteral("state_class"), QStringLiteral("measurement")}});
  for (const char* lamp : {"AL1", "AL2", "AL3"}) {
    const QString name = QString::fromLatin1(lamp);
    add(QStringLiteral("binary_sensor"), name.toLower(),
        {{QStringLiteral("name"), name},
         {QStringLiteral("state_topic"), topic(QStringLiteral("lamp/") + name)},
         {QStringLiteral("payload_on"), QStringLiteral("ON")},
         {QStringLiteral("payload_off"), QStringLiteral("OFF")},
         {QStringLiteral("device_class"), QStringLiteral("problem")}});
  }
  // The controller's line health: diagnostic entities, one per field.
  for (const HealthField& field : kHealthFields) {
    const QString key = QString::fromLatin1(field.key);
    // All health fields arrive in one JSON payload on a single topic, and the template picks this
    // entity's field out of it.
    QJsonObject sensor{{QStringLiteral("name"), QString::fromLatin1(field.name)},
                       {QStringLiteral("state_topic"), topic(QStringLiteral("health"))},
                       {QStringLiteral("value_template"),
                        QStringLiteral("{{ value_json.%1 }}").arg(key)},
                       {QStringLiteral("entity_category"), QStringLiteral("diagnostic")}};
    // Response times rise and fall, while the other fields are announced as counters, where Home
    // Assistant takes a drop as a restart from zero. A new field that is neither needs a branch of
    // its own.
    if (key.startsWith(QStringLiteral("response_ms"))) {
      sensor.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("ms"));
      sensor.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    } else {
      sensor.insert(QStringLiteral("state_class"), QStringLiteral("total_increasing"));
    }
    add(QStringLiteral("sensor"), QStringLiteral("health_") + key, sensor);
  }
  if (!controller.commands) {
    return messages;
  }
  // The payload is compared exactly by PlanCommand, so it stays in upper case; only the object id
  // is lowered.
  for (const char* command : {"RUN", "STOP"}) {
    const QString name = QString::fromLatin1(command);
    add(QStringLiteral("button"), name.toLower(),
        {{QStringLiteral("name"), name},
         {QStringLiteral("command_topic"), topic(QStringLiteral("set/program"))},
         {QStringLiteral("payload_press"), name}});
  }
  // The SP entry's limits and step are the controller's DP's: before that
  // is read, there is no entry to offer.
  if (!facts.dp) {
    return messages;
  }
  const std::uint8_t dp = *facts.dp;
  const double factor = text_forms::ScaleFactor(text_forms::ScaleKind::kDpScaled, dp);
  // One step is one register unit: a factor of 10 gives 0.1, so stepping produces no more decimals
  // than PlanCommand accepts. The limits are the same constants and factor that its out of range
  // text uses for SP.
  QJsonObject number{{QStringLiteral("name"), QStringLiteral("SP")},
                     {QStringLiteral("state_topic"), topic(QStringLiteral("sp"))},
                     {QStringLiteral("command_topic"), topic(QStringLiteral("set/SP"))},
                     {QStringLiteral("min"), text_forms::kSetValueMin / factor},
                     {QStringLiteral("max"), text_forms::kSetValueMax / factor},
                     {QStringLiteral("step"), 1.0 / factor},
                     {QStringLiteral("mode"), QStringLiteral("box")}};
  if (unit) {
    number.insert(QStringLiteral("unit_of_measurement"), *unit);
  }
  // The object is "sp_set" because the sensor above already uses "sp", and the two unique ids
  // would otherwise be equal.
  add(QStringLiteral("number"), QStringLiteral("sp_set"), number);
  return messages;
}

}  // namespace panel::gateway
