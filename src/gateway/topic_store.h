// The latest payload of every retained topic the gateway publishes, and
// whether the broker has it. A topic is sent when its payload changes while
// the broker is connected, and every topic again after each connect. While
// the broker is away nothing queues up: a new value replaces the one held,
// so memory stays at one payload per topic however long the outage.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>

namespace panel::gateway {

class TopicStore {
 public:
  // Hands one retained message to the broker connection; false when it
  // could not take it (it is sent again after the next connect).
  using Send = std::function<bool(const QString& topic, const QByteArray& payload)>;

  explicit TopicStore(Send send) : send(std::move(send)) {}

  // Keeps the payload; sends it at once when it changed and the broker is
  // connected.
  void Set(const QString& topic, const QByteArray& payload);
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
  };

  Send send;
  std::map<QString, Entry> topics;
  bool connected = false;
};

}  // namespace panel::gateway
