#include "gateway/topic_store.h"

namespace panel::gateway {

void TopicStore::Set(const QString& topic, const QByteArray& payload) {
  Entry& entry = topics[topic];
  if (entry.sent && entry.payload == payload) {
    return;
  }
  entry.payload = payload;
  entry.sent = connected && send(topic, payload);
}

void TopicStore::SetConnected(bool isConnected) {
  connected = isConnected;
  for (auto& [topic, entry] : topics) {
    entry.sent = connected && send(topic, entry.payload);
  }
}

QByteArray TopicStore::Payload(const QString& topic) const {
  const auto found = topics.find(topic);
  return found == topics.end() ? QByteArray() : found->second.payload;
}

}  // namespace panel::gateway
