// The gateway program end to end: a real Mosquitto with logins, the ACL and
// TLS; the controller simulator on two pseudo-terminal lines (stations 3
// and 5 on line a, station 7 on line b); the SCADA's view through
// Mosquitto's own clients.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <memory>
#include <set>

#include <signal.h>

#include "mqtt_rig.h"
#include "sim_process.h"

namespace panel {
namespace {

using testing::GatewayProcess;
using testing::MqttBroker;
using testing::MqttRecord;
using testing::MqttSubscriber;
using testing::SimProcess;
using testing::Topic;

// Generous: a loaded machine stays green.
constexpr int kSettleMs = 40000;
constexpr int kQuietMs = 4000;  // how long nothing must happen

const QStringList kControllers{QStringLiteral("oven-1"), QStringLiteral("oven-2"),
                               QStringLiteral("kiln")};
const QStringList kLamps{QStringLiteral("AT"),  QStringLiteral("AL1"), QStringLiteral("AL2"),
                         QStringLiteral("AL3"), QStringLiteral("MAN"), QStringLiteral("PRO")};
const QString kGatewayAvailability = QStringLiteral("rq/gateway/availability");

// oven-1 takes commands for SP, the program and AL1; oven-2 none; kiln
// SP and the program.
QString PlantConfig(const QString& lineA, const QString& lineB) {
  return QStringLiteral(
             "@BROKER@\n"
             "[line a]\n"
             "port = %1\n"
             "\n"
             "[line b]\n"
             "port = %2\n"
             "baud = 9600\n"
             "framing = 8_N_2\n"
             "\n"
             "[controller oven-1]\n"
             "line = a\n"
             "station = 3\n"
             "commands = on\n"
             "allow = AL1\n"
             "\n"
             "[controller oven-2]\n"
             "line = a\n"
             "station = 5\n"
             "\n"
             "[controller kiln]\n"
             "line = b\n"
             "station = 7\n"
             "commands = on\n")
      .arg(lineA, lineB);
}

// The broker, two lines with three controllers, the gateway polling them.
struct Plant {
  Plant()
      : lineA({QStringLiteral("--station"), QStringLiteral("3,5"), QStringLiteral("--tau-s"),
               QStringLiteral("3600")}),
        lineB({QStringLiteral("--station"), QStringLiteral("7"), QStringLiteral("--seed"),
               QStringLiteral("2"), QStringLiteral("--error-bits"), QStringLiteral("0x10")}),
        gateway(broker, PlantConfig(lineA.DevicePath(), lineB.DevicePath())) {}

  bool Start() { return broker.Start() && lineA.Started() && lineB.Started() && gateway.Start(); }

  // Until every controller is online and has published all its blocks.
  bool AllOnline(MqttSubscriber& subscriber) {
    for (const QString& controller : kControllers) {
      if (!subscriber.WaitFor(Topic(controller, QStringLiteral("availability")), "online",
                              kSettleMs) ||
          !subscriber.WaitFor(
              [&](const MqttRecord& r) {
                return r.topic == Topic(controller, QStringLiteral("params"));
              },
              kSettleMs)) {
        qWarning("%s did not come online:\n%s", qPrintable(controller), qPrintable(gateway.Log()));
        return false;
      }
    }
    return true;
  }

  MqttBroker broker;
  SimProcess lineA;
  SimProcess lineB;
  GatewayProcess gateway;
};

QStringList AllTopics() {
  return {QStringLiteral("rq/#"), QStringLiteral("homeassistant/#")};
}

// The simulator's answers to reads of block 0 for `station`: the PV each
// carried (register 0, signed), as the frames went out.
std::vector<int> PvAnswers(SimProcess& sim, int station) {
  std::vector<int> values;
  const QString head = QStringLiteral("%1 03 28").arg(station, 2, 16, QChar(u'0')).toUpper();
  for (const QString& frame : sim.SentFrames()) {
    if (frame.startsWith(head)) {
      const QStringList bytes = frame.split(u' ');
      values.push_back(static_cast<std::int16_t>(bytes[3].toInt(nullptr, 16) << 8 |
                                                 bytes[4].toInt(nullptr, 16)));
    }
  }
  return values;
}

// The Write Single Register requests the simulator heard for `station`:
// "register=value".
QStringList WritesHeard(SimProcess& sim, int station) {
  QStringList writes;
  const QString head = QStringLiteral("%1 06").arg(station, 2, 16, QChar(u'0')).toUpper();
  for (const QString& frame : sim.ReceivedFrames()) {
    if (frame.startsWith(head)) {
      const QStringList bytes = frame.split(u' ');
      writes << QStringLiteral("%1=%2")
                    .arg(bytes[2].toInt(nullptr, 16) << 8 | bytes[3].toInt(nullptr, 16))
                    .arg(bytes[4].toInt(nullptr, 16) << 8 | bytes[5].toInt(nullptr, 16));
    }
  }
  return writes;
}

QJsonObject Json(const QByteArray& payload) {
  return QJsonDocument::fromJson(payload).object();
}

class GatewayEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void publishesRetainedValuesAvailabilityAndDiscovery() {
    Plant plant;
    QVERIFY2(plant.Start(), qPrintable(plant.broker.Failure()));
    MqttSubscriber first(plant.broker, AllTopics());
    QVERIFY(first.Subscribed());
    QVERIFY(plant.AllOnline(first));

