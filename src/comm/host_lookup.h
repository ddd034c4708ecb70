// Looks a host name up without holding the line's thread, and without
// holding the program's end. The system's resolver cannot be interrupted: a
// name server that never answers keeps it for as long as its own retries
// last (seconds, many of them). So each lookup runs on a thread of its own
// that nobody waits for; one given up (the line closed, its connect time
// run out) just ends unheard, and a program that is done exits at once
// instead of waiting for it.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace panel::comm {

class HostLookup final : public QObject {
  Q_OBJECT

 public:
  // Turns a host name into its addresses, blocking; none when it does not
  // resolve. Runs on the lookup's own thread.
  using Resolver = std::function<QList<QHostAddress>(const QString& host)>;
  // The system's resolver.
  static Resolver SystemResolver();

  explicit HostLookup(Resolver resolver = SystemResolver(), QObject* parent = nullptr);
  // Gives up a lookup under way.
  ~HostLookup() override;

  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Starts looking `host` up, giving up one under way; Found tells the
  // outcome on this object's thread, never before this returns.
  void Start(const QString& host);
  // Gives up the lookup under way: Found is not told for it.
  void Abandon();

 signals:
  // The addresses `host` resolves to; none when it does not resolve.
  void Found(const QList<QHostAddress>& addresses);

 private:
  struct Pending;
  Resolver resolver;
  std::shared_ptr<Pending> pending;
};

}  // namespace panel::comm
