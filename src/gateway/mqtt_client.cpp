/*
 * Keeps one session with the broker going from a thread of its own and passes what happens there
 * to the object's thread. Start gives the client all its settings before the thread begins; Run
 * then drives the library's loop, and the callbacks answer from inside it. They leave what they
 * learn in fields such as takenOver and certificateRejected, which Run reads when the loop fails,
 * to choose between giving up and waiting as ReconnectWait says. Publish shares the atomics with
 * that thread, and the in-flight map under its lock. Stop must have joined the thread before the
 * client is destroyed.
 */
#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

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
// The library's own words when the certificate does not name the host.
constexpr const char* kHostNameFailure = "host name verification failed";
// PUBACK reason codes from this one on are failures.
constexpr int kFirstFailureReason = 0x80;

// MOSQ_ERR_ERRNO only says that a system call failed, so the reason is taken from errno instead of
// the library's own texts.
QString ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) {
    return QString::fromLocal8Bit(std::strerror(errno));
  }
  return QString::fromUtf8(mosquitto_strerror(rc));
}

// The library's set-up is for the whole process, so it is done once however many clients are made.
std::once_flag libraryReady;

}  // namespace

void ReconnectWait::Connected(TimePoint now) {
  connectedAt = now;
}

// Each call returns the current wait and doubles the stored one for the next call. While no
// connection can be made, the waits run 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to the limit.
// Take-over waits have a series of their own: 60, 120, 240, 480, then 900 s.
ReconnectWait::Wait ReconnectWait::Lost(TimePoint now, bool takenOver) {
  // Without a session since the last call there is no length to judge, so a failed attempt neither
  // adds to the short sessions nor clears them.
  if (connectedAt) {
    const auto lasted = now - *connectedAt;
    connectedAt.reset();
    // A session of 20 minutes resets the ordinary wait below but not the take-over wait: two
    // clients that displace each other at that pace still move further apart. Only an hour's
    // session brings it back to 60 s.
    if (lasted >= kSettledSession) {
      nextTakeOver = kFirstTakeOverWait;
    }
    if (lasted >= kShortSession) {
      next = kFirstReconnectWait;
      shortSessions = 0;
    } else {
      // With three sessions of 5 s each, the first two losses give ordinary waits of 1 and 2 s;
      // the third reaches the limit and gives the take-over wait.
      ++shortSessions;
    }
  }
  if (takenOver || shortSessions >= kShortSessionsForTakeOver) {
    const Wait wait{nextTakeOver, takenOver ? Why::kTakenOver : Why::kThrownOffRepeatedly};
    nextTakeOver = std::min(nextTakeOver * 2, kLongestTakeOverWait);
    // Counting starts over, so it takes another three short sessions, or word from the broker, to
    // get the next take-over wait.
    shortSessions = 0;
    return wait;
  }
  const Wait wait{next, Why::kLost};
  next = std::min(next * 2, kLongestReconnectWait);
  return wait;
}

