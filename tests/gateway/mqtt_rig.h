// A real Mosquitto broker for the gateway's end-to-end tests, started on a
// free loopback port with a configuration made here: logins in a password
// file, the ACL the gateway guide documents, and only a TLS listener, whose
// server certificate is signed by a CA made with openssl for the test. A
// subscriber and a publisher (Mosquitto's own command-line clients) log in
// as the plant's SCADA would; the gateway runs as its installed program.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace panel::testing {

inline constexpr char kTopicPrefix[] = "rq";
inline constexpr char kDiscoveryPrefix[] = "homeassistant";
inline constexpr char kGatewayUser[] = "rq-gateway";
inline constexpr char kObserverUser[] = "scada";

// What the broker shows the gateway: its server certificate, and the ACL.
struct BrokerSetup {
  enum class Certificate : std::uint8_t {
    kGood,       // from the test's CA, for localhost
    kOtherHost,  // from the test's CA, for another host name
    kExpired,    // from the test's CA, for localhost, expired yesterday
  };
  Certificate certificate = Certificate::kGood;
  // Empty: the ACL the gateway guide documents (MqttBroker::Acl()).
  QString acl;
};

class MqttBroker {
 public:
  explicit MqttBroker(BrokerSetup setup = {});
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Starts the broker (again, on the same port and files). False with the
  // reason in Failure() when it would not listen.
  bool Start();
  void Stop();
  bool Running() const { return process.state() == QProcess::Running; }

  quint16 Port() const { return port; }
  QString Dir() const { return dir.path(); }
  QString CaFile() const;
  // A CA that signed nothing the broker shows.
  QString OtherCaFile() const;
  QString GatewayPassword() const { return gatewayPassword; }
  QString ObserverPassword() const { return observerPassword; }
  QString Failure() const { return failure; }
  // The ACL the gateway and the SCADA log in under.
  static QString Acl();

 private:
  bool MakeFiles();

  const BrokerSetup setup;
  QTemporaryDir dir;
  QProcess process;
  quint16 port = 0;
  QString gatewayPassword;
  QString observerPassword;
  QString failure;
};

struct MqttRecord {
  bool retained = false;
  QString topic;
  QByteArray correlation;
  QByteArray payload;
};

// mosquitto_sub logged in as the SCADA, MQTT 5, over TLS.
class MqttSubscriber {
 public:
  MqttSubscriber(const MqttBroker& broker, const QStringList& topics);
  ~MqttSubscriber();

  bool Subscribed();
  // Everything received so far, in order.
  const std::vector<MqttRecord>& Records();
  // Waits until a record received so far or later passes `match`; the first
  // such record.
  std::optional<MqttRecord> WaitFor(const std::function<bool(const MqttRecord&)>& match,
                                    int timeoutMs);
  // The same for a topic's payload.
  std::optional<MqttRecord> WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs);
  // The latest payload on a topic; none before one came.
  std::optional<QByteArray> Latest(const QString& topic);

 private:
  void Read();

  const MqttBroker& broker;
  QProcess process;
  QByteArray pending;
  std::vector<MqttRecord> records;
};

// mosquitto_pub as the SCADA, MQTT 5, over TLS: one message, QoS 1. Any
// payload, a NUL in it too.
bool Publish(const MqttBroker& broker, const QString& topic, const QByteArray& payload,
             bool retain = false, const QByteArray& correlation = {});

// What the broker holds retained under `filter` now, as a new subscriber
// gets it: topic -> payload.
std::map<QString, QByteArray> RetainedNow(const MqttBroker& broker, const QString& filter);

// The gateway's own topic for `leaf` of `controller`: "rq/oven-1/pv".
QString Topic(const QString& controller, const QString& leaf);

// The gateway program with a configuration file written for the test.
class GatewayProcess {
 public:
  // `config`: the file's text; "@BROKER@" is replaced by the [broker]
  // section for `broker` (TLS, the CA, the credentials file); `caFile`
  // stands in for the broker's own CA when given.
  GatewayProcess(const MqttBroker& broker, const QString& config, const QString& caFile = {});
  ~GatewayProcess();

  bool Start(const QStringList& extraArguments = {});
  // SIGTERM (or `signal`); how long until it had exited, or none within
  // `timeoutMs`.
  std::optional<int> TerminateMs(int timeoutMs, int signal = 15);
  bool WaitForExit(int timeoutMs);
  int ExitCode() const { return process.exitCode(); }
  QString Log();
  QString ConfigPath() const;
  QString CredentialsPath() const;
  QProcess& Process() { return process; }

 private:
  QTemporaryDir dir;
  QProcess process;
  QByteArray log;
};

// The [broker] section for the gateway: TLS with the broker's CA, its login
// from a 0600 file in `dir`.
QString BrokerSection(const MqttBroker& broker, const QString& credentialsPath,
                      const QString& caFile);

// Runs QCoreApplication's events until `done` holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace panel::testing