    // A subscriber that comes later gets every topic from the broker's
    // retained store.
    MqttSubscriber late(plant.broker, AllTopics());
    QVERIFY(late.Subscribed());
    QVERIFY(late.WaitFor(kGatewayAvailability, "online", kSettleMs));
    QStringList leaves{QStringLiteral("pv"),     QStringLiteral("sp"),
                       QStringLiteral("outl"),   QStringLiteral("status"),
                       QStringLiteral("params"), QStringLiteral("availability")};
    for (const QString& lamp : kLamps) {
      leaves << QStringLiteral("lamp/") + lamp;
    }
    std::map<QString, QByteArray> retained;
    for (const QString& controller : kControllers) {
      for (const QString& leaf : leaves) {
        const QString topic = Topic(controller, leaf);
        const auto record = late.WaitFor(
            [&](const MqttRecord& r) { return r.topic == topic && r.retained; }, kSettleMs);
        QVERIFY2(record, qPrintable(topic));
        retained[topic] = record->payload;
      }
      QCOMPARE(retained[Topic(controller, QStringLiteral("availability"))], QByteArray("online"));
      for (const QString& lamp : kLamps) {
        const QByteArray state = retained[Topic(controller, QStringLiteral("lamp/") + lamp)];
        QVERIFY2(state == "ON" || state == "OFF", qPrintable(lamp));
      }
      // params: every register of the map once, its word and shown text.
      const QJsonArray params =
          QJsonDocument::fromJson(retained[Topic(controller, QStringLiteral("params"))]).array();
      QCOMPARE(params.size(), 48);
      QCOMPARE(params[0].toObject()[QStringLiteral("item")].toString(), QStringLiteral("PV"));
      QCOMPARE(params[47].toObject()[QStringLiteral("item")].toString(), QStringLiteral("status"));
      QCOMPARE(QStringLiteral("0x%1")
                   .arg(params[47].toObject()[QStringLiteral("word")].toInt(), 4, 16, QChar(u'0'))
                   .toUpper()
                   .replace(QStringLiteral("0X"), QStringLiteral("0x")),
               QString::fromUtf8(retained[Topic(controller, QStringLiteral("status"))]));
    }

    // Line health, per controller and per line: requests made and answered,
    // the last minute's response times.
    // The first comes some seconds after the start, so perhaps after this
    // subscriber's: retained or not.
    QStringList healthTopics{QStringLiteral("rq/gateway/line/a/health"),
                             QStringLiteral("rq/gateway/line/b/health")};
    for (const QString& controller : kControllers) {
      healthTopics << Topic(controller, QStringLiteral("health"));
    }
    for (const QString& topic : healthTopics) {
      const auto record =
          late.WaitFor([&](const MqttRecord& r) { return r.topic == topic; }, kSettleMs);
      QVERIFY2(record, qPrintable(topic));
      retained[topic] = record->payload;
      const QJsonObject health = QJsonDocument::fromJson(record->payload).object();
      QVERIFY2(health[QStringLiteral("requests")].toInteger() > 0, record->payload.constData());
      QVERIFY2(health[QStringLiteral("answers")].toInteger() > 0, record->payload.constData());
      QVERIFY2(health[QStringLiteral("answers")].toInteger() <=
                   health[QStringLiteral("requests")].toInteger(),
               record->payload.constData());
      QCOMPARE(health[QStringLiteral("crc_errors")].toInteger(), 0);
      // 9600 bit/s: a read's 45 bytes alone take 47 ms on the wire.
      QVERIFY2(health[QStringLiteral("response_ms_p50")].toInteger() >= 40,
               record->payload.constData());
    }

    // The kiln shows an error code (line b sets the AdcF bit), retained.
    // With no error the payload is empty, which MQTT takes as "keep nothing":
    // the first subscriber saw it, a later one finds no retained error.
    QVERIFY(late.WaitFor(
        [](const MqttRecord& r) {
          return r.topic == Topic(QStringLiteral("kiln"), QStringLiteral("error")) && r.retained &&
                 r.payload == "AdcF";
        },
        kSettleMs));
    QVERIFY(first.WaitFor(Topic(QStringLiteral("oven-1"), QStringLiteral("error")), "", kSettleMs));
    QVERIFY(!late.Latest(Topic(QStringLiteral("oven-1"), QStringLiteral("error"))));

    // Each PV is one the controller's own station sent (DP 1: tenths),
    // never another station's: line a runs slowly (tau 3600 s), line b
    // from another seed.
    const struct {
      QString controller;
      SimProcess* sim;
      int station;
    } sources[] = {{QStringLiteral("oven-1"), &plant.lineA, 3},
                   {QStringLiteral("oven-2"), &plant.lineA, 5},
                   {QStringLiteral("kiln"), &plant.lineB, 7}};
    for (const auto& source : sources) {
      const double pv = retained[Topic(source.controller, QStringLiteral("pv"))].toDouble();
      const std::vector<int> sent = PvAnswers(*source.sim, source.station);
      QVERIFY2(std::any_of(sent.begin(), sent.end(),
                           [pv](int word) { return qAbs(word / 10.0 - pv) < 0.05; }),
               qPrintable(source.controller));
    }

