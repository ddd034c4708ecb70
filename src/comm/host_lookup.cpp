#include "comm/host_lookup.h"

#include <QMetaObject>
#include <mutex>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace panel::comm {

// Shared by the object and its lookup thread: the thread tells the object
// only while it has not given the lookup up, both under the lock, so the
// object is alive whenever it is told.
struct HostLookup::Pending {
  std::mutex lock;
  HostLookup* owner = nullptr;  // none once given up
};

HostLookup::Resolver HostLookup::SystemResolver() {
  return [](const QString& host) {
#ifdef _WIN32
    // Windows' resolver answers only once the sockets library is started
    // in the process; started once, and left for the process's end.
    static const bool started = [] {
      WSADATA data{};
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
    QList<QHostAddress> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0) {
      return addresses;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      const QHostAddress address(entry->ai_addr);
      if (!address.isNull() && !addresses.contains(address)) {
        addresses.append(address);
      }
    }
    ::freeaddrinfo(found);
    return addresses;
  };
}

HostLookup::HostLookup(Resolver resolver, QObject* parent)
    : QObject(parent), resolver(std::move(resolver)) {}

HostLookup::~HostLookup() {
  Abandon();
}

void HostLookup::Start(const QString& host) {
  Abandon();
  pending = std::make_shared<Pending>();
  pending->owner = this;
  std::thread([pending = pending, resolve = resolver, host] {
    const QList<QHostAddress> addresses = resolve(host);
    const std::scoped_lock locked(pending->lock);
    if (pending->owner == nullptr) {
      return;  // given up meanwhile
    }
    HostLookup* owner = pending->owner;
    QMetaObject::invokeMethod(
        owner,
        [owner, pending, addresses] {
          if (owner->pending == pending) {
            emit owner->Found(addresses);
          }
        },
        Qt::QueuedConnection);
  }).detach();
}

void HostLookup::Abandon() {
  if (!pending) {
    return;
  }
  const std::scoped_lock locked(pending->lock);
  pending->owner = nullptr;
  pending.reset();
}

}  // namespace panel::comm
