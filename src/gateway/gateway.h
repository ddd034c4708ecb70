// The gateway: every line of the configuration polled by its LinePoller,
// what the controllers answer published to the broker as retained topics
// (TopicStore), their availability, the Home Assistant discovery messages,
// and the commands that the configuration allows, written through the same
// links.
//
// A controller is "online" from its first decoded answer. It goes "offline"
// by the panel's no-answer rule (tools::kAnswerTimeout, as a parameter set
// task uses it): a request to it went unanswered and nothing from it has
// been decoded for that long. Waiting its turn on a busy line is not silence:
// only a request of its own that got no good answer starts the count. A line
// that goes away takes its controllers offline at once.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "comm/line_factory.h"
#include "gateway/commands.h"
#include "gateway/controller_topics.h"
#include "gateway/credentials.h"
#include "gateway/discovery.h"
#include "gateway/gateway_config.h"
#include "gateway/line_poller.h"
#include "gateway/mqtt_client.h"
#include "gateway/topic_store.h"

namespace panel::gateway {

// How long the broker is given to take the last messages at a stop.
inline constexpr std::chrono::milliseconds kStopGrace{600};

class Gateway final : public QObject, private LineListener {
  Q_OBJECT

 public:
  Gateway(GatewayConfig config, std::optional<Credentials> credentials, comm::LineMaker makeLine,
          QObject* parent = nullptr);
  ~Gateway() override;

  // Starts polling every line and connecting to the broker. False with
  // `error` when the broker connection cannot even be set up.
  bool Start(QString* error);
  // Stops polling, publishes every controller and the gateway "offline",
  // gives the broker kStopGrace to take them, and disconnects.
  void Stop();
  // Each published value also goes to this file, with the time it was
  // handed to the broker connection (for the benchmark).
  void TraceTo(const QString& path);

 signals:
  // The broker's certificate was rejected: the gateway cannot go on.
  void Fatal(const QString& why);

 private:
  struct Controller {
    const ControllerConfig* config = nullptr;
    int line = 0;
    int onLine = 0;  // its place among its line's controllers
    BlocksSeen seen = 0;
    bool online = false;
    bool missed = false;  // a request of its own went unanswered since the last answer
    Clock::time_point lastAnswer{};
    DiscoveryFacts facts;
  };
  struct PendingCommand {
    int controller;
    QString item;
    CommandPayload payload;
    QByteArray correlation;
  };

  // LineListener
  void OnLinkEvent(int line, int controller, const link::LinkEvent& event) override;
  void OnLineState(int line, bool up, const QString& text) override;
  void OnWriteOutcome(int line, std::uint64_t tag, const WriteOutcome& outcome) override;

  void OnConnected();
  void OnDisconnected(const QString& why);
  void OnMessage(const MqttMessage& message);
  void SetAvailability(Controller& controller, bool online, const QString& why);
  void CheckSilence();
  void PublishDiscovery(const Controller& controller);
  void PublishResult(const Controller& controller, const QByteArray& payload,
                     const QByteArray& correlation);
  Controller& ControllerOn(int line, int onLine);
  bool Send(const QString& topic, const QByteArray& payload);

  const GatewayConfig config;
  MqttClient client;
  TopicStore store;
  std::vector<Controller> controllers;
  std::vector<std::unique_ptr<LinePoller>> pollers;
  std::map<std::uint64_t, PendingCommand> pending;
  std::uint64_t nextTag = 1;
  QTimer silenceCheck;
  std::unique_ptr<QFile> trace;
  bool stopped = false;
};

// One line on standard error, for the journal.
void Log(const QString& text);

}  // namespace panel::gateway