    // Discovery: valid JSON with what Home Assistant requires of each
    // component, pointing at topics the gateway publishes; the number and
    // the buttons only where commands are on.
    std::map<QString, std::set<QString>> components;  // controller -> "component/object"
    for (const MqttRecord& record : late.Records()) {
      if (!record.topic.startsWith(QStringLiteral("homeassistant/"))) {
        continue;
      }
      QVERIFY2(record.retained, qPrintable(record.topic));
      QJsonParseError error{};
      const QJsonDocument document = QJsonDocument::fromJson(record.payload, &error);
      QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
               qPrintable(record.topic));
      const QJsonObject config = document.object();
      const QStringList levels = record.topic.split(u'/');
      QCOMPARE(levels.size(), 5);
      QCOMPARE(levels[4], QStringLiteral("config"));
      const QString component = levels[1];
      QVERIFY(!config[QStringLiteral("unique_id")].toString().isEmpty());
      QVERIFY(!config[QStringLiteral("device")][QStringLiteral("identifiers")].toArray().isEmpty());
      const QJsonArray availability = config[QStringLiteral("availability")].toArray();
      QCOMPARE(availability.size(), 2);
      QCOMPARE(availability[0].toObject()[QStringLiteral("topic")].toString(),
               kGatewayAvailability);
      const QString controller =
          config[QStringLiteral("device")][QStringLiteral("name")].toString();
      QVERIFY2(kControllers.contains(controller), qPrintable(controller));
      if (component == u"sensor" || component == u"binary_sensor" || component == u"number") {
        const QString state = config[QStringLiteral("state_topic")].toString();
        QVERIFY2(retained.contains(state) || state.contains(QStringLiteral("/lamp/")),
                 qPrintable(state));
      }
      if (component == u"number" || component == u"button") {
        QVERIFY(config[QStringLiteral("command_topic")].toString().startsWith(
            Topic(controller, QStringLiteral("set/"))));
      }
      components[controller].insert(component + u'/' + levels[3]);
    }
    std::set<QString> readOnly{
        QStringLiteral("sensor/pv"),         QStringLiteral("sensor/sp"),
        QStringLiteral("sensor/outl"),       QStringLiteral("binary_sensor/al1"),
        QStringLiteral("binary_sensor/al2"), QStringLiteral("binary_sensor/al3")};
    for (const char* field : {"requests", "answers", "timeouts", "crc_errors", "rejected",
                              "reconnects", "response_ms_p50", "response_ms_p99"}) {
      readOnly.insert(QStringLiteral("sensor/health_") + QString::fromLatin1(field));
    }
    std::set<QString> commanded = readOnly;
    commanded.insert({QStringLiteral("number/sp_set"), QStringLiteral("button/run"),
                      QStringLiteral("button/stop")});
    QCOMPARE(components[QStringLiteral("oven-2")], readOnly);
    QCOMPARE(components[QStringLiteral("oven-1")], commanded);
    QCOMPARE(components[QStringLiteral("kiln")], commanded);
  }

