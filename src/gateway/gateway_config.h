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
//   [line hall-b]
//   port = tcp://10.0.4.20     # a Modbus TCP gateway
//   poll_cycle = 1.5
//
//   [controller oven-1]
//   line = hall-a
//   station = 3
//   commands = on
//   allow = AL1, HYS1
//
// "#" or ";" starts a comment at the start of a line or after a blank
// (space or tab), to the end of the line; one right after other text is
// part of the value ("port = /dev/serial/by-id/a#1"). Keys and section kinds
// are lower case. A UTF-8 byte-order mark at the start is skipped. Every
// fault names the file and the line it is on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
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
  int caFileLine = 0;  // where ca_file is set in the file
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

// A line behind the network answers as fast as its far end can: by default
// each controller's three blocks are asked no more often than the panel
// asks them (1.5 s). A serial line is paced by its wire.
inline constexpr std::chrono::milliseconds kNetworkPollCycle{1500};
inline constexpr std::chrono::milliseconds kSerialPollCycle{0};
inline constexpr std::chrono::seconds kLongestPollCycle{3600};

struct LineConfig {
  QString name;
  comm::PortSettings port;
  // The least time for one controller's three blocks; zero: as fast as the
  // line allows.
  std::chrono::milliseconds pollCycle{0};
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
// Reads the file itself, and checks the files it names that the gateway
// reads at start (the CA file: readable, with at least one certificate).
ConfigResult ReadGatewayConfig(const QString& file);

}  // namespace panel::gateway
