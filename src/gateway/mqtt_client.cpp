#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <utility>

namespace panel::gateway {

namespace {

// How long one pass of the network loop may wait for the socket.
constexpr int kLoopWaitMs = 100;
// OpenSSL's words for a certificate that did not verify, in the library's log.
constexpr const char* kCertificateFailure = "certificate verify failed";

QString ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) {
    return QString::fromLocal8Bit(std::strerror(errno));
  }
  return QString::fromUtf8(mosquitto_strerror(rc));
}

std::once_flag libraryReady;

}  // namespace

MqttClient::MqttClient(BrokerConfig broker, std::optional<Credentials> credentials, LastWill will,
                       QObject* parent)
    : QObject(parent),
      broker(std::move(broker)),
      credentials(std::move(credentials)),
      will(std::move(will)) {
  qRegisterMetaType<MqttMessage>();
  std::call_once(libraryReady, [] { mosquitto_lib_init(); });
}

MqttClient::~MqttClient() {
  Stop(std::chrono::milliseconds(0));
  if (client != nullptr) {
    mosquitto_destroy(client);
  }
}

bool MqttClient::Start(QString* error) {
  client = mosquitto_new(broker.clientId.toUtf8().constData(), true, this);
  if (client == nullptr) {
    *error = QStringLiteral("the MQTT library could not make a client");
    return false;
  }
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_threaded_set(client, true);
  mosquitto_connect_v5_callback_set(client, &MqttClient::OnConnect);
  mosquitto_disconnect_v5_callback_set(client, &MqttClient::OnDisconnect);
  mosquitto_message_v5_callback_set(client, &MqttClient::OnMessage);
  mosquitto_publish_v5_callback_set(client, &MqttClient::OnPublish);
  mosquitto_log_callback_set(client, &MqttClient::OnLog);
  int rc = MOSQ_ERR_SUCCESS;
  if (credentials) {
    rc = mosquitto_username_pw_set(client, credentials->username.toUtf8().constData(),
                                   credentials->password.toUtf8().constData());
    if (rc != MOSQ_ERR_SUCCESS) {
      *error =
          QStringLiteral("the broker login was refused by the MQTT library: %1").arg(ErrorText(rc));
      return false;
    }
  }
  if (!broker.caFile.isEmpty()) {
    rc = mosquitto_tls_set(client, broker.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                           nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) {
      // The peer is verified (and its name against the host, the library's
      // default): a broker without a certificate from this CA is refused.
      rc = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = QStringLiteral("%1: the broker's CA cannot be used: %2")
                   .arg(broker.caFile, ErrorText(rc));
      return false;
    }
  }
  const QByteArray willTopic = will.topic.toUtf8();
  rc = mosquitto_will_set_v5(client, willTopic.constData(), static_cast<int>(will.payload.size()),
                             will.payload.constData(), 1, true, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = QStringLiteral("the last will was refused: %1").arg(ErrorText(rc));
    return false;
  }
  network = std::thread([this] { Run(); });
  return true;
}

// The network thread: connect, run the loop while connected, and after
// each loss wait a while (longer each time, up to kLongestReconnectWait)
// before connecting again. A rejected certificate ends it: the broker is
// not the one the CA vouches for, and asking again will not change that.
void MqttClient::Run() {
  std::chrono::seconds wait = kFirstReconnectWait;
  const QByteArray host = broker.host.toUtf8();
  int rc = mosquitto_connect_async(client, host.constData(), broker.port, broker.keepAliveSeconds);
  while (!stopping) {
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = mosquitto_loop(client, kLoopWaitMs, 1);
      if (rc == MOSQ_ERR_SUCCESS) {
        if (connected) {
          wait = kFirstReconnectWait;
        }
        continue;
      }
    }
    if (stopping) {
      break;
    }
    const bool wasConnected = connected.exchange(false);
    if (certificateRejected) {
      QMetaObject::invokeMethod(
          this,
          [this, host = broker.host, port = broker.port] {
            emit CertificateRejected(
                QStringLiteral("the broker %1:%2 showed a certificate that does not verify "
                               "against the CA in %3 (or is not for that host name)")
                    .arg(host)
                    .arg(port)
                    .arg(broker.caFile));
          },
          Qt::QueuedConnection);
      break;
    }
    const QString why = ErrorText(rc);
    if (wasConnected || why != lastFailure) {
      lastFailure = why;
      QMetaObject::invokeMethod(
          this, [this, why] { emit Disconnected(why); }, Qt::QueuedConnection);
    }
    if (!WaitBeforeReconnect(wait)) {
      break;
    }
    wait = std::min(wait * 2, kLongestReconnectWait);
    rc = mosquitto_reconnect_async(client);
  }
}

