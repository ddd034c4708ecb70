/*
 * Runs socat as a child process that joins two pseudo-terminals, learns their paths from its log
 * and plays the far end through a raw file descriptor. Start must succeed before bytes can move;
 * the write and read calls then share farFd, polling it because it is non-blocking. Kill ends both
 * process and descriptor, after which those calls return at once.
 */
#include "socat_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>

namespace panel::comm::testing {

namespace {

// socat -d -d says "N PTY is /dev/pts/5" for each end, then this once both
// are ready.
const QRegularExpression kPtyLine(QStringLiteral(R"(PTY is (\S+))"));
constexpr QLatin1StringView kReadyLine{"starting data transfer loop"};

constexpr std::chrono::milliseconds kSocatStopLimit = 5s;
constexpr std::chrono::milliseconds kWritePollPeriod = 100ms;
constexpr std::size_t kReadPiece = 65536;

// Appends what the far end holds; false once it has ended or failed.
bool ReadPiece(int fd, QByteArray& got) {
  char piece[kReadPiece];
  const ssize_t n = ::read(fd, piece, sizeof piece);
  if (n > 0) {
    got.append(piece, n);
    return true;
  }
  // A read of 0 is the end; EAGAIN and EINTR only mean nothing was taken this time, so the caller
  // polls again.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Gives 0 once the deadline has passed, so a wait returns at once; a negative value would wait
// forever.
int MillisecondsLeft(const QDeadlineTimer& deadline) {
  return static_cast<int>(deadline.remainingTime());
}

}  // namespace

SocatPair::~SocatPair() {
  Kill();
}

bool SocatPair::Start(QString* error) {
  socat.setProgram(QStringLiteral("socat"));
  socat.setArguments({QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                      QStringLiteral("pty,raw,echo=0")});
  socat.setProcessChannelMode(QProcess::SeparateChannels);
  socat.start();
  QDeadlineTimer deadline(kSocatStartLimit);
  if (!socat.waitForStarted(MillisecondsLeft(deadline))) {
    *error = QStringLiteral("socat did not start: ") + socat.errorString();
    return false;
  }
  // canReadLine, readLine and waitForReadyRead follow the current channel, and socat logs to
  // standard error.
  socat.setReadChannel(QProcess::StandardError);
  QStringList paths;
  QByteArray log;
  bool ready = false;
  while (!ready && !deadline.hasExpired()) {
    if (!socat.canReadLine() && !socat.waitForReadyRead(MillisecondsLeft(deadline))) {
      continue;
    }
    while (socat.canReadLine()) {
      const QString line = QString::fromLocal8Bit(socat.readLine());
      log += line.toLocal8Bit();
      if (const auto match = kPtyLine.match(line); match.hasMatch()) {
        paths << match.captured(1);
      }
      // Latched, since lines after the ready one in the same batch would otherwise clear it.
      ready = ready || line.contains(kReadyLine);
    }
  }
  if (!ready || paths.size() != 2) {
    *error = QStringLiteral("socat did not set up its pair: ") + QString::fromLocal8Bit(log);
    return false;
  }
  nearPath = paths[0];
  farPath = paths[1];

  // O_NONBLOCK leaves the waiting to poll and its time limits; O_NOCTTY keeps the terminal from
  // becoming the test's controlling one.
  farFd = ::open(farPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (farFd < 0) {
    *error = QStringLiteral("cannot open the far end %1: %2").arg(farPath, qt_error_string(errno));
    return false;
  }
  termios raw{};
  if (::tcgetattr(farFd, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(farFd, TCSANOW, &raw);
  }
  return true;
}

void SocatPair::WriteFar(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size() && farFd >= 0) {
    // A write may take only part: if 6 of 10 bytes go, the next starts at offset 6 with 4 left.
    const ssize_t written = ::write(farFd, bytes.constData() + done, bytes.size() - done);
    if (written > 0) {
      done += written;
    } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd far{farFd, POLLOUT, 0};
      ::poll(&far, 1, static_cast<int>(kWritePollPeriod.count()));
    } else {
      return;
    }
  }
}

// May return more than `count`, since a piece is taken whole: asked for 8, with 5 and then 7
// arriving, it returns 12.
QByteArray SocatPair::ReadFar(qsizetype count, std::chrono::milliseconds limit) {
  QByteArray got;
  QDeadlineTimer deadline(limit);
  while (got.size() < count && farFd >= 0 && !deadline.hasExpired()) {
    pollfd far{farFd, POLLIN, 0};
    if (::poll(&far, 1, MillisecondsLeft(deadline)) <= 0) {
      continue;
    }
    if (!ReadPiece(farFd, got)) {
      break;
    }
  }
  return got;
}

QByteArray SocatPair::ReadFarUntilQuiet(std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds limit) {
  QByteArray got;
  QDeadlineTimer deadline(limit);
  while (farFd >= 0 && !deadline.hasExpired()) {
    pollfd far{farFd, POLLIN, 0};
    // Each piece restarts the quiet time: with 50 ms, bytes at 30 and 70 ms end the read at 120
    // ms.
    if (::poll(&far, 1, static_cast<int>(quiet.count())) <= 0) {
      break;
    }
    if (!ReadPiece(farFd, got)) {
      break;
    }
  }
  return got;
}

void SocatPair::Kill() {
  if (socat.state() != QProcess::NotRunning) {
    socat.kill();
    socat.waitForFinished(static_cast<int>(kSocatStopLimit.count()));
  }
  CloseFar();
}

void SocatPair::CloseFar() {
  if (farFd >= 0) {
    ::close(farFd);
    // Marks the end closed, so the destructor's Kill after an explicit one doesn't close a reused
    // descriptor number.
    farFd = -1;
  }
}

}  // namespace panel::comm::testing
