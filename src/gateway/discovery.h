// Home Assistant MQTT discovery: one retained config message per entity, so
// each controller appears as a device with sensors for PV, SP and OUTL,
// binary sensors for the alarm lamps AL1 to AL3 and, where its commands are
// on, buttons for RUN and STOP and, once the controller's DP is read (its
// limits and step depend on it), a number for SP; its line health's fields
// as diagnostic sensors (health_topics.h). Each entity is available
// while both the gateway and its controller are online.
//
//   DISCOVERY/sensor/CLIENTID_CONTROLLER/pv/config
//   {"name":"PV","unique_id":"CLIENTID_CONTROLLER_pv","state_topic":"PREFIX/CONTROLLER/pv",
//    "device":{"identifiers":["CLIENTID_CONTROLLER"],...},"availability":[...],...}
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "gateway/gateway_config.h"

namespace panel::gateway {

struct DiscoveryMessage {
  QString topic;
  QByteArray payload;
};

// What the controller said about itself so far, for units and SP limits.
struct DiscoveryFacts {
  std::optional<std::uint8_t> dp;    // block 1 read
  std::optional<std::uint8_t> unit;  // UNIT: 0 °C, 1 °F, 2 none
};

std::vector<DiscoveryMessage> DiscoveryMessages(const BrokerConfig& broker,
                                                const ControllerConfig& controller,
                                                const DiscoveryFacts& facts);

// PREFIX/gateway/availability: "online" while connected; the last will says "offline".
QString GatewayAvailabilityTopic(const BrokerConfig& broker);
// PREFIX/CONTROLLER/LEAF
QString ControllerTopic(const BrokerConfig& broker, const QString& controller, const QString& leaf);

}  // namespace panel::gateway