  void commandsAreWrittenRefusedOrIgnored() {
    Plant plant;
    QVERIFY2(plant.Start(), qPrintable(plant.broker.Failure()));
    MqttSubscriber subscriber(plant.broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    QVERIFY(plant.AllOnline(subscriber));
    QVERIFY(plant.lineB.Control(QStringLiteral("exception-write 3")));

    const struct {
      const char* name;
      QString controller;
      QString item;
      QByteArray payload;
      bool retain;
      QByteArray correlation;
      QByteArray outcome;  // in the result; empty: no result at all
      QString written;     // "register=value" the controller must hear; empty: nothing
    } cases[] = {
        {"SP with correlation data", "oven-1", "SP", "123.4", false, "corr-1", "written", "1=1234"},
        {"SP with a payload id",
         "oven-1",
         "SP",
         R"({"value": 88.5, "id": "id-7"})",
         false,
         {},
         "written",
         "1=885"},
        {"a program command", "oven-1", "program", "RUN", false, "corr-2", "written", "48=1"},
        {"an allowed parameter", "oven-1", "AL1", "50.5", false, {}, "written", "4=505"},
        {"retained: never acted on", "oven-1", "SP", "111.1", true, "corr-3", "ignored", {}},
        {"not on the allowlist", "oven-1", "P1", "5", false, "corr-4", "not allowed", {}},
        {"beyond the range", "oven-1", "SP", "1000.0", false, {}, "out of range", {}},
        {"no number", "oven-1", "SP", "hot", false, {}, "bad value", {}},
        {"no such program command", "kiln", "program", "JUMP", false, {}, "bad value", {}},
        {"refused with an exception", "kiln", "SP", "42.0", false, "corr-5", "refused", "1=420"},
        {"commands off", "oven-2", "SP", "99.9", false, "corr-6", "not allowed", {}},
        {"commands off, a program command",
         "oven-2",
         "program",
         "STOP",
         false,
         {},
         "not allowed",
         {}},
        {"more decimals than SP has", "oven-1", "SP", "25.55", false, {}, "bad value", {}},
        {"a line forged into the log",
         "oven-1",
         "SP",
         "25\nline b: down: FORGED",
         false,
         {},
         "bad value",
         {}},
        {"a NUL in the payload",
         "oven-1",
         "SP",
         QByteArray("25\0x", 4),
         false,
         {},
         "bad value",
         {}},
    };
    for (const auto& c : cases) {
      SimProcess& sim = c.controller == u"kiln" ? plant.lineB : plant.lineA;
      const int station = c.controller == u"kiln" ? 7 : c.controller == u"oven-1" ? 3 : 5;
      const qsizetype writesBefore = WritesHeard(sim, station).size();
      const std::size_t resultsBefore = subscriber.Records().size();
      QVERIFY2(testing::Publish(plant.broker, Topic(c.controller, QStringLiteral("set/") + c.item),
                                c.payload, c.retain, c.correlation),
               c.name);
      const auto isResult = [&, seen = std::size_t{0}](const MqttRecord& r) mutable {
        return seen++ >= resultsBefore && r.topic == Topic(c.controller, QStringLiteral("result"));
      };
      if (c.outcome.isEmpty()) {
        QVERIFY2(!subscriber.WaitFor(isResult, kQuietMs), c.name);
      } else {
        const auto result = subscriber.WaitFor(isResult, kSettleMs);
        QVERIFY2(result, c.name);
        QVERIFY2(!result->retained, c.name);
        const QJsonObject json = Json(result->payload);
        QCOMPARE(json[QStringLiteral("outcome")].toString().toUtf8(), c.outcome);
        QCOMPARE(json[QStringLiteral("item")].toString(), c.item);
        QCOMPARE(result->correlation, c.correlation);
        if (c.payload.startsWith('{')) {
          QCOMPARE(json[QStringLiteral("id")].toString(),
                   Json(c.payload)[QStringLiteral("id")].toString());
        }
        if (c.outcome == "refused") {
          QCOMPARE(json[QStringLiteral("exception")].toInt(), 3);
        }
      }
      const QStringList writes = WritesHeard(sim, station).mid(writesBefore);
      if (c.written.isEmpty()) {
        QVERIFY2(writes.isEmpty(), c.name);
      } else {
        QCOMPARE(writes, QStringList{c.written});
      }
    }
    // The written SP is read back and published.
    QVERIFY(subscriber.WaitFor(Topic(QStringLiteral("oven-1"), QStringLiteral("sp")), "88.5",
                               kSettleMs));
    // Outside text never makes a log line of its own: the payloads are
    // quoted, their newline and NUL escaped.
    const QString log = plant.gateway.Log();
    QVERIFY2(!log.contains(QStringLiteral("\nline b: down: FORGED")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(R"("25\nline b: down: FORGED")")), qPrintable(log));
    QVERIFY2(!log.contains(QChar(0)) && log.contains(QStringLiteral(R"("25\0x")")),
             qPrintable(log));
  }

  void brokerRestartIsSurvived() {
    Plant plant;
    QVERIFY2(plant.Start(), qPrintable(plant.broker.Failure()));
    {
      MqttSubscriber subscriber(plant.broker, AllTopics());
      QVERIFY(subscriber.Subscribed());
      QVERIFY(plant.AllOnline(subscriber));
    }
    plant.broker.Stop();
    // Polling goes on while the broker is away, and the new SP is read.
    const qsizetype heard = plant.lineA.ReceivedFrames().size();
    QVERIFY(plant.lineA.Control(QStringLiteral("set 1 777")));
    QVERIFY(testing::WaitUntil([&] { return plant.lineA.ReceivedFrames().size() > heard + 6; },
                               kSettleMs));
    // The broker comes back without its retained messages (no persistence):
    // the gateway reconnects and publishes its whole state again.
    QVERIFY2(plant.broker.Start(), qPrintable(plant.broker.Failure()));
    MqttSubscriber subscriber(plant.broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    QVERIFY(subscriber.WaitFor(kGatewayAvailability, "online", kSettleMs));
    QVERIFY(subscriber.WaitFor(Topic(QStringLiteral("oven-1"), QStringLiteral("sp")), "77.7",
                               kSettleMs));
    QVERIFY(subscriber.WaitFor(Topic(QStringLiteral("kiln"), QStringLiteral("availability")),
                               "online", kSettleMs));
    QVERIFY2(plant.gateway.Log().contains(QStringLiteral("broker lost")),
             qPrintable(plant.gateway.Log()));
  }

  void silentControllersAndAnUnpluggedLine() {
    Plant plant;
    QVERIFY2(plant.Start(), qPrintable(plant.broker.Failure()));
    MqttSubscriber subscriber(plant.broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    QVERIFY(plant.AllOnline(subscriber));
    // A controller's availability turning to `state` after the first
    // `from` records (each controller starts "offline" before it answers).
    const auto turns = [&](const QString& controller, const QByteArray& state, std::size_t from) {
      return subscriber.WaitFor(
          [&, seen = std::size_t{0}](const MqttRecord& r) mutable {
            return seen++ >= from && r.topic == Topic(controller, QStringLiteral("availability")) &&
                   r.payload == state;
          },
          kSettleMs);
    };

    // Line a falls silent: its controllers go offline by the no-answer
    // rule, and come back when it answers again.
    std::size_t mark = subscriber.Records().size();
    QElapsedTimer silence;
    silence.start();
    QVERIFY(plant.lineA.Control(QStringLiteral("silent on")));
    // Not before 5 s without an answer: the first of the two goes offline
    // no sooner than that after its last answer, which came at most a
    // round of the line before the silence (a slower machine only makes it
    // later; the rule itself is tested on a hand-turned clock).
    QVERIFY(testing::WaitUntil(
        [&] {
          const std::vector<MqttRecord>& records = subscriber.Records();
          return std::any_of(records.begin() + static_cast<qsizetype>(mark), records.end(),
                             [](const MqttRecord& r) {
                               return r.topic.startsWith(QStringLiteral("rq/oven-")) &&
                                      r.topic.endsWith(QStringLiteral("/availability")) &&
                                      r.payload == "offline";
                             });
        },
        kSettleMs));
    QVERIFY2(silence.elapsed() >= 4000, qPrintable(QString::number(silence.elapsed())));
    QVERIFY(turns(QStringLiteral("oven-1"), "offline", mark));
    QVERIFY(turns(QStringLiteral("oven-2"), "offline", mark));
    mark = subscriber.Records().size();
    QVERIFY(plant.lineA.Control(QStringLiteral("silent off")));
    QVERIFY(turns(QStringLiteral("oven-1"), "online", mark));
    QVERIFY(turns(QStringLiteral("oven-2"), "online", mark));

    // Line b is unplugged: the kiln goes offline, line a polls on.
    mark = subscriber.Records().size();
    plant.lineB.Stop();
    QVERIFY(turns(QStringLiteral("kiln"), "offline", mark));
    // A command for the kiln now is answered "not sent" at once, and is
    // not kept for when the line is back.
    const qsizetype kilnWrites = WritesHeard(plant.lineB, 7).size();
    const std::size_t beforeStop = subscriber.Records().size();
    QVERIFY(testing::Publish(plant.broker,
                             Topic(QStringLiteral("kiln"), QStringLiteral("set/program")), "STOP"));
    const auto stopResult = subscriber.WaitFor(
        [&, seen = std::size_t{0}](const MqttRecord& r) mutable {
          return seen++ >= beforeStop &&
                 r.topic == Topic(QStringLiteral("kiln"), QStringLiteral("result"));
        },
        kSettleMs);
    QVERIFY(stopResult);
    QCOMPARE(Json(stopResult->payload)[QStringLiteral("outcome")].toString(),
             QStringLiteral("not sent"));
    const qsizetype heard = plant.lineA.ReceivedFrames().size();
    QVERIFY(testing::WaitUntil([&] { return plant.lineA.ReceivedFrames().size() > heard + 6; },
                               kSettleMs));
    for (const MqttRecord& record :
         std::vector<MqttRecord>(subscriber.Records().begin() + static_cast<qsizetype>(mark),
                                 subscriber.Records().end())) {
      QVERIFY2(!record.topic.startsWith(QStringLiteral("rq/oven-")) ||
                   !record.topic.endsWith(QStringLiteral("/availability")),
               qPrintable(record.topic + u' ' + QString::fromUtf8(record.payload)));
    }
    // Plugged in again: the line reopens by itself and the kiln is back;
    // the STOP never reached it (a write waiting for the line would have
    // gone before the first read).
    mark = subscriber.Records().size();
    QVERIFY(plant.lineB.Restart());
    QVERIFY(turns(QStringLiteral("kiln"), "online", mark));
    QCOMPARE(WritesHeard(plant.lineB, 7).size(), kilnWrites);
    QVERIFY(plant.gateway.Process().state() == QProcess::Running);
  }

  // Lines behind the network: line a through a Modbus TCP gateway, line b
  // through a serial device server (RTU frames over TCP). Every controller
  // comes online, a command is written through MBAP, and a connection that
  // drops takes its controllers offline until it is made again by itself.
  void networkLinesArePolledWrittenAndReconnected() {
    MqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    SimProcess lineA({QStringLiteral("--station"), QStringLiteral("3,5"), QStringLiteral("--tcp"),
                      QStringLiteral("0")});
    SimProcess lineB({QStringLiteral("--station"), QStringLiteral("7"), QStringLiteral("--rtu-tcp"),
                      QStringLiteral("0")});
    QVERIFY(lineA.Started() && lineB.Started());
    GatewayProcess gateway(broker, PlantConfig(lineA.ModbusTcpAddress(), lineB.RtuTcpAddress()));
    QVERIFY(gateway.Start());
    MqttSubscriber subscriber(broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    for (const QString& controller : kControllers) {
      QVERIFY2(subscriber.WaitFor(Topic(controller, QStringLiteral("availability")), "online",
                                  kSettleMs),
               qPrintable(controller + u'\n' + gateway.Log()));
      const auto params = subscriber.WaitFor(
          [&](const MqttRecord& r) {
            return r.topic == Topic(controller, QStringLiteral("params"));
          },
          kSettleMs);
      QVERIFY2(params, qPrintable(controller));
      QCOMPARE(QJsonDocument::fromJson(params->payload).array().size(), 48);
    }

    // A write through the Modbus TCP gateway: its echo checked, its value
    // read back.
    const std::size_t before = subscriber.Records().size();
    QVERIFY(testing::Publish(broker, Topic(QStringLiteral("oven-1"), QStringLiteral("set/SP")),
                             "77.7", false, "corr-tcp"));
    const auto result = subscriber.WaitFor(
        [&, seen = std::size_t{0}](const MqttRecord& r) mutable {
          return seen++ >= before &&
                 r.topic == Topic(QStringLiteral("oven-1"), QStringLiteral("result"));
        },
        kSettleMs);
    QVERIFY(result);
    QCOMPARE(Json(result->payload)[QStringLiteral("outcome")].toString(),
             QStringLiteral("written"));
    QVERIFY(subscriber.WaitFor(Topic(QStringLiteral("oven-1"), QStringLiteral("sp")), "77.7",
                               kSettleMs));

    // The device server goes away: the kiln goes offline while line a polls
    // on; back at the same address, it is connected again without a restart.
    std::size_t mark = subscriber.Records().size();
    lineB.Stop();
    const auto kilnTurns = [&](const QByteArray& state, std::size_t from) {
      return subscriber.WaitFor(
          [&, seen = std::size_t{0}](const MqttRecord& r) mutable {
            return seen++ >= from &&
                   r.topic == Topic(QStringLiteral("kiln"), QStringLiteral("availability")) &&
                   r.payload == state;
          },
          kSettleMs);
    };
    QVERIFY(kilnTurns("offline", mark));
    const qsizetype heard = lineA.ReceivedFrames().size();
    QVERIFY(
        testing::WaitUntil([&] { return lineA.ReceivedFrames().size() > heard + 6; }, kSettleMs));
    mark = subscriber.Records().size();
    QVERIFY(lineB.Restart());
    QVERIFY2(kilnTurns("online", mark), qPrintable(gateway.Log()));
    QVERIFY(gateway.Process().state() == QProcess::Running);
    // The line's health counts the connection made again.
    const auto health = subscriber.WaitFor(
        [](const MqttRecord& r) {
          return r.topic == QStringLiteral("rq/gateway/line/b/health") &&
                 QJsonDocument::fromJson(r.payload)[QStringLiteral("reconnects")].toInteger() >= 1;
        },
        kSettleMs);
    QVERIFY2(health, qPrintable(gateway.Log()));
  }

  void lateAnswersHoldTheLineAndAreNeverFiled() {
    MqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    // Every answer comes 1.7 s after its request: after the response time
    // (1.5 s), within the late-answer window (3 s).
    SimProcess sim({QStringLiteral("--station"), QStringLiteral("3,5"),
                    QStringLiteral("--delay-ms"), QStringLiteral("1700")});
    QVERIFY(sim.Started());
    GatewayProcess gateway(broker, QStringLiteral("@BROKER@\n[line a]\nport = %1\n"
                                                  "[controller oven-1]\nline = a\nstation = 3\n"
                                                  "[controller oven-2]\nline = a\nstation = 5\n")
                                       .arg(sim.DevicePath()));
    QVERIFY(gateway.Start());
    MqttSubscriber subscriber(broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    QVERIFY(testing::WaitUntil([&] { return sim.TimedReceivedFrames().size() >= 5; }, kSettleMs));

    // Round robin, and nothing goes out until the late answer's window has
    // closed: no late answer can be taken for the next request's.
    const auto requests = sim.TimedReceivedFrames();
    for (std::size_t i = 1; i < requests.size(); ++i) {
      // Without the hold the next request would follow the response time
      // (1.5 s); the margin is for a loaded machine's delays on the pty.
      QVERIFY2(requests[i].first - requests[i - 1].first >= 2.5,
               qPrintable(QStringLiteral("request %1 %2 s after the one before")
                              .arg(i)
                              .arg(requests[i].first - requests[i - 1].first)));
      QVERIFY(requests[i].second.left(2) != requests[i - 1].second.left(2));
    }
    // No answer was decoded: no value, no controller online.
    for (const MqttRecord& record : subscriber.Records()) {
      if (record.topic.startsWith(QStringLiteral("rq/oven-")) &&
          record.topic.endsWith(QStringLiteral("/health"))) {
        QCOMPARE(QJsonDocument::fromJson(record.payload)[QStringLiteral("answers")].toInteger(), 0);
      } else if (record.topic.startsWith(QStringLiteral("rq/oven-"))) {
        QVERIFY2(
            record.topic.endsWith(QStringLiteral("/availability")) && record.payload == "offline",
            qPrintable(record.topic + u' ' + QString::fromUtf8(record.payload)));
      }
    }
    // Prompt answers again: both come online.
    QVERIFY(sim.Control(QStringLiteral("delay-ms 0")));
    QVERIFY(subscriber.WaitFor(Topic(QStringLiteral("oven-1"), QStringLiteral("availability")),
                               "online", kSettleMs));
    QVERIFY(subscriber.WaitFor(Topic(QStringLiteral("oven-2"), QStringLiteral("availability")),
                               "online", kSettleMs));
  }

  void stopSignalsPublishOfflineAndEnd_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGINT") << int{SIGINT};
    QTest::newRow("SIGHUP") << int{SIGHUP};
    QTest::newRow("SIGUSR1") << int{SIGUSR1};
  }

  void stopSignalsPublishOfflineAndEnd() {
    QFETCH(int, signal);
    Plant plant;
    QVERIFY2(plant.Start(), qPrintable(plant.broker.Failure()));
    {
      MqttSubscriber subscriber(plant.broker, AllTopics());
      QVERIFY(subscriber.Subscribed());
      QVERIFY(plant.AllOnline(subscriber));
    }
    // The service must end within 1 s; a loaded test machine gets a margin
    // (the benchmark measures the time itself).
    const std::optional<int> tookMs = plant.gateway.TerminateMs(5000, signal);
    QVERIFY(tookMs);
    qInfo("signal %d to exit: %d ms", signal, *tookMs);
    QCOMPARE(plant.gateway.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(plant.gateway.ExitCode(), 0);
    // What stays at the broker says it: the gateway and every controller offline.
    MqttSubscriber after(plant.broker, AllTopics());
    QVERIFY(after.Subscribed());
    QVERIFY(after.WaitFor(kGatewayAvailability, "offline", kSettleMs));
    for (const QString& controller : kControllers) {
      QVERIFY(
          after.WaitFor(Topic(controller, QStringLiteral("availability")), "offline", kSettleMs));
    }
  }

  // Killed without a goodbye: the last will says the gateway is offline,
  // and no controller stays "online" at the broker past its expiry (three
  // keepalives: 15 s here).
  void lastWillWhenKilled() {
    MqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    SimProcess sim({QStringLiteral("--station"), QStringLiteral("3,5")});
    QVERIFY(sim.Started());
    GatewayProcess gateway(broker, QStringLiteral("@BROKER@keepalive = 5\n[line a]\nport = %1\n"
                                                  "[controller oven-1]\nline = a\nstation = 3\n"
                                                  "[controller oven-2]\nline = a\nstation = 5\n")
                                       .arg(sim.DevicePath()));
    QVERIFY(gateway.Start());
    MqttSubscriber subscriber(broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    QVERIFY(subscriber.WaitFor(kGatewayAvailability, "online", kSettleMs));
    const QString availability = QStringLiteral("rq/+/availability");
    const auto controllersOnline = [&](const std::map<QString, QByteArray>& retained) {
      return retained.contains(Topic(QStringLiteral("oven-1"), QStringLiteral("availability"))) &&
             retained.at(Topic(QStringLiteral("oven-1"), QStringLiteral("availability"))) ==
                 "online" &&
             retained.contains(Topic(QStringLiteral("oven-2"), QStringLiteral("availability"))) &&
             retained.at(Topic(QStringLiteral("oven-2"), QStringLiteral("availability"))) ==
                 "online";
    };
    QVERIFY(testing::WaitUntil(
        [&] { return controllersOnline(testing::RetainedNow(broker, availability)); }, kSettleMs));
    // Said again every keepalive, "online" outlives its expiry while the
    // gateway runs.
    QTest::qWait(16000);
    QVERIFY(controllersOnline(testing::RetainedNow(broker, availability)));

    const std::size_t mark = subscriber.Records().size();
    gateway.Process().kill();
    QVERIFY(subscriber.WaitFor(
        [&, seen = std::size_t{0}](const MqttRecord& r) mutable {
          return seen++ >= mark && r.topic == kGatewayAvailability && r.payload == "offline";
        },
        kSettleMs));
    QVERIFY(testing::WaitUntil(
        [&] {
          for (const auto& [topic, payload] : testing::RetainedNow(broker, availability)) {
            if (topic != kGatewayAvailability && payload == "online") {
              return false;
            }
          }
          return true;
        },
        kSettleMs));
  }

  // A broker whose certificate does not hold ends the service, saying which
  // way it fails: from another CA, for another host name, or expired.
  void badCertificateEndsTheService_data() {
    QTest::addColumn<int>("certificate");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<QString>("says");
    QTest::newRow("another CA") << int(testing::BrokerSetup::Certificate::kGood) << true
                                << QStringLiteral("does not verify against the CA in @CA@");
    QTest::newRow("another host name")
        << int(testing::BrokerSetup::Certificate::kOtherHost) << false
        << QStringLiteral("is not for the host name localhost");
    QTest::newRow("expired") << int(testing::BrokerSetup::Certificate::kExpired) << false
                             << QStringLiteral("has expired");
  }

  void badCertificateEndsTheService() {
    QFETCH(int, certificate);
    QFETCH(bool, otherCa);
    QFETCH(QString, says);
    MqttBroker broker({static_cast<testing::BrokerSetup::Certificate>(certificate), {}});
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    SimProcess sim({QStringLiteral("--station"), QStringLiteral("3")});
    QVERIFY(sim.Started());
    const QString ca = otherCa ? broker.OtherCaFile() : broker.CaFile();
    GatewayProcess gateway(
        broker,
        QStringLiteral(
            "@BROKER@\n[line a]\nport = %1\n[controller oven-1]\nline = a\nstation = 3\n")
            .arg(sim.DevicePath()),
        ca);
    QVERIFY(gateway.Start());
    QVERIFY(gateway.WaitForExit(kSettleMs));
    QCOMPARE(gateway.ExitCode(), 4);
    QVERIFY2(gateway.Log().contains(QStringLiteral("showed a certificate that ") +
                                    says.replace(QStringLiteral("@CA@"), ca)),
             qPrintable(gateway.Log()));
    QVERIFY(!gateway.Log().contains(QStringLiteral("broker connected")));
    QVERIFY(!gateway.Log().contains(broker.GatewayPassword()));
  }

  // A broker whose ACL lets the gateway publish nothing: each refused topic
  // is named once with the broker's reason, however often it is refused.
  void refusedPublishesAreNamedOnceWithTheReason() {
    MqttBroker broker(
        {testing::BrokerSetup::Certificate::kGood,
         QStringLiteral("user %1\ntopic read %2/+/set/+\n\nuser %3\ntopic readwrite #\n")
             .arg(QLatin1String(testing::kGatewayUser), QLatin1String(testing::kTopicPrefix),
                  QLatin1String(testing::kObserverUser))});
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    SimProcess sim({QStringLiteral("--station"), QStringLiteral("3"), QStringLiteral("--tau-s"),
                    QStringLiteral("3600")});
    QVERIFY(sim.Started());
    GatewayProcess gateway(
        broker, QStringLiteral("@BROKER@\n[line a]\nport = %1\n[controller oven-1]\nline = a\n"
                               "station = 3\ncommands = on\n")
                    .arg(sim.DevicePath()));
    QTemporaryDir traceDir;
    const QString trace = traceDir.filePath(QStringLiteral("trace"));
    QVERIFY(gateway.Start({QStringLiteral("--trace"), trace}));
    const auto named = [&](const QString& topic) {
      return gateway.Log().count(QStringLiteral("broker refused topic \"%1\"").arg(topic));
    };
    QVERIFY2(testing::WaitUntil([&] { return named(kGatewayAvailability) > 0; }, kSettleMs),
             qPrintable(gateway.Log()));
    QVERIFY2(gateway.Log().contains(QStringLiteral("Not authorized (reason 135)")),
             qPrintable(gateway.Log()));
    const QString pv = Topic(QStringLiteral("oven-1"), QStringLiteral("pv"));
    QVERIFY(testing::WaitUntil([&] { return named(pv) > 0; }, kSettleMs));

    // A new PV is handed to the broker and refused again; a command's
    // result after it is refused after it (one connection keeps order).
    QVERIFY(sim.Control(QStringLiteral("set 0 1234")));
    QVERIFY(testing::WaitUntil(
        [&] {
          QFile file(trace);
          return file.open(QIODevice::ReadOnly) && file.readAll().contains(" rq/oven-1/pv 123.4\n");
        },
        kSettleMs));
    QVERIFY(
        testing::Publish(broker, Topic(QStringLiteral("oven-1"), QStringLiteral("set/SP")), "hot"));
    QVERIFY2(
        testing::WaitUntil(
            [&] { return named(Topic(QStringLiteral("oven-1"), QStringLiteral("result"))) > 0; },
            kSettleMs),
        qPrintable(gateway.Log()));
    QCOMPARE(named(pv), 1);
    QCOMPARE(named(kGatewayAvailability), 1);
    // The count of them all is told at the stop.
    QVERIFY(gateway.TerminateMs(kSettleMs));
    QVERIFY2(gateway.Log().contains(QRegularExpression(QStringLiteral(
                 "the broker refused [0-9]+ publish\\(es\\) while the gateway ran"))),
             qPrintable(gateway.Log()));
  }

  // Two gateways with one client id: the one thrown off says so, naming
  // the id, and does not fight for it.
  void aSecondGatewayWithTheSameClientIdIsNamedAndNotFought() {
    Plant plant;
    QVERIFY2(plant.Start(), qPrintable(plant.broker.Failure()));
    MqttSubscriber subscriber(plant.broker, AllTopics());
    QVERIFY(subscriber.Subscribed());
    QVERIFY(subscriber.WaitFor(kGatewayAvailability, "online", kSettleMs));
    SimProcess otherLine({QStringLiteral("--station"), QStringLiteral("9")});
    QVERIFY(otherLine.Started());
    GatewayProcess second(plant.broker,
                          QStringLiteral("@BROKER@\n[line a]\nport = %1\n[controller press]\n"
                                         "line = a\nstation = 9\n")
                              .arg(otherLine.DevicePath()));
    QVERIFY(second.Start());
    // Mosquitto closes the older connection without a reason code: each is
    // thrown off within seconds of connecting until one of them tells it
    // and backs off.
    const QString sameId = QStringLiteral("client id \"test-gateway\"");
    const QString plain =
        QStringLiteral("Two gateways (or another program) are using one client_id");
    GatewayProcess* backedOff = nullptr;
    QVERIFY2(testing::WaitUntil(
                 [&] {
                   for (GatewayProcess* gateway : {&plant.gateway, &second}) {
                     if (gateway->Log().contains(plain)) {
                       backedOff = gateway;
                     }
                   }
                   return backedOff != nullptr;
                 },
                 kSettleMs),
             qPrintable(plant.gateway.Log() + u'\n' + second.Log()));
    QVERIFY2(backedOff->Log().contains(sameId) &&
                 backedOff->Log().contains(QStringLiteral("connecting again in 60 s")),
             qPrintable(backedOff->Log()));
    QVERIFY(plant.gateway.Process().state() == QProcess::Running);
    QVERIFY(second.Process().state() == QProcess::Running);
  }

  void configurationFaultsStopBeforePolling_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("openCredentials");
    QTest::addColumn<QString>("caFile");  // empty: the broker's
    const QString controller = QStringLiteral("[controller oven-1]\nline = a\nstation = 3\n");
    // @BROKER@ is 8 lines.
    QTest::newRow("unknown key")
        << QStringLiteral("@BROKER@\n[line a]\nport = @PORT@\nspeed = 9600\n") + controller << 12
        << QStringLiteral("unknown key \"speed\"") << false << QString();
    QTest::newRow("station out of range")
        << QStringLiteral(
               "@BROKER@\n[line a]\nport = @PORT@\n[controller oven-1]\nline = a\nstation = 0\n")
        << 14 << QStringLiteral("the station is a number from 1 to 247") << false << QString();
    QTest::newRow("controller on no line")
        << QStringLiteral(
               "@BROKER@\n[line a]\nport = @PORT@\n[controller oven-1]\nline = b\nstation = 3\n")
        << 13 << QStringLiteral("no [line b] section") << false << QString();
    QTest::newRow("a parameter no command may write")
        << QStringLiteral("@BROKER@\n[line a]\nport = @PORT@\n") + controller +
               QStringLiteral("commands = on\nallow = OUTL\n")
        << 16 << QStringLiteral("\"OUTL\" is no parameter a command may write") << false
        << QString();
    QTest::newRow("credentials others may read")
        << QStringLiteral("@BROKER@\n[line a]\nport = @PORT@\n") + controller << 0
        << QStringLiteral("its group or others have access (mode 0644)") << true << QString();
    // ca_file is the [broker] section's fourth line.
    QTest::newRow("no CA file") << QStringLiteral("@BROKER@\n[line a]\nport = @PORT@\n") +
                                       controller
                                << 4 << QStringLiteral("the CA file @CA@ cannot be read") << false
                                << QStringLiteral("missing.crt");
    QTest::newRow("a CA file with no certificate")
        << QStringLiteral("@BROKER@\n[line a]\nport = @PORT@\n") + controller << 4
        << QStringLiteral("the CA file @CA@ holds no certificate") << false
        << QStringLiteral("empty.crt");
  }

  void configurationFaultsStopBeforePolling() {
    QFETCH(QString, config);
    QFETCH(int, line);
    QFETCH(QString, message);
    QFETCH(bool, openCredentials);
    QFETCH(QString, caFile);
    MqttBroker broker;
    SimProcess sim({QStringLiteral("--station"), QStringLiteral("3")});
    QVERIFY(sim.Started());
    QTemporaryDir caDir;
    const QString ca = caFile.isEmpty() ? QString() : caDir.filePath(caFile);
    if (caFile == u"empty.crt") {
      QFile empty(ca);
      QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    message.replace(QStringLiteral("@CA@"), ca);
    GatewayProcess gateway(broker, config.replace(QStringLiteral("@PORT@"), sim.DevicePath()), ca);
    if (openCredentials) {
      QVERIFY(QFile::setPermissions(gateway.CredentialsPath(),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    const QString where = line > 0 ? QStringLiteral("%1:%2: ").arg(gateway.ConfigPath()).arg(line)
                                   : gateway.CredentialsPath() + QStringLiteral(": ");
    // --check finds it too, and so does the service.
    QVERIFY(gateway.Start({QStringLiteral("--check")}));
    QVERIFY(gateway.WaitForExit(kSettleMs));
    QCOMPARE(gateway.ExitCode(), 3);
    QVERIFY2(gateway.Log().startsWith(where + message), qPrintable(gateway.Log()));

    QVERIFY(gateway.Start());
    QVERIFY(gateway.WaitForExit(kSettleMs));
    QCOMPARE(gateway.ExitCode(), 3);
    QVERIFY2(gateway.Log().count(where + message) == 2, qPrintable(gateway.Log()));
    QVERIFY(!gateway.Log().contains(broker.GatewayPassword()));
    QVERIFY(sim.ReceivedFrames().isEmpty());
  }
};

}  // namespace
}  // namespace panel

QTEST_GUILESS_MAIN(panel::GatewayEndToEnd)
#include "gateway_e2e_test.moc"
