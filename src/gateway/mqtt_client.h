// The connection to the MQTT broker, through libmosquitto: MQTT 5, a login
// from the credentials file, TLS with the broker's certificate checked
// against the configured CA (and its name against the host), the gateway's
// last will, and reconnects with a growing wait (1 s doubling up to 30 s).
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
  bool Publish(const QString& topic, const QByteArray& payload, bool retain,
               const QByteArray& correlation = {});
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
  std::atomic<bool> certificateRejected{false};
  std::atomic<int> unacknowledged{0};
  std::mutex waitMutex;
  std::condition_variable waitWake;
  QString lastFailure;  // network thread only: the last reason told
};

}  // namespace panel::gateway

Q_DECLARE_METATYPE(panel::gateway::MqttMessage)