// Returns the end of a sentence that Run begins with "showed a certificate that". A definite
// verify error is named even if the host name failed too; the host name is given as the reason
// only when the verify result names none.
QString CertificateFailureText(long verifyResult, bool hostNameFailed, const QString& caFile,
                               const QString& host) {
  switch (verifyResult) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
      if (hostNameFailed) {
        return QStringLiteral("is not for the host name %1").arg(host);
      }
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("has expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("is not valid yet (or this machine's clock is behind)");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return QStringLiteral("does not verify against the CA in %1").arg(caFile);
    default:
      break;
  }
  // OpenSSL's text for X509_V_OK is "ok", which would read as a contradiction after "was
  // rejected". This also covers a rejection for which OnLog found no SSL object and left the
  // result at 0.
  if (verifyResult == X509_V_OK || verifyResult == X509_V_ERR_UNSPECIFIED) {
    return QStringLiteral("was rejected in the TLS handshake");
  }
  return QStringLiteral("was rejected: %1")
      .arg(QString::fromUtf8(X509_verify_cert_error_string(verifyResult)));
}

MqttClient::MqttClient(BrokerConfig broker, std::optional<Credentials> credentials, LastWill will,
                       QObject* parent)
    : QObject(parent),
      broker(std::move(broker)),
      credentials(std::move(credentials)),
      will(std::move(will)) {
  // Lets Qt copy an MqttMessage into a queued signal, also for receivers on other threads.
  qRegisterMetaType<MqttMessage>();
  std::call_once(libraryReady, [] { mosquitto_lib_init(); });
}

MqttClient::~MqttClient() {
  // The network thread works on the client until it is joined, so this comes before the destroy.
  // It does nothing if Start never got as far as the thread, or if Stop was called already.
  Stop(std::chrono::milliseconds(0));
  if (client != nullptr) {
    mosquitto_destroy(client);
  }
}

// On failure the client made so far stays in place for the destructor to free, and no thread is
// running. Call it once per object: a second call would replace the client pointer.
bool MqttClient::Start(QString* error) {
  // The true asks for a clean start: the broker keeps no subscriptions between connections, which
  // is why OnConnect subscribes each time. The callbacks get `this` back as their data pointer.
  client = mosquitto_new(broker.clientId.toUtf8().constData(), true, this);
  if (client == nullptr) {
    *error = QStringLiteral("the MQTT library could not make a client");
    return false;
  }
  // Reason codes, correlation data and message expiry exist only in MQTT 5, so the version is set
  // before connecting.
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Publish and Stop call into the client while Run is in its loop; the library has to be told
  // that threads other than its own are used.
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
  // The will travels inside the CONNECT packet, so it must be set before the thread starts. It
  // goes with QoS 1 and retained.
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
  ReconnectWait waits;
  const QByteArray host = broker.host.toUtf8();
  // A failure here is not handled apart: its code skips the loop call below and goes through the
  // same wait as a lost connection.
  int rc = mosquitto_connect_async(client, host.constData(), broker.port, broker.keepAliveSeconds);
  bool sessionOpen = false;
  while (!stopping) {
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = mosquitto_loop(client, kLoopWaitMs, 1);
      // OnConnect ran inside the loop call just made. sessionOpen lets only the first pass after
      // it record the time; otherwise each pass would move the start and every session would look
      // short.
      if (!sessionOpen && connected) {
        sessionOpen = true;
        waits.Connected(std::chrono::steady_clock::now());
      }
      if (rc == MOSQ_ERR_SUCCESS) {
        continue;
      }
    }
    // Stop's own disconnect also makes the loop return an error, which must not be told as a loss.
    if (stopping) {
      break;
    }
    sessionOpen = false;
    const bool wasConnected = connected.exchange(false);
    if (certificateRejected) {
      const QString why = QStringLiteral("the broker %1:%2 showed a certificate that %3")
                              .arg(broker.host)
                              .arg(broker.port)
                              .arg(CertificateFailureText(verifyResult, hostNameFailed,
                                                          broker.caFile, broker.host));
      // The texts are captured by value because the lambda runs later, on the object's thread,
      // when this function may have returned.
      QMetaObject::invokeMethod(
          this, [this, why] { emit CertificateRejected(why); }, Qt::QueuedConnection);
      break;
    }
    const ReconnectWait::Wait wait = waits.Lost(std::chrono::steady_clock::now(), takenOver);
    // Cleared once used, so that the next ordinary loss is not taken for another take-over.
    const bool toldByBroker = std::exchange(takenOver, false);
    if (wait.why != ReconnectWait::Why::kLost) {
      // Forgotten here so that a failure after the take-over's wait is told even if it has the
      // same words as one before it.
      lastFailure.clear();
      QMetaObject::invokeMethod(
          this,
          [this, toldByBroker, seconds = wait.wait] {
            emit SessionTakenOver(toldByBroker, seconds);
          },
          Qt::QueuedConnection);
    } else {
      const QString why = ErrorText(rc);
      // During an outage the same error in a row is told once, not after every attempt. OnConnect
      // clears lastFailure, so the first loss after a session is told whatever its words.
      if (wasConnected || why != lastFailure) {
        lastFailure = why;
        QMetaObject::invokeMethod(
            this, [this, why] { emit Disconnected(why); }, Qt::QueuedConnection);
      }
    }
    if (!WaitBeforeReconnect(wait.wait)) {
      break;
    }
    // Uses the host, port and keep-alive given to the first connect.
    rc = mosquitto_reconnect_async(client);
  }
}

// True when the whole wait has passed, false when the client is stopping. The predicate keeps a
// spurious wake-up from cutting the wait short.
bool MqttClient::WaitBeforeReconnect(std::chrono::seconds wait) {
  std::unique_lock lock(waitMutex);
  return !waitWake.wait_for(lock, wait, [this] { return stopping.load(); });
}

