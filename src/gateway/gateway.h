// The gateway: every line of the configuration polled by its LinePoller,
// what the controllers answer published to the broker as retained topics
// (TopicStore), their availability, the Home Assistant discovery messages,
// and the commands that the configuration allows, written through the same
// links.
//
// A controller is "online" from its first decoded answer. It goes "offline"
// by the panel's no-answer rule (link::kAnswerTimeout, as a parameter set
// task uses it): a request to it went unanswered and nothing from it has
// been decoded for that long. Waiting its turn on a busy line is not silence:
// only a request of its own that got no good answer starts the count. A line
// that goes away takes its controllers offline at once (AnswerWatch).
//
// A controller's "online" is retained with an expiry of
// kAvailabilityExpiryKeepAlives keepalives and said again every keepalive
// while it holds: a gateway killed without a goodbye (its last will covers
// only its own topic) leaves no controller "online" at the broker for
// longer than that.
//
// The health of every line and controller (health_topics.h) is published
// every kHealthInterval.
//
// Every controller's value topics are published on change, each at most
// once per kValueTopicInterval (the latest value goes), so that a fast line
// cannot flood the broker and its subscribers. Commands are taken for every
// controller: one whose commands are off answers "not allowed".
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "comm/line_factory.h"
#include "gateway/commands.h"
#include "gateway/controller_topics.h"
#include "gateway/credentials.h"
#include "gateway/discovery.h"
#include "gateway/gateway_config.h"
#include "gateway/health_topics.h"
#include "gateway/line_poller.h"
#include "gateway/log_line.h"
#include "gateway/mqtt_client.h"
#include "bus/timebase.h"
#include "gateway/topic_store.h"

namespace panel::gateway {

// How long the broker is given to take the last messages at a stop.
inline constexpr std::chrono::milliseconds kStopGrace{600};
// The least time between two publishes of one value topic of a controller.
inline constexpr std::chrono::milliseconds kValueTopicInterval{1000};
// How many keepalives a controller's retained "online" outlives the last
// time the gateway said it.
inline constexpr int kAvailabilityExpiryKeepAlives = 3;
// How many refused topics are named in the log; beyond them only counted.
inline constexpr int kRefusedTopicsNamed = 100;

// Whether a controller is online, by the no-answer rule above; the times
// are the gateway's clock.
class AnswerWatch {
 public:
  // An answer was decoded. True when that makes it online.
  bool Answered(Clock::time_point now);
  // A request of its own got no good answer.
  void Missed() { missed = true; }
  // Its line went away. True when that makes it offline.
  bool LineDown();
  // True when the silence since its last answer makes it offline now.
  bool SilentAt(Clock::time_point now);
  bool Online() const { return online; }

 private:
  bool online = false;
  bool missed = false;  // a request of its own went unanswered since the last answer
  Clock::time_point lastAnswer{};
};

class Gateway final : public QObject, private LineListener {
  Q_OBJECT

 public:
  Gateway(GatewayConfig config, std::optional<Credentials> credentials, comm::LineMaker makeLine,
          Timebase& timebase = SteadyTime(), QObject* parent = nullptr);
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
    AnswerWatch answers;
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
  void OnPublishRefused(const QString& topic, int reasonCode, const QString& reason);
  void OnSessionTakenOver(bool toldByBroker, std::chrono::seconds wait);
  void SetAvailability(Controller& controller, bool online, const QString& why);
  void CheckSilence();
  void RefreshOnline();
  void PublishHealth();
  void PublishDiscovery(const Controller& controller);
  void PublishResult(const Controller& controller, const QByteArray& payload,
                     const QByteArray& correlation);
  Controller& ControllerOn(int line, int onLine);
  bool Send(const QString& topic, const QByteArray& payload);

  const GatewayConfig config;
  Timebase& timebase;
  MqttClient client;
  TopicStore store;
  std::vector<Controller> controllers;
  std::vector<std::unique_ptr<LinePoller>> pollers;
  std::map<std::uint64_t, PendingCommand> pending;
  std::uint64_t nextTag = 1;
  std::unique_ptr<Timebase::Alarm> silenceCheck;
  std::unique_ptr<Timebase::Alarm> onlineRefresh;
  std::unique_ptr<Timebase::Alarm> healthPublish;
  std::set<QString> availabilityTopics;  // the controllers'
  std::chrono::seconds availabilityExpiry;
  std::unique_ptr<QFile> trace;
  bool stopped = false;
  std::set<QString> refusedTopics;  // named in the log once each
  bool moreRefusedTold = false;     // beyond kRefusedTopicsNamed
  std::uint64_t refusedPublishes = 0;
};

}  // namespace panel::gateway