bool MqttClient::WaitBeforeReconnect(std::chrono::seconds wait) {
  std::unique_lock lock(waitMutex);
  return !waitWake.wait_for(lock, wait, [this] { return stopping.load(); });
}

bool MqttClient::Publish(const QString& topic, const QByteArray& payload, bool retain,
                         const QByteArray& correlation) {
  if (!connected || client == nullptr) {
    return false;
  }
  mosquitto_property* properties = nullptr;
  if (!correlation.isEmpty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                  static_cast<std::uint16_t>(correlation.size()));
  }
  ++unacknowledged;
  const int rc = mosquitto_publish_v5(client, nullptr, topic.toUtf8().constData(),
                                      static_cast<int>(payload.size()), payload.constData(), 1,
                                      retain, properties);
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) {
    --unacknowledged;
    return false;
  }
  return true;
}

void MqttClient::Stop(std::chrono::milliseconds grace) {
  if (!network.joinable()) {
    return;
  }
  const auto until = std::chrono::steady_clock::now() + grace;
  while (connected && unacknowledged > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopping = true;
  if (connected) {
    mosquitto_disconnect_v5(client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  }
  waitWake.notify_all();
  network.join();
  connected = false;
}

// --- on the network thread -----------------------------------------------------

void MqttClient::OnConnect(mosquitto*, void* data, int rc, int, const mosquitto_property*) {
  auto* self = static_cast<MqttClient*>(data);
  if (rc != 0) {
    // The broker refused the connection (a login it does not know, say):
    // it closes it, and the loop tries again after its wait.
    const QString why = QStringLiteral("the broker refused the connection: %1")
                            .arg(QString::fromUtf8(mosquitto_reason_string(rc)));
    if (why != self->lastFailure) {
      self->lastFailure = why;
      QMetaObject::invokeMethod(
          self, [self, why] { emit self->Disconnected(why); }, Qt::QueuedConnection);
    }
    return;
  }
  self->lastFailure.clear();
  self->unacknowledged = 0;
  for (const QString& topic : self->subscriptions) {
    mosquitto_subscribe_v5(self->client, nullptr, topic.toUtf8().constData(), 1,
                           MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                           nullptr);
  }
  self->connected = true;
  QMetaObject::invokeMethod(
      self, [self] { emit self->Connected(); }, Qt::QueuedConnection);
}

void MqttClient::OnDisconnect(mosquitto*, void* data, int, const mosquitto_property*) {
  static_cast<MqttClient*>(data)->connected = false;
}

void MqttClient::OnMessage(mosquitto*, void* data, const mosquitto_message* message,
                           const mosquitto_property* properties) {
  auto* self = static_cast<MqttClient*>(data);
  MqttMessage taken;
  taken.topic = QString::fromUtf8(message->topic);
  taken.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
  taken.retained = message->retain;
  void* correlation = nullptr;
  std::uint16_t length = 0;
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &length,
                                     false) != nullptr) {
    taken.correlation = QByteArray(static_cast<const char*>(correlation), length);
    free(correlation);  // the library's copy, made with malloc
  }
  QMetaObject::invokeMethod(
      self, [self, taken] { emit self->MessageArrived(taken); }, Qt::QueuedConnection);
}

void MqttClient::OnPublish(mosquitto*, void* data, int, int, const mosquitto_property*) {
  auto* self = static_cast<MqttClient*>(data);
  if (self->unacknowledged > 0) {
    --self->unacknowledged;
  }
}

void MqttClient::OnLog(mosquitto*, void* data, int level, const char* text) {
  if (level == MOSQ_LOG_ERR && std::strstr(text, kCertificateFailure) != nullptr) {
    static_cast<MqttClient*>(data)->certificateRejected = true;
  }
}

}  // namespace panel::gateway
