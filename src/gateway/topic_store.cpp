/*
 * Decides when each topic's latest payload goes to the broker. Set hands it over at once or leaves
 * it held, and one alarm serves all held topics: SendDue sends those that are due and arms it for
 * the earliest of the rest. Both use Hand, which marks an entry as sent only if the send
 * succeeded.
 */
#include "gateway/topic_store.h"

#include <algorithm>

namespace panel::gateway {

TopicStore::TopicStore(Send send, Timebase& timebase)
    : send(std::move(send)), timebase(timebase), due(timebase.MakeAlarm([this] { SendDue(); })) {}

void TopicStore::Set(const QString& topic, const QByteArray& payload,
                     std::chrono::milliseconds interval) {
  Entry& entry = topics[topic];
  entry.interval = interval;
  if (entry.sent && entry.payload == payload) {
    return;
  }
  entry.payload = payload;
  // Back to what the broker was handed last: nothing is held for it.
  entry.sent = entry.handedNow && entry.handed == payload;
  if (!connected || entry.sent) {
    return;
  }
  const Clock::time_point at = entry.sentAt + entry.interval;
  // Sent at 5.0 s with an interval of 1 s, a change at 5.3 s waits until 6.0 s. A topic never sent
  // has no such time and goes at once.
  if (entry.everSent && timebase.Now() < at) {
    ArmFor(at);
    return;  // held: SendDue takes it then
  }
  Hand(topic, entry);
}

void TopicStore::Hand(const QString& topic, Entry& entry) {
  // After a refusal the entry stays unsent with its old time, so a later Set tries again even with
  // the same payload.
  entry.sent = send(topic, entry.payload);
  if (entry.sent) {
    entry.everSent = true;
    entry.sentAt = timebase.Now();
    entry.handed = entry.payload;
    entry.handedNow = true;
  }
}

void TopicStore::ArmFor(Clock::time_point at) {
  // Only an earlier time moves a running alarm; later topics are found when SendDue looks for the
  // next one.
  if (!due->Armed() || at < armedFor) {
    armedFor = at;
    due->Arm(at);
  }
}

// Sends the held payloads whose interval is over, and waits for the next.
void TopicStore::SendDue() {
  if (!connected) {
    return;
  }
  const Clock::time_point now = timebase.Now();
  std::optional<Clock::time_point> next;
  for (auto& [topic, entry] : topics) {
    if (entry.sent) {
      continue;
    }
    const Clock::time_point at = entry.sentAt + entry.interval;
    if (at <= now) {
      Hand(topic, entry);
    } else {
      next = std::min(next.value_or(at), at);
    }
  }
  if (next) {
    ArmFor(*next);
  }
}

void TopicStore::SetConnected(bool isConnected) {
  connected = isConnected;
  if (!connected) {
    due->Disarm();
  }
  // Intervals are passed over here: after a connect every topic goes at once, and its interval
  // counts from then.
  for (auto& [topic, entry] : topics) {
    entry.sent = false;
    entry.handedNow = false;
    if (connected) {
      Hand(topic, entry);
    }
  }
}

QByteArray TopicStore::Payload(const QString& topic) const {
  const auto found = topics.find(topic);
  return found == topics.end() ? QByteArray() : found->second.payload;
}

}  // namespace panel::gateway
