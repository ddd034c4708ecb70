// The gateway's plain parts: the configuration file, the credentials file,
// the commands' checks, the topics a decoded block sets, the store of
// retained topics and the discovery messages.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>

#include "gateway/commands.h"
#include "gateway/controller_topics.h"
#include "gateway/credentials.h"
#include "gateway/discovery.h"
#include "gateway/gateway_config.h"
#include "gateway/topic_store.h"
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
  link::RegisterImage image;
  image.registers[link::kDpRegister] = 1;
  const struct {
    const ControllerConfig* controller;
    bool dpKnown;
    const char* item;
    const char* value;
    std::optional<PlannedWrite> write;
    std::optional<Refusal> refusal;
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
  };
  for (const auto& c : cases) {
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
  std::vector<std::pair<QString, QByteArray>> sent;
  TopicStore store([&](const QString& topic, const QByteArray& payload) {
    sent.emplace_back(topic, payload);
    return true;
  });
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
  bool take = false;
  int sends = 0;
  TopicStore store([&](const QString&, const QByteArray&) {
    ++sends;
    return take;
  });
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
    const auto messages = DiscoveryMessages(broker, controller, {1, 0});
    std::map<QString, QJsonObject> byTopic;
    for (const DiscoveryMessage& message : messages) {
      QJsonParseError error{};
      const QJsonDocument document = QJsonDocument::fromJson(message.payload, &error);
      ASSERT_EQ(error.error, QJsonParseError::NoError) << message.topic.toStdString();
      byTopic[message.topic] = document.object();
    }
    EXPECT_EQ(byTopic.size(), commands ? 9U : 6U);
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

}  // namespace
}  // namespace panel::gateway
