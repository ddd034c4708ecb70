// The gateway's plain parts: the configuration file, the credentials file,
// the commands' checks, the topics a decoded block sets, the store of
// retained topics, the discovery messages and the log's escapes.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "gateway/commands.h"
#include "gateway/controller_topics.h"
#include "gateway/credentials.h"
#include "gateway/discovery.h"
#include "gateway/health_topics.h"
#include "gateway/gateway_config.h"
#include "gateway/log_line.h"
#include "gateway/topic_store.h"
#include "support/manual_timebase.h"
#include "text_forms/text_forms.h"

namespace panel::gateway {
namespace {

constexpr char kExample[] = R"(# a plant
[broker]
host = broker.plant.example
ca_file = /etc/rq/ca.crt
credentials = /etc/rq/credentials
topic_prefix = plant/hall-a

[line a]
port = /dev/ttyUSB0
baud = 19200
framing = 8_E_1

[line b]
port = ttyUSB1

[controller oven-1]
line = a
station = 3
commands = on
allow = AL1, HYS1

[controller kiln]
line = b
station = 7
)";

TEST(GatewayConfig, ReadsTheExample) {
  const ConfigResult result = ParseGatewayConfig(QStringLiteral("g.conf"), kExample);
  ASSERT_TRUE(std::holds_alternative<GatewayConfig>(result))
      << std::get<ConfigError>(result).Text().toStdString();
  const GatewayConfig& config = std::get<GatewayConfig>(result);
  EXPECT_EQ(config.broker.host, QStringLiteral("broker.plant.example"));
  EXPECT_EQ(config.broker.port, kTlsMqttPort);  // TLS without a port: 8883
  EXPECT_EQ(config.broker.topicPrefix, QStringLiteral("plant/hall-a"));
  EXPECT_EQ(config.broker.discoveryPrefix, QStringLiteral("homeassistant"));
  ASSERT_EQ(config.lines.size(), 2U);
  EXPECT_EQ(config.lines[0].port.line.baudRate, 19200);
  EXPECT_EQ(config.lines[0].port.line.parity, comm::Parity::kEven);
  EXPECT_EQ(config.lines[1].port.line.baudRate, comm::kDefaultBaudRate);
  ASSERT_EQ(config.controllers.size(), 2U);
  EXPECT_TRUE(config.controllers[0].commands);
  EXPECT_EQ(config.controllers[0].allowed, (std::vector<std::uint8_t>{4, 13}));  // AL1, HYS1
  EXPECT_FALSE(config.controllers[1].commands);
  EXPECT_EQ(config.lines[1].controllers, std::vector<int>{1});
}

TEST(GatewayConfig, TheInstalledExampleReads) {
  const ConfigResult result = ReadGatewayConfig(QStringLiteral(GATEWAY_EXAMPLE_CONFIG));
  ASSERT_TRUE(std::holds_alternative<GatewayConfig>(result))
      << std::get<ConfigError>(result).Text().toStdString();
  EXPECT_FALSE(std::get<GatewayConfig>(result).controllers.front().commands);
}

// The example in the gateway guide, as it stands there.
TEST(GatewayConfig, TheGuidesExampleReads) {
  QFile guide(QStringLiteral(GATEWAY_GUIDE));
  ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(guide.readAll());
  const QString fence = QStringLiteral("```ini\n");
  const qsizetype start = text.indexOf(fence);
  ASSERT_GE(start, 0);
  const qsizetype end = text.indexOf(QStringLiteral("\n```"), start + fence.size());
  ASSERT_GT(end, start);
  const QByteArray example =
      text.sliced(start + fence.size(), end - start - fence.size() + 1).toUtf8();
  ASSERT_TRUE(example.contains("[broker]"));

  const ConfigResult result = ParseGatewayConfig(QStringLiteral("docs/gateway.md"), example);
  ASSERT_TRUE(std::holds_alternative<GatewayConfig>(result))
      << std::get<ConfigError>(result).Text().toStdString() << "\n"
      << example.toStdString();
  const GatewayConfig& config = std::get<GatewayConfig>(result);
  // The comments after the values are not part of them.
  EXPECT_EQ(config.broker.host, QStringLiteral("broker.plant.example"));
  EXPECT_EQ(config.broker.caFile, QStringLiteral("/etc/rq-modbus-gateway/broker-ca.crt"));
  EXPECT_EQ(config.broker.discoveryPrefix, QStringLiteral("homeassistant"));
  EXPECT_EQ(config.broker.topicPrefix, QStringLiteral("rq"));
  for (const LineConfig& line : config.lines) {
    EXPECT_FALSE(line.port.portName.contains(u'#')) << line.port.portName.toStdString();
    EXPECT_FALSE(line.controllers.empty());
  }
  for (const ControllerConfig& controller : config.controllers) {
    EXPECT_FALSE(controller.name.isEmpty());
  }
}

// "#" or ";" at the start of a line or after a blank starts a comment; one
// right after other text is part of the value. A UTF-8 byte-order mark is
// skipped.
TEST(GatewayConfig, CommentsStartAtALineOrAfterABlank) {
  const struct {
    QByteArray text;  // the [broker] section's host line and what follows it
    const char* host;
    const char* port;
  } cases[] = {
      {"host = h # the broker\n", "h", "/dev/ttyS0"},
      {"host = 127.0.0.1 ; x\n", "127.0.0.1", "/dev/ttyS0"},
      {"host = h\t#tab before\n", "h", "/dev/ttyS0"},
      {"host = h#1\n", "h#1", "/dev/ttyS0"},
      {"host = h;1\n", "h;1", "/dev/ttyS0"},
      {"  # an indented comment\n; another\nhost = h\n", "h", "/dev/ttyS0"},
      {"host = h\n[line b] # a line with a comment\nport = /dev/by-id/a#1 ; its port\n", "h",
       "/dev/by-id/a#1"},
      {"host = h\r\n", "h", "/dev/ttyS0"},
  };
  for (const auto& c : cases) {
    QByteArray text = "[broker]\n" + c.text;
    if (!c.text.contains("[line b]")) {
      text += "[line b]\nport = /dev/ttyS0\n";
    }
    text += "[controller c]\nline = b\nstation = 1\n";
    for (const bool bom : {false, true}) {
      const ConfigResult result =
          ParseGatewayConfig(QStringLiteral("g.conf"), bom ? "\xEF\xBB\xBF" + text : text);
      ASSERT_TRUE(std::holds_alternative<GatewayConfig>(result))
          << text.toStdString() << " bom " << bom << ": "
          << std::get<ConfigError>(result).Text().toStdString();
      const GatewayConfig& config = std::get<GatewayConfig>(result);
      EXPECT_EQ(config.broker.host, QString::fromUtf8(c.host)) << text.toStdString();
      EXPECT_EQ(config.lines[0].port.portName, QString::fromUtf8(c.port)) << text.toStdString();
    }
  }
  // A mark anywhere but at the start is no blank.
  EXPECT_TRUE(std::holds_alternative<ConfigError>(ParseGatewayConfig(
      QStringLiteral("g.conf"), "[broker]\nhost = h\n\xEF\xBB\xBF[line b]\nport = /dev/ttyS0\n")));
}

// A line behind the network is paced as the panel polls unless its
// configuration says otherwise; a serial line is paced by its wire.
TEST(GatewayConfig, PollCycleIsTheLinesOrItsKindsDefault) {
  const struct {
    const char* line;
    std::chrono::milliseconds cycle;
  } cases[] = {
      {"port = tcp://10.0.4.20\n", kNetworkPollCycle},
      {"port = rtu+tcp://10.0.4.21:4001\n", kNetworkPollCycle},
      {"port = /dev/ttyUSB0\n", kSerialPollCycle},
      {"port = tcp://10.0.4.20\npoll_cycle = 0\n", std::chrono::milliseconds(0)},
      {"poll_cycle = 2.25\nport = tcp://10.0.4.20\n", std::chrono::milliseconds(2250)},
      {"port = /dev/ttyUSB0\npoll_cycle = 5\n", std::chrono::milliseconds(5000)},
  };
  for (const auto& c : cases) {
    const QByteArray text = QByteArray("[broker]\nhost = h\n[line a]\n") + c.line +
                            "[controller c]\nline = a\nstation = 1\n";
    const ConfigResult result = ParseGatewayConfig(QStringLiteral("g.conf"), text);
    ASSERT_TRUE(std::holds_alternative<GatewayConfig>(result)) << c.line;
    EXPECT_EQ(std::get<GatewayConfig>(result).lines[0].pollCycle, c.cycle) << c.line;
  }
  EXPECT_EQ(kNetworkPollCycle, link::kPollPeriod * 3);  // the panel's cycle
}

// The CA file is read at start: one that is not there, or holds no
// certificate, is a fault of the configuration, named at its line.
TEST(GatewayConfig, ACaFileThatCannotServeIsAFaultAtItsLine) {
  QTemporaryDir dir;
  const QString empty = dir.filePath(QStringLiteral("empty.crt"));
  const QString key = dir.filePath(QStringLiteral("a.key"));
  const QString good = dir.filePath(QStringLiteral("ca.crt"));
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  ASSERT_TRUE(write(empty, {}));
  ASSERT_TRUE(write(key, "-----BEGIN PRIVATE KEY-----\nMC4CAQA=\n-----END PRIVATE KEY-----\n"));
  ASSERT_TRUE(write(good, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"));
  const struct {
    QString caFile;
    const char* message;  // empty: read
  } cases[] = {
      {dir.filePath(QStringLiteral("missing.crt")), "cannot be read"},
      {empty, "holds no certificate"},
      {key, "holds no certificate"},
      {dir.path(), "cannot be read"},
      {good, ""},
  };
  const QString config = dir.filePath(QStringLiteral("g.conf"));
  for (const auto& c : cases) {
    ASSERT_TRUE(write(config, QStringLiteral("[broker]\nhost = h\n\nca_file = %1\n[line a]\n"
                                             "port = /dev/ttyS0\n[controller c]\nline = a\n"
                                             "station = 1\n")
                                  .arg(c.caFile)
                                  .toUtf8()));
    const ConfigResult result = ReadGatewayConfig(config);
    if (*c.message == '\0') {
      EXPECT_TRUE(std::holds_alternative<GatewayConfig>(result))
          << std::get<ConfigError>(result).Text().toStdString();
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << c.caFile.toStdString();
    const ConfigError& error = std::get<ConfigError>(result);
    EXPECT_EQ(error.line, 4);
    EXPECT_TRUE(error.message.contains(c.caFile) &&
                error.message.contains(QString::fromUtf8(c.message)))
        << error.Text().toStdString();
  }
}

TEST(GatewayConfig, NamesTheFileAndLineOfEachFault) {
  const std::string broker = "[broker]\nhost = h\n";                         // lines 1-2
  const std::string line = "[line a]\nport = /dev/ttyS0\n";                  // lines 3-4
  const std::string controller = "[controller c]\nline = a\nstation = 1\n";  // 5-7
  const struct {
    std::string text;
    int line;
    const char* message;
  } cases[] = {
      {"host = h\n", 1, "a setting before the first [section]"},
      {"[broker]\nhost\n", 2, "expected \"key = value\""},
      {"[brokers]\n", 1, "a section is"},
      {"[line a b]\n", 1, "a section is"},
      {broker + "host = g\n", 3, "\"host\" is already set on line 2"},
      {broker + "port = 0\n" + line + controller, 3, "the port is a number from 1 to 65535"},
      {broker + "topic_prefix = rq/#\n" + line + controller, 3, "the topic prefix has no"},
      {broker + line + "framing = 7_N_1\n" + controller, 5, "the framing is 8_N_2, 8_E_1 or 8_O_1"},
      {broker + line + "baud = fast\n" + controller, 5, "the baud rate is a number"},
      {broker + line + "[line b]\nport = /dev/ttyS0\n" + controller, 6,
       "line \"a\" already uses this port"},
      {broker + "[line a]\nport = tcp://host:99999\n" + controller, 4,
       "tcp://HOST[:PORT] (Modbus TCP) or rtu+tcp://HOST:PORT"},
      {broker + "[line a]\nport = rtu+tcp://host\n" + controller, 4,
       "tcp://HOST[:PORT] (Modbus TCP) or rtu+tcp://HOST:PORT"},
      {broker + line, 3, "no controller is on this line"},
      {broker + line + "[controller c]\nline = a\n", 5, "\"station\" is missing"},
      {broker + line + controller + "[controller d]\nline = a\nstation = 1\n", 10,
       "controller \"c\" already has station 1 on line \"a\""},
      {broker + line + controller + "[controller c]\n", 8, "this section is already on line 5"},
      {broker + line + "[controller c/d]\n", 5, "may hold only letters"},
      {broker + line + controller + "allow = SP\n", 8, "\"allow\" needs \"commands = on\""},
      {broker + line + controller + "commands = on\nallow = INP1\n", 9,
       "\"INP1\" is no parameter a command may write"},
      {broker + line + controller + "commands = maybe\n", 8, "commands is on or off"},
      {broker + line + "poll_cycle = fast\n" + controller, 5, "the poll cycle is a number"},
      {broker + line + "poll_cycle = -1\n" + controller, 5, "the poll cycle is a number"},
      {broker + line + "poll_cycle = 3601\n" + controller, 5, "the poll cycle is a number"},
      {broker + line + "poll_cycle = 1.5s\n" + controller, 5, "the poll cycle is a number"},
      {broker + "ca_file =\n" + line + controller, 3, "the CA file is empty"},
      {broker + line + "[controller gateway]\nline = a\nstation = 1\n", 5,
       "\"gateway\" names the gateway's own topics"},
      {line + controller, 0, "no [broker] section"},
      {"[broker]\nport = 1883\n", 1, "\"host\" is missing"},
  };
  for (const auto& c : cases) {
    const ConfigResult result =
        ParseGatewayConfig(QStringLiteral("g.conf"), QByteArray::fromStdString(c.text));
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << c.text;
    const ConfigError& error = std::get<ConfigError>(result);
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_TRUE(error.Text().startsWith(c.line > 0 ? QStringLiteral("g.conf:%1: ").arg(c.line)
                                                   : QStringLiteral("g.conf: ")))
        << error.Text().toStdString();
    EXPECT_TRUE(error.message.contains(QString::fromUtf8(c.message)))
        << c.text << "\n-> " << error.message.toStdString();
  }
}

// --- the credentials file ------------------------------------------------------

class CredentialsFile : public ::testing::Test {
 protected:
  QString Write(const QByteArray& text, QFileDevice::Permissions permissions) {
    const QString path = dir.filePath(QStringLiteral("credentials"));
    QFile file(path);
    file.remove();
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    EXPECT_TRUE(file.setPermissions(permissions));
    return path;
  }
  QTemporaryDir dir;
};

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

TEST_F(CredentialsFile, IsReadWhenOnlyItsOwnerHasAccess) {
  const auto read = ReadCredentials(
      Write("# the gateway's login\nusername = gw\npassword = s3 cr=t\n", kOwnerOnly));
  ASSERT_TRUE(std::holds_alternative<Credentials>(read));
  EXPECT_EQ(std::get<Credentials>(read).username, QStringLiteral("gw"));
  EXPECT_EQ(std::get<Credentials>(read).password, QStringLiteral("s3 cr=t"));
}

TEST_F(CredentialsFile, IsRefusedWhenGroupOrOthersHaveAnyAccess) {
  for (const QFileDevice::Permissions extra : {QFileDevice::Permissions(QFileDevice::ReadGroup),
                                               QFileDevice::Permissions(QFileDevice::WriteGroup),
                                               QFileDevice::Permissions(QFileDevice::ReadOther),
                                               QFileDevice::Permissions(QFileDevice::ExeOther)}) {
    const QString path = Write("username = gw\npassword = hidden-word\n", kOwnerOnly | extra);
    const auto read = ReadCredentials(path);
    ASSERT_TRUE(std::holds_alternative<CredentialsError>(read));
    const QString message = std::get<CredentialsError>(read).message;
    EXPECT_TRUE(message.startsWith(path + QStringLiteral(": its group or others have access")))
        << message.toStdString();
  }
}

TEST_F(CredentialsFile, FaultsNeverShowThePassword) {
  const struct {
    QByteArray text;
    const char* message;
  } cases[] = {
      {"username = gw\n", "no \"password = ...\" line"},
      {"password = hidden-word\n", "no \"username = ...\" line"},
      {"username = gw\nhidden-word\n", "line 2 is not"},
      {"username = gw\npasswd = hidden-word\n", "line 2 is not"},
  };
  for (const auto& c : cases) {
    const auto read = ReadCredentials(Write(c.text, kOwnerOnly));
    ASSERT_TRUE(std::holds_alternative<CredentialsError>(read)) << c.text.toStdString();
    const QString message = std::get<CredentialsError>(read).message;
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("hidden-word"))) << message.toStdString();
  }
}

// --- commands ------------------------------------------------------------------

TEST(Commands, ArePlannedOnlyWithinTheAllowlistAndRange) {
  text_forms::SetDecimalSeparator('.');
  ControllerConfig on;
  on.commands = true;
  on.allowed = {4, 26};  // AL1, DP
  ControllerConfig off;
  const struct {
    const ControllerConfig* controller;
    bool dpKnown;
    const char* item;
    const char* value;
    std::optional<PlannedWrite> write;
    std::optional<Refusal> refusal;
    std::uint8_t dp = 1;
  } cases[] = {
      {&on, true, "SP", "120.5", PlannedWrite{1, 1205}, {}},
      {&on, true, "SP", "-199.9", PlannedWrite{1, static_cast<std::uint16_t>(-1999)}, {}},
      {&on, true, "SP", "999.9", PlannedWrite{1, 9999}, {}},
      {&on, true, "SP", "1000", {}, Refusal::kOutOfRange},
      {&on, true, "SP", "-200", {}, Refusal::kOutOfRange},
      {&on, true, "SP", "warm", {}, Refusal::kBadValue},
      {&on, false, "SP", "120.5", {}, Refusal::kNotSent},  // the DP is not read yet
      {&on, true, "AL1", "12.3", PlannedWrite{4, 123}, {}},
      {&on, true, "DP", "0", PlannedWrite{26, 0}, {}},
      {&on, true, "DP", "256", {}, Refusal::kOutOfRange},  // low byte only
      {&on, true, "P1", "5", {}, Refusal::kNotAllowed},
      {&on, true, "NOSUCH", "5", {}, Refusal::kNotAllowed},
      {&on, true, "program", "RUN", PlannedWrite{48, 1}, {}},
      {&on, true, "program", "END", PlannedWrite{48, 16}, {}},
      {&on, true, "program", "run", {}, Refusal::kBadValue},
      {&off, true, "SP", "120.5", {}, Refusal::kNotAllowed},
      {&off, true, "program", "STOP", {}, Refusal::kNotAllowed},
      // Never rounded on its way: more decimals than the item has are
      // refused; trailing zeros are no decimals.
      {&on, true, "SP", "0.05", {}, Refusal::kBadValue},
      {&on, true, "SP", "25.55", {}, Refusal::kBadValue},
      {&on, true, "SP", "25.50", PlannedWrite{1, 255}, {}},
      {&on, true, "SP", "2.55e1", PlannedWrite{1, 255}, {}},
      {&on, true, "SP", "2.555e1", {}, Refusal::kBadValue},
      {&on, true, "SP", "2.5", {}, Refusal::kBadValue, 0},
      {&on, true, "SP", "2.0", PlannedWrite{1, 2}, {}, 0},
      {&on, true, "SP", "-2.000", PlannedWrite{1, static_cast<std::uint16_t>(-2)}, {}, 0},
      {&on, true, "SP", "25e-1", {}, Refusal::kBadValue, 0},
      {&on, true, "SP", "250e-1", PlannedWrite{1, 25}, {}, 0},
      {&on, true, "AL1", "12.34", {}, Refusal::kBadValue},
  };
  for (const auto& c : cases) {
    link::RegisterImage image;
    image.registers[link::kDpRegister] = c.dp;
    const auto planned = PlanCommand(*c.controller, image, c.dpKnown, QString::fromLatin1(c.item),
                                     QString::fromLatin1(c.value));
    if (c.write) {
      ASSERT_TRUE(std::holds_alternative<PlannedWrite>(planned)) << c.item << " " << c.value;
      EXPECT_EQ(std::get<PlannedWrite>(planned).reg, c.write->reg) << c.item;
      EXPECT_EQ(std::get<PlannedWrite>(planned).value, c.write->value) << c.item << " " << c.value;
    } else {
      ASSERT_TRUE(std::holds_alternative<Refused>(planned)) << c.item << " " << c.value;
      EXPECT_EQ(std::get<Refused>(planned).refusal, *c.refusal) << c.item << " " << c.value;
    }
  }
}

TEST(Commands, PayloadsArePlainTextOrAJsonObject) {
  const struct {
    QByteArray payload;
    std::optional<CommandPayload> read;
  } cases[] = {
      {"120.5", CommandPayload{QStringLiteral("120.5"), {}}},
      {" RUN\n", CommandPayload{QStringLiteral("RUN"), {}}},
      {R"({"value": "120.5", "id": "a7"})",
       CommandPayload{QStringLiteral("120.5"), QStringLiteral("a7")}},
      {R"({"value": 88, "id": 12})", CommandPayload{QStringLiteral("88"), QStringLiteral("12")}},
      {R"({"id": "a7"})", std::nullopt},
      {R"({"value": [1]})", std::nullopt},
      {R"({"value": "1", "id": {}})", std::nullopt},
      {"{not json", std::nullopt},
      {QByteArray(2000, '1'), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = ReadCommandPayload(c.payload);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.payload.toStdString();
    if (read) {
      EXPECT_EQ(read->value, c.read->value);
      EXPECT_EQ(read->id, c.read->id);
    }
  }
}

TEST(Commands, ResultsSayTheOutcome) {
  const CommandPayload command{QStringLiteral("42.0"), QStringLiteral("x1")};
  const auto json = [](const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
  };
  const QJsonObject refused =
      json(OutcomeResult(command, QStringLiteral("SP"), {WriteOutcome::Kind::kRefused, 2}));
  EXPECT_EQ(refused[QStringLiteral("outcome")].toString(), QStringLiteral("refused"));
  EXPECT_EQ(refused[QStringLiteral("exception")].toInt(), 2);
  EXPECT_EQ(refused[QStringLiteral("id")].toString(), QStringLiteral("x1"));
  EXPECT_EQ(json(OutcomeResult(command, QStringLiteral("SP"),
                               {WriteOutcome::Kind::kNoEcho}))[QStringLiteral("outcome")]
                .toString(),
            QStringLiteral("no echo"));
  const QJsonObject notSent =
      json(OutcomeResult({QStringLiteral("1"), {}}, QStringLiteral("SP"),
                         {WriteOutcome::Kind::kNotSent, 0, link::NotSentReason::kPortClosed}));
  EXPECT_EQ(notSent[QStringLiteral("outcome")].toString(), QStringLiteral("not sent"));
  EXPECT_FALSE(notSent.contains(QStringLiteral("id")));
}

// --- topics ---------------------------------------------------------------------

std::map<QString, QByteArray> AsMap(const std::vector<TopicValue>& topics) {
  std::map<QString, QByteArray> map;
  for (const TopicValue& topic : topics) {
    map[topic.leaf] = topic.payload;
  }
  return map;
}

TEST(ControllerTopics, FollowTheBlockJustDecoded) {
  text_forms::SetDecimalSeparator('.');
  link::RegisterImage image;
  image.registers[0] = 725;   // PV
  image.registers[1] = 1000;  // SP
  image.registers[2] = 910;   // OUTL, tenths
  image.registers[link::kDpRegister] = 1;
  image.registers[link::kStatusRegister] = 0x1811;  // AL1, AL2, INIE (bit 0) and AdcF (bit 4)

  // Before the DP is read, PV and SP wait; OUTL has a fixed scale.
  auto topics = AsMap(TopicsAfterBlock(image, 0, 0b001));
  EXPECT_FALSE(topics.contains(QStringLiteral("pv")));
  EXPECT_EQ(topics[QStringLiteral("outl")], QByteArray("91.0"));
  EXPECT_FALSE(topics.contains(QStringLiteral("params")));

  topics = AsMap(TopicsAfterBlock(image, 1, 0b011));
  EXPECT_EQ(topics[QStringLiteral("pv")], QByteArray("72.5"));
  EXPECT_EQ(topics[QStringLiteral("sp")], QByteArray("100.0"));

  topics = AsMap(TopicsAfterBlock(image, 2, kAllBlocksSeen));
  EXPECT_EQ(topics[QStringLiteral("error")], QByteArray("AdcF"));
  EXPECT_EQ(topics[QStringLiteral("status")], QByteArray("0x1811"));
  EXPECT_EQ(topics[QStringLiteral("lamp/AL1")], QByteArray("ON"));
  EXPECT_EQ(topics[QStringLiteral("lamp/AL2")], QByteArray("ON"));
  EXPECT_EQ(topics[QStringLiteral("lamp/AT")], QByteArray("OFF"));
  const QJsonArray params = QJsonDocument::fromJson(topics[QStringLiteral("params")]).array();
  ASSERT_EQ(params.size(), 48);
  EXPECT_EQ(params[0].toObject()[QStringLiteral("shown")].toString(), QStringLiteral("72.5"));
  EXPECT_EQ(params[0].toObject()[QStringLiteral("word")].toInt(), 725);
  EXPECT_EQ(params[26].toObject()[QStringLiteral("item")].toString(), QStringLiteral("DP"));

  image.registers[link::kStatusRegister] = 0;
  EXPECT_EQ(AsMap(TopicsAfterBlock(image, 2, kAllBlocksSeen))[QStringLiteral("error")],
            QByteArray());
}

TEST(TopicStore, HoldsTheLatestPayloadPerTopicWhileAwayAndSendsAllOnConnect) {
  testing::ManualTimebase clock;
  std::vector<std::pair<QString, QByteArray>> sent;
  TopicStore store(
      [&](const QString& topic, const QByteArray& payload) {
        sent.emplace_back(topic, payload);
        return true;
      },
      clock);
  for (int i = 0; i < 1000; ++i) {
    store.Set(QStringLiteral("rq/a/pv"), QByteArray::number(i));
  }
  store.Set(QStringLiteral("rq/a/sp"), "100.0");
  EXPECT_TRUE(sent.empty());  // away: nothing sent, nothing queued
  EXPECT_EQ(store.TopicCount(), 2U);
  EXPECT_EQ(store.Payload(QStringLiteral("rq/a/pv")), QByteArray("999"));

  store.SetConnected(true);
  const std::vector<std::pair<QString, QByteArray>> all{{QStringLiteral("rq/a/pv"), "999"},
                                                        {QStringLiteral("rq/a/sp"), "100.0"}};
  EXPECT_EQ(sent, all);
  sent.clear();
  store.Set(QStringLiteral("rq/a/sp"), "100.0");  // unchanged: not sent again
  store.Set(QStringLiteral("rq/a/pv"), "1000");
  EXPECT_EQ(sent,
            (std::vector<std::pair<QString, QByteArray>>{{QStringLiteral("rq/a/pv"), "1000"}}));

  // After a reconnect, everything again.
  sent.clear();
  store.SetConnected(false);
  store.SetConnected(true);
  EXPECT_EQ(sent.size(), 2U);
}

TEST(TopicStore, SendsAgainWhatTheConnectionDidNotTake) {
  testing::ManualTimebase clock;
  bool take = false;
  int sends = 0;
  TopicStore store(
      [&](const QString&, const QByteArray&) {
        ++sends;
        return take;
      },
      clock);
  store.SetConnected(true);
  store.Set(QStringLiteral("t"), "1");
  take = true;
  store.Set(QStringLiteral("t"), "1");  // the same payload, but it never went out
  EXPECT_EQ(sends, 2);
}

// --- discovery -------------------------------------------------------------------

TEST(Discovery, DescribesTheEntitiesWithWhatHomeAssistantRequires) {
  BrokerConfig broker;
  broker.clientId = QStringLiteral("gw1");
  ControllerConfig controller;
  controller.name = QStringLiteral("oven-1");
  controller.station = 3;
  for (const bool commands : {false, true}) {
    controller.commands = commands;
    // Before the DP is read, no SP entry: its limits and step depend on it.
    std::set<QString> beforeDp;
    for (const DiscoveryMessage& message : DiscoveryMessages(broker, controller, {})) {
      beforeDp.insert(message.topic);
    }
    EXPECT_EQ(beforeDp.size(), commands ? 16U : 14U);
    EXPECT_FALSE(
        beforeDp.contains(QStringLiteral("homeassistant/number/gw1_oven-1/sp_set/config")));
    const auto messages = DiscoveryMessages(broker, controller, {1, 0});
    std::map<QString, QJsonObject> byTopic;
    for (const DiscoveryMessage& message : messages) {
      QJsonParseError error{};
      const QJsonDocument document = QJsonDocument::fromJson(message.payload, &error);
      ASSERT_EQ(error.error, QJsonParseError::NoError) << message.topic.toStdString();
      byTopic[message.topic] = document.object();
    }
    EXPECT_EQ(byTopic.size(), commands ? 17U : 14U);
    // The line health's fields are diagnostic sensors reading the health topic.
    const QJsonObject p99 =
        byTopic[QStringLiteral("homeassistant/sensor/gw1_oven-1/health_response_ms_p99/config")];
    EXPECT_EQ(p99[QStringLiteral("state_topic")].toString(), QStringLiteral("rq/oven-1/health"));
    EXPECT_EQ(p99[QStringLiteral("entity_category")].toString(), QStringLiteral("diagnostic"));
    EXPECT_EQ(p99[QStringLiteral("value_template")].toString(),
              QStringLiteral("{{ value_json.response_ms_p99 }}"));
    EXPECT_EQ(p99[QStringLiteral("unit_of_measurement")].toString(), QStringLiteral("ms"));
    const QJsonObject pv = byTopic[QStringLiteral("homeassistant/sensor/gw1_oven-1/pv/config")];
    EXPECT_EQ(pv[QStringLiteral("state_topic")].toString(), QStringLiteral("rq/oven-1/pv"));
    EXPECT_EQ(pv[QStringLiteral("unit_of_measurement")].toString(), QStringLiteral("°C"));
    EXPECT_EQ(pv[QStringLiteral("unique_id")].toString(), QStringLiteral("gw1_oven-1_pv"));
    const QJsonObject al1 =
        byTopic[QStringLiteral("homeassistant/binary_sensor/gw1_oven-1/al1/config")];
    EXPECT_EQ(al1[QStringLiteral("state_topic")].toString(), QStringLiteral("rq/oven-1/lamp/AL1"));
    if (commands) {
      const QJsonObject number =
          byTopic[QStringLiteral("homeassistant/number/gw1_oven-1/sp_set/config")];
      EXPECT_EQ(number[QStringLiteral("command_topic")].toString(),
                QStringLiteral("rq/oven-1/set/SP"));
      EXPECT_DOUBLE_EQ(number[QStringLiteral("max")].toDouble(), 999.9);
      EXPECT_DOUBLE_EQ(number[QStringLiteral("step")].toDouble(), 0.1);
      const QJsonObject run = byTopic[QStringLiteral("homeassistant/button/gw1_oven-1/run/config")];
      EXPECT_EQ(run[QStringLiteral("payload_press")].toString(), QStringLiteral("RUN"));
    }
  }
  broker.discoveryPrefix.clear();
  EXPECT_TRUE(DiscoveryMessages(broker, controller, {}).empty());
}

TEST(HealthTopics, SayTheCountsAndTheLastMinutesResponseTimes) {
  using namespace std::chrono_literals;
  bus::LineHealth health;
  const bus::HealthClock::time_point start{};
  link::LinkEvent request;
  request.kind = link::LinkEventKind::kReadRequest;
  link::LinkEvent answer;
  answer.kind = link::LinkEventKind::kAnswer;
  link::LinkEvent crc;
  crc.kind = link::LinkEventKind::kCheckFailed;
  crc.check.fault = link::AnswerFault::kBadCrc;
  health.Observe(request, start);
  health.Observe(answer, start + 40ms);
  health.Observe(request, start + 1s);
  health.Observe(crc, start + 1s + 45ms);
  health.LineBack();
  const QJsonObject payload =
      QJsonDocument::fromJson(HealthPayload(health, start + 2s)).object();
  EXPECT_EQ(payload[QStringLiteral("requests")].toInteger(), 2);
  EXPECT_EQ(payload[QStringLiteral("answers")].toInteger(), 1);
  EXPECT_EQ(payload[QStringLiteral("crc_errors")].toInteger(), 1);
  EXPECT_EQ(payload[QStringLiteral("reconnects")].toInteger(), 1);
  EXPECT_EQ(payload[QStringLiteral("response_ms_p99")].toInteger(), 40);
  // Every field the discovery names is in the payload.
  EXPECT_EQ(payload.size(), static_cast<qsizetype>(kHealthFields.size()));
  for (const HealthField& field : kHealthFields) {
    EXPECT_TRUE(payload.contains(QString::fromLatin1(field.key))) << field.key;
  }
  // A minute later the response times are gone, the counts stay.
  const QJsonObject later =
      QJsonDocument::fromJson(HealthPayload(health, start + 2min)).object();
  EXPECT_TRUE(later[QStringLiteral("response_ms_p50")].isNull());
  EXPECT_EQ(later[QStringLiteral("requests")].toInteger(), 2);
  EXPECT_EQ(LineHealthTopic(BrokerConfig{}, QStringLiteral("a")),
            QStringLiteral("rq/gateway/line/a/health"));
}

// --- the log ---------------------------------------------------------------------

// Outside text never starts a line of its own in the journal, nor hides
// what follows it.
TEST(LogLine, OutsideTextIsQuotedWithEveryControlCharacterEscaped) {
  const struct {
    QString text;
    const char* quoted;
  } cases[] = {
      {QStringLiteral("25\nline b: down: FORGED"), R"("25\nline b: down: FORGED")"},
      {QString::fromUtf8("25\0x", 4), R"("25\0x")"},
      {QStringLiteral("a\r\tb"), R"("a\r\tb")"},
      {QStringLiteral("\x1b[31mred"), R"("\x1b[31mred")"},
      {QStringLiteral("say \"hi\" \\ bye"), R"("say \"hi\" \\ bye")"},
      {QString(QChar(0x2028)) + QStringLiteral("x") + QChar(0x202E), R"("\u2028x\u202e")"},
      {QString(QChar(0x85)), R"("\x85")"},
      {QStringLiteral("120.5 °C"), "\"120.5 °C\""},
  };
  for (const auto& c : cases) {
    const QString quoted = Quoted(c.text);
    EXPECT_EQ(quoted.toStdString(), c.quoted);
    EXPECT_FALSE(OneLine(QStringLiteral("x ") + c.text).contains(u'\n'));
    for (const QChar ch : quoted) {
      EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() != 0x7F) << quoted.toStdString();
    }
  }
}

}  // namespace
}  // namespace panel::gateway
