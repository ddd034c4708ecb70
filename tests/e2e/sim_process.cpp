/*
 * Runs the simulator as a child process and turns its output into answers for the tests. Start()
 * reads the device path and any socket addresses from standard output, one line each, and waits
 * for the control FIFO before it returns. Standard error is the log: the frame and fault readers
 * first append what has newly arrived to the shared `log`, then parse it whole, so their results
 * also cover runs before a restart.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace panel::testing {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

}  // namespace

SimProcess::SimProcess(const QStringList& options) : options(options) {
  linkPath = dir.filePath(QStringLiteral("controller"));
  controlPath = dir.filePath(QStringLiteral("control"));
  Start();
}

SimProcess::~SimProcess() {
  Stop();
}

bool SimProcess::Start() {
  // Cleared first, so a start that fails after an earlier good one leaves Started() false.
  devicePath.clear();  // the log runs on across restarts
  QStringList arguments{QStringLiteral("--log"), QStringLiteral("--link"), linkPath,
                        QStringLiteral("--control"), controlPath};
  arguments << options;
  process.start(QStringLiteral(CONTROLLER_SIM_PATH), arguments);
  if (!process.waitForStarted(kStartTimeoutMs)) {
    return false;
  }
  // One deadline bounds all the waits below together, not each on its own.
  const QDeadlineTimer deadline(kStartTimeoutMs);
  while (!process.canReadLine() && !deadline.hasExpired()) {
    process.waitForReadyRead(100);
  }
  // If the deadline passed without a line, this reads nothing and Started() stays false.
  devicePath = QString::fromUtf8(process.readLine()).trimmed();
  // One line for each socket asked for; its port is kept, so a restart
  // listens at the same one.
  for (const QString& option : {QStringLiteral("--tcp"), QStringLiteral("--rtu-tcp")}) {
    const qsizetype at = options.indexOf(option);
    if (at < 0 || at + 1 >= options.size()) {
      continue;
    }
    while (!process.canReadLine() && !deadline.hasExpired()) {
      process.waitForReadyRead(100);
    }
    const QString address = QString::fromUtf8(process.readLine()).trimmed();
    (option == QStringLiteral("--tcp") ? modbusTcpAddress : rtuTcpAddress) = address;
    options[at + 1] = address.section(u':', -1);
  }
  // The control FIFO is made by the simulator; wait until it stands.
  while (::access(controlPath.toLocal8Bit().constData(), F_OK) != 0 && !deadline.hasExpired()) {
    process.waitForReadyRead(20);
  }
  return Started();
}

bool SimProcess::Control(const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  // Non-blocking, so that with no reader on the FIFO the open fails at once instead of hanging the
  // test.
  const int fd = ::open(controlPath.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                       static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

void SimProcess::Stop() {
  // Lets the destructor follow an explicit Stop() without harm.
  if (process.state() == QProcess::NotRunning) {
    return;
  }
  process.terminate();
  if (!process.waitForFinished(kStopTimeoutMs)) {
    process.kill();
    process.waitForFinished(kStopTimeoutMs);
  }
  // Takes in what was written up to the exit, so the last frames can still be read afterwards.
  log += process.readAllStandardError();
}

bool SimProcess::Restart() {
  Stop();
  return Start();
}

QStringList SimProcess::Frames(const char* direction, bool withDirection) {
  log += process.readAllStandardError();
  QStringList frames;
  // A log line: "<seconds> rx|tx <hex bytes>".
  const QRegularExpression frameLine(
      QStringLiteral("^\\S+\\s+(%1)\\s+([0-9A-Fa-f ]+)$").arg(QLatin1String(direction)));
  // The direction may be an alternation: "rx|tx" takes both kinds in log order, and the first
  // capture tells which one matched.
  for (const QByteArray& line : log.split('\n')) {
    const QRegularExpressionMatch match = frameLine.match(QString::fromUtf8(line).trimmed());
    if (match.hasMatch()) {
      const QString hex = match.captured(2).trimmed().toUpper();
      frames << (withDirection ? match.captured(1) + u' ' + hex : hex);
    }
  }
  return frames;
}

QStringList SimProcess::MasterFaults() {
  log += process.readAllStandardError();
  QStringList faults;
  const QRegularExpression masterLine(QStringLiteral("^\\S+\\s+master\\s+(.*)$"));
  for (const QByteArray& line : log.split('\n')) {
    const QRegularExpressionMatch match = masterLine.match(QString::fromUtf8(line).trimmed());
    if (match.hasMatch()) {
      faults << match.captured(1);
    }
  }
  return faults;
}

std::vector<std::pair<double, QString>> SimProcess::TimedReceivedFrames() {
  log += process.readAllStandardError();
  std::vector<std::pair<double, QString>> frames;
  const QRegularExpression frameLine(QStringLiteral("^(\\S+)\\s+rx\\s+([0-9A-Fa-f ]+)$"));
  for (const QByteArray& line : log.split('\n')) {
    const QRegularExpressionMatch match = frameLine.match(QString::fromUtf8(line).trimmed());
    if (match.hasMatch()) {
      frames.emplace_back(match.captured(1).toDouble(), match.captured(2).trimmed().toUpper());
    }
  }
  return frames;
}

}  // namespace panel::testing
