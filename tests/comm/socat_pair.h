// Two pseudo-terminals joined by socat: the component opens the near end and
// the test plays the controller on the far end.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>

namespace panel::comm::testing {

using namespace std::chrono_literals;

// How long socat may take to set up its pair.
inline constexpr std::chrono::milliseconds kSocatStartLimit = 10s;

class SocatPair {
 public:
  SocatPair() = default;
  ~SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  // Starts socat and opens the far end. False, with the reason in *error,
  // when either fails.
  bool Start(QString* error);
  const QString& NearPath() const { return nearPath; }
  const QString& FarPath() const { return farPath; }

  // Writes all bytes to the far end.
  void WriteFar(const QByteArray& bytes);
  // Reads from the far end until `count` bytes have come or `limit` has
  // passed, and returns what came.
  QByteArray ReadFar(qsizetype count, std::chrono::milliseconds limit);
  // Reads from the far end until nothing has come for `quiet` (or `limit`
  // has passed) and returns what came.
  QByteArray ReadFarUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

  // Kills socat outright, as when the line's far end vanishes, and closes
  // the far end.
  void Kill();

 private:
  void CloseFar();

  QProcess socat;
  QString nearPath;
  QString farPath;
  int farFd = -1;
};

}  // namespace panel::comm::testing