bool MqttClient::Publish(const QString& topic, const QByteArray& payload, bool retain,
                         const QByteArray& correlation, std::chrono::seconds expiry) {
  if (!connected || client == nullptr) {
    return false;
  }
  mosquitto_property* properties = nullptr;
  if (!correlation.isEmpty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                  static_cast<std::uint16_t>(correlation.size()));
  }
  if (expiry.count() > 0) {
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                 static_cast<std::uint32_t>(expiry.count()));
  }
  // Counted before the hand-over because the PUBACK can arrive on the network thread before this
  // function goes on. Counted afterwards, it would find nothing to subtract and leave the count
  // one too high.
  ++unacknowledged;
  int mid = 0;
  std::lock_guard lock(publishMutex);
  const int rc = mosquitto_publish_v5(client, &mid, topic.toUtf8().constData(),
                                      static_cast<int>(payload.size()), payload.constData(), 1,
                                      retain, properties);
  // The library takes its own copy of the properties, so the list is freed here whether the
  // publish succeeded or not.
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) {
    --unacknowledged;
    return false;
  }
  inFlight[mid] = topic;
  return true;
}

void MqttClient::Stop(std::chrono::milliseconds grace) {
  if (!network.joinable()) {
    return;
  }
  const auto until = std::chrono::steady_clock::now() + grace;
  // Ends early when the connection is lost, since no acknowledgement can come then. With a grace
  // of 0 it does not wait at all.
  while (connected && unacknowledged > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Set before the disconnect so that Run, when its loop call fails, already sees that this is the
  // end. It is never cleared, so a stopped client cannot be started again.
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
  // A count left from the lost connection could keep Stop waiting for its whole grace.
  self->unacknowledged = 0;
  {
    // Messages of an earlier connection are acknowledged there or never.
    std::lock_guard lock(self->publishMutex);
    self->inFlight.clear();
  }
  // Read without a lock, so the list has to be set before Start.
  for (const QString& topic : self->subscriptions) {
    mosquitto_subscribe_v5(self->client, nullptr, topic.toUtf8().constData(), 1,
                           MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                           nullptr);
  }
  // Set last: Publish refuses until now, so no new message can be wiped out by the resets above.
  self->connected = true;
  QMetaObject::invokeMethod(
      self, [self] { emit self->Connected(); }, Qt::QueuedConnection);
}

void MqttClient::OnDisconnect(mosquitto*, void* data, int rc, const mosquitto_property*) {
  auto* self = static_cast<MqttClient*>(data);
  // The broker's DISCONNECT reason: another client connected with this
  // client id and took the session over.
  if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
    self->takenOver = true;
  }
  self->connected = false;
}

void MqttClient::OnMessage(mosquitto*, void* data, const mosquitto_message* message,
                           const mosquitto_property* properties) {
  auto* self = static_cast<MqttClient*>(data);
  MqttMessage taken;
  taken.topic = QString::fromUtf8(message->topic);
  // The library frees the message when this callback returns, while the signal is delivered later,
  // so topic and payload are copied.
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

// The PUBACK carries only a message id; the map turns it back into the topic. Reason 135 is above
// 128, so it is told with that topic, while 0 and 16 just clear the entry.
void MqttClient::OnPublish(mosquitto*, void* data, int mid, int reason, const mosquitto_property*) {
  auto* self = static_cast<MqttClient*>(data);
  if (self->unacknowledged > 0) {
    --self->unacknowledged;
  }
  QString topic;
  {
    std::lock_guard lock(self->publishMutex);
    const auto found = self->inFlight.find(mid);
    // An id from before the last connect, which OnConnect has dropped.
    if (found == self->inFlight.end()) {
      return;
    }
    topic = std::move(found->second);
    self->inFlight.erase(found);
  }
  if (reason < kFirstFailureReason) {
    return;  // taken (16: taken, though nobody subscribes)
  }
  const QString text = QString::fromUtf8(mosquitto_reason_string(reason));
  QMetaObject::invokeMethod(
      self, [self, topic, reason, text] { emit self->PublishRefused(topic, reason, text); },
      Qt::QueuedConnection);
}

// The loop's return code does not say why a TLS handshake failed, so the cause is read from the
// library's log text. The host name line only changes the wording; the certificate line is what
// makes Run give up.
void MqttClient::OnLog(mosquitto* mosq, void* data, int level, const char* text) {
  if (level != MOSQ_LOG_ERR) {
    return;
  }
  auto* self = static_cast<MqttClient*>(data);
  if (std::strstr(text, kHostNameFailure) != nullptr) {
    self->hostNameFailed = true;
  }
  if (std::strstr(text, kCertificateFailure) != nullptr) {
    self->certificateRejected = true;
    // Told while the handshake's connection still stands: why it failed.
    if (const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq)); ssl != nullptr) {
      self->verifyResult = SSL_get_verify_result(ssl);
    }
  }
}

}  // namespace panel::gateway
