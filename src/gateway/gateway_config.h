// The gateway's configuration file: the broker, the lines and, on each
// line, the controllers. An INI-like text a person writes:
//
//   [broker]
//   host = broker.plant.example
//   ca_file = /etc/rq-modbus-gateway/broker-ca.crt
//   credentials = /etc/rq-modbus-gateway/credentials
//
//   [line hall-a]
//   port = /dev/ttyUSB0
//   baud = 9600
//   framing = 8_N_2
//
//   [controller oven-1]
//   line = hall-a
//   station = 3
//   commands = on
//   allow = AL1, HYS1
//
// "#" or ";" starts a comment line; keys and section kinds are lower case.
// Every fault names the file and the line it is on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <variant>
#include <vector>

#include "comm/port_settings.h"

namespace panel::gateway {

inline constexpr std::uint16_t kPlainMqttPort = 1883;
inline constexpr std::uint16_t kTlsMqttPort = 8883;
inline constexpr int kDefaultKeepAliveSeconds = 30;

struct BrokerConfig {
  QString host;
  std::uint16_t port = kPlainMqttPort;
  QString clientId = QStringLiteral("rq-modbus-gateway");
  // A file holding "username = ..." and "password = ...", readable by the
  // service alone; empty: the broker is asked without a login.
  QString credentialsFile;
  // The CA the broker's certificate must be signed by; empty: no TLS.
  QString caFile;
  QString topicPrefix = QStringLiteral("rq");
  // Where Home Assistant looks for discovery messages; empty: none sent.
  QString discoveryPrefix = QStringLiteral("homeassistant");
  int keepAliveSeconds = kDefaultKeepAliveSeconds;
};

struct ControllerConfig {
  QString name;  // its topics' level under the prefix: letters, digits, "-", "_"
  std::uint8_t station = 1;
  // Commands are acted on only when on: SP, the program commands and the
  // allowed parameters.
  bool commands = false;
  std::vector<std::uint8_t> allowed;  // registers of writable parameters
  int line = 0;                       // where the line stands in GatewayConfig::lines
  int sourceLine = 0;                 // the section's line in the file
};

struct LineConfig {
  QString name;
  comm::PortSettings port;
  std::vector<int> controllers;  // where they stand in GatewayConfig::controllers, in file order
};

struct GatewayConfig {
  BrokerConfig broker;
  std::vector<LineConfig> lines;
  std::vector<ControllerConfig> controllers;
};

struct ConfigError {
  QString file;
  int line = 0;  // from 1; 0: the file as a whole
  QString message;
  // "FILE:LINE: message"
  QString Text() const;
};

using ConfigResult = std::variant<GatewayConfig, ConfigError>;

// Reads the text of the file `file` (named in the errors).
ConfigResult ParseGatewayConfig(const QString& file, const QByteArray& text);
// Reads the file itself.
ConfigResult ReadGatewayConfig(const QString& file);

}  // namespace panel::gateway
