// The latest payload of every retained topic the gateway publishes, and
// whether the broker has it. A topic is sent when its payload changes while
// the broker is connected, and every topic again after each connect. While
// the broker is away nothing queues up: a new value replaces the one held,
// so memory stays at one payload per topic however long the outage.
//
// A topic may be given a least interval: a change that comes sooner than
// that after the topic was last sent is held, and the latest payload goes
// once the interval is over. So a value that changes with every poll of a
// fast line reaches the broker at a bounded rate, and never late by more
// than the interval.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "bus/timebase.h"

namespace panel::gateway {

using bus::Clock;
using bus::Timebase;

class TopicStore {
 public:
  // Hands one retained message to the broker connection; false when it
  // could not take it (it is sent again after the next connect).
  using Send = std::function<bool(const QString& topic, const QByteArray& payload)>;

  TopicStore(Send send, Timebase& timebase);

  // Keeps the payload; sends it when it changed and the broker is
  // connected: at once, or no sooner than `interval` after the topic was
  // last sent.
  void Set(const QString& topic, const QByteArray& payload,
           std::chrono::milliseconds interval = std::chrono::milliseconds(0));
  // Connected: every topic is sent again (the broker may have restarted
  // without its retained messages). Disconnected: nothing is sent.
  void SetConnected(bool connected);
  bool Connected() const { return connected; }

  std::size_t TopicCount() const { return topics.size(); }
  // The payload held for a topic; empty for one never set.
  QByteArray Payload(const QString& topic) const;

 private:
  struct Entry {
    QByteArray payload;
    bool sent = false;  // the broker was handed this payload
    bool everSent = false;
    QByteArray handed;       // the payload the broker was handed last
    bool handedNow = false;  // ... on this connection
    Clock::time_point sentAt{};
    std::chrono::milliseconds interval{0};
  };

  void Hand(const QString& topic, Entry& entry);
  void ArmFor(Clock::time_point at);
  void SendDue();

  Send send;
  Timebase& timebase;
  std::unique_ptr<Timebase::Alarm> due;
  Clock::time_point armedFor{};
  std::map<QString, Entry> topics;
  bool connected = false;
};

}  // namespace panel::gateway
