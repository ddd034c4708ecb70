// The connection to the MQTT broker, through libmosquitto: MQTT 5, a login
// from the credentials file, TLS with the broker's certificate checked
// against the configured CA (and its name against the host), the gateway's
// last will, and reconnects with a growing wait (ReconnectWait).
//
// Every publish is QoS 1, and the broker's PUBACK says whether it took it:
// a reason code of 0x80 or more (135: not authorized, by an ACL) is told as
// PublishRefused with the topic.
//
// The library's network loop runs on a thread of its own; what it tells
// (connected, lost, a message, a rejected certificate) comes to this object's
// thread as queued signals. Publish may be called from this object's thread
// at any time: it sends nothing while the broker is away, so nothing queues
// up inside the library during an outage.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "gateway/credentials.h"
#include "gateway/gateway_config.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace panel::gateway {

inline constexpr std::chrono::seconds kFirstReconnectWait{1};
inline constexpr std::chrono::seconds kLongestReconnectWait{30};
// A connection that lasted less than this was thrown off, not lost: the wait
// before the next one keeps growing.
inline constexpr std::chrono::seconds kShortSession{10};
// After another client took over the session (the same client id), or after
// being thrown off this many times in a row within kShortSession: the wait
// is that of a take-over.
inline constexpr int kShortSessionsForTakeOver = 3;
// A take-over's wait: 1 min, doubling up to 15 min, so that two gateways
// given one client id do not throw each other off every second.
inline constexpr std::chrono::seconds kFirstTakeOverWait{60};
inline constexpr std::chrono::seconds kLongestTakeOverWait{900};
// After a connection that lasted this long, a take-over starts again at
// kFirstTakeOverWait.
inline constexpr std::chrono::seconds kSettledSession{3600};

// How long to wait before connecting again, from how the connections so
// far went; the times are the caller's clock.
class ReconnectWait {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Why : std::uint8_t {
    kLost,                // the connection was lost, or could not be made
    kTakenOver,           // the broker said another client took the session
    kThrownOffRepeatedly  // kShortSessionsForTakeOver short connections in a row
  };
  struct Wait {
    std::chrono::seconds wait;
    Why why;
  };

  void Connected(TimePoint now);
  // The connection ended (or none could be made); `takenOver`: the broker
  // said so.
  Wait Lost(TimePoint now, bool takenOver);

 private:
  std::optional<TimePoint> connectedAt;
  std::chrono::seconds next = kFirstReconnectWait;
  std::chrono::seconds nextTakeOver = kFirstTakeOverWait;
  int shortSessions = 0;
};

// Why the broker's certificate was refused, in words: "does not verify
// against the CA in FILE", "has expired", "is not for the host name H", ...
QString CertificateFailureText(long verifyResult, bool hostNameFailed, const QString& caFile,
                               const QString& host);

struct MqttMessage {
  QString topic;
  QByteArray payload;
  bool retained = false;
  QByteArray correlation;  // MQTT 5 correlation data; empty for none
};

// The last will: a retained message the broker publishes when the gateway
// goes away without saying goodbye.
struct LastWill {
  QString topic;
  QByteArray payload;
};

class MqttClient final : public QObject {
  Q_OBJECT

 public:
  MqttClient(BrokerConfig broker, std::optional<Credentials> credentials, LastWill will,
             QObject* parent = nullptr);
  ~MqttClient() override;

  // Topics subscribed after every connect (retained messages are not sent
  // on subscribing, and a message's retain flag comes as published).
  void SetSubscriptions(QStringList topics) { subscriptions = std::move(topics); }
  // Prepares the connection and starts the network thread, which connects
  // and keeps reconnecting. False with `error` when the library refuses the
  // settings (the CA file cannot be read, say).
  bool Start(QString* error);
  // Hands a QoS 1 message to the library; false while not connected.
  // `expiry`: the broker drops the message (a retained one too) that long
  // after it took it; zero for never.
  bool Publish(const QString& topic, const QByteArray& payload, bool retain,
               const QByteArray& correlation = {},
               std::chrono::seconds expiry = std::chrono::seconds(0));
  bool IsConnected() const { return connected; }
  // Waits up to `grace` for the broker to acknowledge what was published,
  // then disconnects and ends the network thread.
  void Stop(std::chrono::milliseconds grace);

 signals:
  void Connected();
  void Disconnected(const QString& why);
  void MessageArrived(const panel::gateway::MqttMessage& message);
  // The broker's certificate was rejected: reconnecting will not help.
  void CertificateRejected(const QString& why);
  // The broker refused a message (its PUBACK's reason code, 0x80 or more).
  void PublishRefused(const QString& topic, int reasonCode, const QString& reason);
  // Another client took over the session: it goes on after `wait`.
  void SessionTakenOver(bool toldByBroker, std::chrono::seconds wait);

 private:
  void Run();
  bool WaitBeforeReconnect(std::chrono::seconds wait);
  // Callbacks on the network thread.
  static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
  static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                        const mosquitto_property* properties);
  static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  const BrokerConfig broker;
  const std::optional<Credentials> credentials;
  const LastWill will;
  QStringList subscriptions;
  mosquitto* client = nullptr;
  std::thread network;
  std::atomic<bool> stopping{false};
  std::atomic<bool> connected{false};
  std::atomic<int> unacknowledged{0};
  std::mutex waitMutex;
  std::condition_variable waitWake;
  // The topic of each message the broker has not acknowledged yet, by its
  // message id; held across the hand-over so that its PUBACK finds it.
  std::mutex publishMutex;
  std::map<int, QString> inFlight;
  // Network thread only.
  QString lastFailure;  // the last reason told
  bool certificateRejected = false;
  bool hostNameFailed = false;
  long verifyResult = 0;  // OpenSSL's X509 verify result of the failed handshake
  bool takenOver = false;
};

}  // namespace panel::gateway

Q_DECLARE_METATYPE(panel::gateway::MqttMessage)
