// The serial line against socat-joined pseudo-terminal pairs: chunking,
// writes, close, open failures, settings and a far end that vanishes. The
// line runs on a thread of its own, as in the panel.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "line_on_thread.h"
#include "socat_pair.h"
#include "support/documented_figures.h"

namespace panel::comm {

namespace {

using namespace std::chrono_literals;
using testing::LineOnThread;
using testing::SocatPair;
namespace figures = panel::testing::figures;

// Something expected may take this long on a loaded machine.
constexpr std::chrono::milliseconds kArrivalLimit = 5s;
// Something that must not happen is looked for this long.
constexpr std::chrono::milliseconds kQuietWait = 500ms;
// A chunk that was cut is surely handed to the window thread after this.
constexpr std::chrono::milliseconds kHandOverWait = 1500ms;
// A vanished device is watched this long for CPU use...
constexpr std::chrono::milliseconds kVanishedWatch = 2s;
// ...which must stay below this share of the wall time.
constexpr double kIdleCpuShareLimit = 0.10;
// The far end keeps the line busy with one byte per period, well inside the
// silence that ends a chunk.
constexpr std::chrono::milliseconds kBusyLinePeriod = 10ms;
constexpr std::chrono::milliseconds kBusyLineLead = 300ms;

int Ms(std::chrono::milliseconds duration) {
  return static_cast<int>(duration.count());
}

// Distinct bytes per seed, with a zero byte every seventh place so that
// zero bytes must come through unchanged.
QByteArray Pattern(qsizetype size, int seed) {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) {
    bytes[i] = (i % 7 == 0) ? '\0' : static_cast<char>((i * 131 + seed * 17 + 1) & 0xFF);
  }
  return bytes;
}

bool Write(LineOnThread& comm, const QByteArray& bytes) {
  return comm.Write(bytes);
}

// Every chunk, as the session sees it, and when it came (on `clock`).
class ChunkLog {
 public:
  explicit ChunkLog(LineOnThread& comm, const QElapsedTimer* clock = nullptr) {
    QObject::connect(
        &comm, &LineOnThread::Chunk, &comm,
        [this, &comm, clock](const QByteArray& chunk) {
          chunks << chunk;
          if (clock != nullptr) {
            times << std::chrono::nanoseconds(clock->nsecsElapsed());
          }
          allOnOwnerThread = allOnOwnerThread && QThread::currentThread() == comm.thread();
        },
        Qt::DirectConnection);
  }
  // When the last chunk came, on the clock given.
  std::chrono::nanoseconds LastTime() const { return times.isEmpty() ? 0ns : times.last(); }
  qsizetype Count() const { return chunks.size(); }
  qsizetype Total() const { return Joined().size(); }
  QByteArray Joined() const { return chunks.join(); }
  QList<int> Sizes() const {
    QList<int> sizes;
    for (const QByteArray& chunk : chunks) {
      sizes << static_cast<int>(chunk.size());
    }
    return sizes;
  }
  bool AllOnOwnerThread() const { return allOnOwnerThread; }

 private:
  QByteArrayList chunks;
  QList<std::chrono::nanoseconds> times;
  bool allOnOwnerThread = true;
};

// A second descriptor on the port's device, opened before the component
// opens it: the component then marks the device exclusive (TIOCEXCL), which
// keeps later openers out but not this one. Reads the line settings the
// device holds, and stops and restarts its output.
class DeviceProbe {
 public:
  explicit DeviceProbe(const QString& path)
      : fd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~DeviceProbe() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  DeviceProbe(const DeviceProbe&) = delete;
  DeviceProbe& operator=(const DeviceProbe&) = delete;

  bool IsOpen() const { return fd >= 0; }
  std::optional<termios> Line() const {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
      return std::nullopt;
    }
    return line;
  }
  // Output suspended: the device takes no byte written to it until resumed.
  bool SuspendOutput() const { return ::tcflow(fd, TCOOFF) == 0; }
  bool ResumeOutput() const { return ::tcflow(fd, TCOON) == 0; }
  // Hangs the line up for every descriptor on it, as when a USB adapter is
  // pulled out.
  bool HangUp() const { return ::ioctl(fd, TIOCVHANGUP) == 0; }

 private:
  int fd;
};

// What a device holds of the settings the component gives it.
struct HeldLine {
  speed_t speed;
  bool parityOdd;
  bool parityOn;
  bool eightDataBits;
  bool twoStopBits;
  bool hardwareFlow;
  friend bool operator==(const HeldLine&, const HeldLine&) = default;
};

HeldLine Held(const termios& line) {
  return {::cfgetospeed(&line),         (line.c_cflag & PARODD) != 0,
          (line.c_cflag & PARENB) != 0, (line.c_cflag & CSIZE) == CS8,
          (line.c_cflag & CSTOPB) != 0, (line.c_cflag & CRTSCTS) != 0};
}

// A pseudo-terminal has no line to frame: it clears PARENB on every change
// and keeps 8 data bits whatever it is given. It keeps the speed, and leaves
// PARODD as given, so PARODD tells which parity the port was set to (odd, or
// even or none). What a pty holds for a setting of the component:
HeldLine OnPty(speed_t speed, Parity parity) {
  return {speed, parity == Parity::kOdd, false, true, false, false};
}

// Lets the line catch up: a block written now reaches the far end only
// after everything the line was given before it.
bool WorkerCaughtUp(LineOnThread& comm, SocatPair& pair) {
  const QByteArray marker("caught up");
  return Write(comm, marker) && pair.ReadFar(marker.size(), kArrivalLimit) == marker;
}

std::chrono::microseconds ProcessCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

QString GroupOf(const QString& path) {
  struct stat info {};
  if (::stat(path.toLocal8Bit().constData(), &info) != 0) {
    return {};
  }
  const group* entry = ::getgrgid(info.st_gid);
  return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(info.st_gid);
}

// Another process that opens the device and holds an flock on it.
class LockHolder {
 public:
  LockHolder() = default;
  ~LockHolder() { Stop(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Start(const QString& path) {
    const QByteArray device = path.toLocal8Bit();
    int ready[2];
    if (::pipe(ready) != 0) {
      return false;
    }
    pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and _exit.
      const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char state = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'F';
      [[maybe_unused]] const ssize_t sent = ::write(ready[1], &state, 1);
      for (;;) {
        ::pause();
      }
    }
    ::close(ready[1]);
    char state = 'F';
    const bool told = pid > 0 && ::read(ready[0], &state, 1) == 1;
    ::close(ready[0]);
    return told && state == 'L';
  }

  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

 private:
  pid_t pid = -1;
};

// Runs the process under another effective user until destroyed.
class EffectiveUser {
 public:
  explicit EffectiveUser(uid_t uid) : previous(::geteuid()) { switched = ::seteuid(uid) == 0; }
  ~EffectiveUser() {
    if (switched) {
      [[maybe_unused]] const int restored = ::seteuid(previous);
    }
  }
  EffectiveUser(const EffectiveUser&) = delete;
  EffectiveUser& operator=(const EffectiveUser&) = delete;
  bool Switched() const { return switched; }

 private:
  uid_t previous;
  bool switched = false;
};

}  // namespace

// How the far end of the line goes away.
enum class Vanish { kSocatKilled, kLineHungUp };

}  // namespace panel::comm

Q_DECLARE_METATYPE(panel::comm::Vanish)

namespace panel::comm {

class CommTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();

  void StartsWithTheDefaults();
  void ChunksFollowLineSilence_data();
  void ChunksFollowLineSilence();
  void CloseDropsPartlyCollectedChunk();

  void WriteBytesRefusedWhenClosedOrEmpty();
  void BlocksArriveWholeAndInOrder();
  void CloseDropsQueuedBytes();

  void OpenFailures_data();
  void OpenFailures();
  void AlreadyOpen();
  void SecondCommOnSamePortIsInUse();
  void PortLockedByAnotherProcessIsInUse();
  void LockFileOfAnotherProgramIsInUse();
  void NoPermission();
  void DestructorReleasesThePort();

  void NewNameTakesEffectAtNextOpen();
  void EverySettingGivenReachesThePort();
  void LineSettingsReachTheDevice_data();
  void LineSettingsReachTheDevice();

  void DeviceVanishes_data();
  void DeviceVanishes();

 private:
  static bool StartPair(SocatPair& pair);
  static bool OpenOn(LineOnThread& comm, const SocatPair& pair);

  QTemporaryDir scratch;
  QString regularFile;
};

bool CommTest::StartPair(SocatPair& pair) {
  QString why;
  if (!pair.Start(&why)) {
    qInfo("%s", qPrintable(why));
    return false;
  }
  return true;
}

bool CommTest::OpenOn(LineOnThread& comm, const SocatPair& pair) {
  comm.settings.portName = pair.NearPath();
  const OpenResult result = comm.Open();
  if (!result.Ok()) {
    qInfo("%s", qPrintable(OpenFailureText(result)));
  }
  return result.Ok() && comm.IsOpen();
}

void CommTest::initTestCase() {
  QVERIFY(scratch.isValid());
  regularFile = scratch.filePath(QStringLiteral("not_a_port"));
  QFile file(regularFile);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QVERIFY(file.write("plain text\n") > 0);
}

void CommTest::StartsWithTheDefaults() {
  LineOnThread comm;
  QCOMPARE(comm.settings.portName, QStringLiteral("COM4"));
  QCOMPARE(comm.settings.line.baudRate, 9600);
  QCOMPARE(comm.settings.line.parity, Parity::kNone);
  QVERIFY(!comm.IsOpen());
}

void CommTest::ChunksFollowLineSilence_data() {
  QTest::addColumn<QList<int>>("bursts");
  QTest::addColumn<int>("gapMs");
  QTest::addColumn<QList<int>>("chunks");
  // Whether the last chunk is cut by line silence (else by the byte limit).
  QTest::addColumn<bool>("endsInSilence");
  QTest::newRow("bursts 30 ms apart make one chunk")
      << QList<int>{10, 10, 10} << 30 << QList<int>{30} << true;
  QTest::newRow("bursts 250 ms apart make a chunk each")
      << QList<int>{10, 10, 10} << 250 << QList<int>{10, 10, 10} << true;
  QTest::newRow("5000 bytes at once") << QList<int>{5000} << 0 << QList<int>{4096, 904} << true;
  QTest::newRow("exactly 4096 bytes") << QList<int>{4096} << 0 << QList<int>{4096} << false;
  QTest::newRow("the limit counts across close bursts")
      << QList<int>{3000, 2000} << 30 << QList<int>{4096, 904} << true;
}

void CommTest::ChunksFollowLineSilence() {
  QFETCH(QList<int>, bursts);
  QFETCH(int, gapMs);
  QFETCH(QList<int>, chunks);
  QFETCH(bool, endsInSilence);

  SocatPair pair;
  QVERIFY(StartPair(pair));
  LineOnThread comm;
  QVERIFY(OpenOn(comm, pair));
  QElapsedTimer clock;
  clock.start();
  ChunkLog log(comm, &clock);

  QByteArray sent;
  std::chrono::nanoseconds lastWrite{};
  for (int i = 0; i < bursts.size(); ++i) {
    if (i > 0) {
      // The test goes on handling events meanwhile, so each chunk is taken
      // before the next is cut.
      QTest::qWait(gapMs);
    }
    const QByteArray burst = Pattern(bursts[i], i);
    lastWrite = std::chrono::nanoseconds(clock.nsecsElapsed());
    pair.WriteFar(burst);
    sent += burst;
  }

  QTRY_COMPARE_WITH_TIMEOUT(log.Total(), sent.size(), Ms(kArrivalLimit));
  QCOMPARE(log.Sizes(), chunks);
  QCOMPARE(log.Joined(), sent);
  QVERIFY(log.AllOnOwnerThread());
  QCOMPARE(chunks.last() < static_cast<int>(figures::kChunkLimit), endsInSilence);
  if (endsInSilence) {
    // The last bytes came after the last write began; the chunk that holds
    // them is cut no sooner than the line silence after them.
    const auto waited = log.LastTime() - lastWrite;
    QVERIFY2(waited >= figures::kLineSilence,
             qPrintable(QStringLiteral("the chunk came %1 ms after the last bytes were written")
                            .arg(std::chrono::duration<double, std::milli>(waited).count())));
  }
}

void CommTest::CloseDropsPartlyCollectedChunk() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  LineOnThread comm;
  QVERIFY(OpenOn(comm, pair));
  ChunkLog log(comm);

  // A far end that never falls silent long enough to end the chunk.
  std::atomic<bool> talking{true};
  std::thread talker([&pair, &talking] {
    const QByteArray byte(1, '\x5A');
    while (talking) {
      pair.WriteFar(byte);
      std::this_thread::sleep_for(kBusyLinePeriod);
    }
  });
  QThread::msleep(kBusyLineLead.count());
  comm.Close();
  talking = false;
  talker.join();

  QTest::qWait(Ms(kQuietWait));
  QCOMPARE(log.Count(), 0);
}

void CommTest::WriteBytesRefusedWhenClosedOrEmpty() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  LineOnThread comm;
  const QByteArray early("early");
  QVERIFY(!Write(comm, early));  // never opened

  QVERIFY(OpenOn(comm, pair));
  QVERIFY(!comm.Write(QByteArray()));
  QVERIFY(comm.Write(QByteArray("A")));
  QCOMPARE(pair.ReadFar(1, kArrivalLimit), QByteArray("A"));

  comm.Close();
  const QByteArray late("late");
  QVERIFY(!Write(comm, late));

  // Nothing refused was kept for later: after a new open the far end gets
  // the next block and only that.
  QVERIFY(OpenOn(comm, pair));
  const QByteArray marker("marker");
  QVERIFY(Write(comm, marker));
  QCOMPARE(pair.ReadFar(marker.size(), kArrivalLimit), marker);
  QCOMPARE(pair.ReadFarUntilQuiet(kQuietWait, kArrivalLimit), QByteArray());
}

void CommTest::BlocksArriveWholeAndInOrder() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  LineOnThread comm;
  QVERIFY(OpenOn(comm, pair));

  const QList<int> sizes{1, 2, 8, 255, 256, 1000, 4095, 4096, 4097, 65535, 17, 1};
  QByteArray sent;
  for (int i = 0; i < sizes.size(); ++i) {
    const QByteArray block = Pattern(sizes[i], i);
    QVERIFY(Write(comm, block));
    sent += block;
  }
  const QByteArray got = pair.ReadFar(sent.size(), kArrivalLimit);
  QCOMPARE(got.size(), sent.size());
  QVERIFY(got == sent);
}

void CommTest::CloseDropsQueuedBytes() {
  constexpr int kBlocks = 4;
  constexpr qsizetype kBlockSize = 1000;

  SocatPair pair;
  QVERIFY(StartPair(pair));
  const DeviceProbe probe(pair.NearPath());
  QVERIFY(probe.IsOpen());
  LineOnThread comm;
  QVERIFY(OpenOn(comm, pair));

  // With the device's output suspended, every block written stays queued in
  // the component. Output resumes a while after the close begins: a close
  // that sent the queue before letting go would then send it all.
  QVERIFY(probe.SuspendOutput());
  QByteArray queued;
  for (int i = 0; i < kBlocks; ++i) {
    const QByteArray block = Pattern(kBlockSize, i);
    QVERIFY(Write(comm, block));
    queued += block;
  }
  std::atomic<bool> resumed{false};
  std::thread resumer([&probe, &resumed] {
    std::this_thread::sleep_for(kQuietWait);
    resumed = probe.ResumeOutput();
  });
  comm.Close();
  resumer.join();
  QVERIFY(resumed);

  const QByteArray got = pair.ReadFarUntilQuiet(kQuietWait, kArrivalLimit);
  QVERIFY2(got.size() < queued.size(),
           qPrintable(QStringLiteral("all %1 queued bytes went out").arg(queued.size())));
  // What did go out is the head of the queue, in order.
  QVERIFY(queued.startsWith(got));

  // Nothing of the dropped queue comes back with the next open.
  QVERIFY(OpenOn(comm, pair));
  const QByteArray marker("after reopen");
  QVERIFY(Write(comm, marker));
  QCOMPARE(pair.ReadFar(marker.size(), kArrivalLimit), marker);
  QCOMPARE(pair.ReadFarUntilQuiet(kQuietWait, kArrivalLimit), QByteArray());
}

void CommTest::OpenFailures_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("devicePath");
  QTest::addColumn<int>("failure");
  const int noSuchPort = static_cast<int>(OpenFailure::kNoSuchPort);
  const int notSerial = static_cast<int>(OpenFailure::kNotSerialDevice);
  QTest::newRow("missing device") << "/dev/ttyNoSuchPort7"
                                  << "/dev/ttyNoSuchPort7" << noSuchPort;
  QTest::newRow("missing name under /dev") << "ttyNoSuchPort7"
                                           << "/dev/ttyNoSuchPort7" << noSuchPort;
  QTest::newRow("COM name without a UART") << "COM200"
                                           << "/dev/ttyS199" << noSuchPort;
  QTest::newRow("missing folder") << "/no/such/folder/tty"
                                  << "/no/such/folder/tty" << noSuchPort;
  QTest::newRow("empty name") << ""
                              << "" << noSuchPort;
  QTest::newRow("/dev/null") << "/dev/null"
                             << "/dev/null" << notSerial;
  QTest::newRow("regular file") << regularFile << regularFile << notSerial;
  QTest::newRow("directory") << scratch.path() << scratch.path() << notSerial;
}

void CommTest::OpenFailures() {
  QFETCH(QString, name);
  QFETCH(QString, devicePath);
  QFETCH(int, failure);

  LineOnThread comm;
  comm.settings.portName = name;
  const OpenResult result = comm.Open();
  QCOMPARE(static_cast<int>(result.failure), failure);
  QCOMPARE(result.devicePath, devicePath);
  QVERIFY(!comm.IsOpen());
  QVERIFY(!Write(comm, QByteArray("x")));
}

void CommTest::AlreadyOpen() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  LineOnThread comm;
  QVERIFY(OpenOn(comm, pair));

  const OpenResult again = comm.Open();
  QCOMPARE(again.failure, OpenFailure::kAlreadyOpen);
  QCOMPARE(again.devicePath, pair.NearPath());
  QVERIFY(comm.IsOpen());
  QVERIFY(Write(comm, QByteArray("still")));
  QCOMPARE(pair.ReadFar(5, kArrivalLimit), QByteArray("still"));
}

void CommTest::SecondCommOnSamePortIsInUse() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  LineOnThread first;
  QVERIFY(OpenOn(first, pair));

  LineOnThread second;
  second.settings.portName = pair.NearPath();
  const OpenResult refused = second.Open();
  QCOMPARE(refused.failure, OpenFailure::kInUse);
  QCOMPARE(refused.devicePath, pair.NearPath());
  QVERIFY(!second.IsOpen());

  // The refused open left the first one's port alone.
  QVERIFY(Write(first, QByteArray("first")));
  QCOMPARE(pair.ReadFar(5, kArrivalLimit), QByteArray("first"));

  first.Close();
  QVERIFY(second.Open().Ok());
}

void CommTest::PortLockedByAnotherProcessIsInUse() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  LockHolder holder;
  QVERIFY(holder.Start(pair.NearPath()));

  LineOnThread comm;
  comm.settings.portName = pair.NearPath();
  const OpenResult refused = comm.Open();
  QCOMPARE(refused.failure, OpenFailure::kInUse);
  QVERIFY(!comm.IsOpen());

  holder.Stop();
  QVERIFY(comm.Open().Ok());
}

void CommTest::LockFileOfAnotherProgramIsInUse() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  // Programs such as minicom, and QSerialPort itself, mark a port as taken
  // with a UUCP lock file "LCK..<name under /dev, '/' as '_'>" in /var/lock.
  const QDir lockDirectory(QStringLiteral("/var/lock"));
  if (!QFileInfo(lockDirectory.path()).isWritable()) {
    QSKIP("/var/lock is not writable here");
  }
  QString lockName = pair.NearPath();
  lockName.remove(0, QStringLiteral("/dev/").size()).replace(u'/', u'_');
  QLockFile lock(lockDirectory.filePath(QStringLiteral("LCK..") + lockName));
  QVERIFY(lock.tryLock());

  LineOnThread comm;
  comm.settings.portName = pair.NearPath();
  const OpenResult refused = comm.Open();
  QCOMPARE(refused.failure, OpenFailure::kInUse);
  QVERIFY(!comm.IsOpen());

  lock.unlock();
  QVERIFY(comm.Open().Ok());
}

void CommTest::NoPermission() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  const QByteArray near = pair.NearPath().toLocal8Bit();
  LineOnThread comm;
  comm.settings.portName = pair.NearPath();

  OpenResult refused;
  if (::geteuid() == 0) {
    // Root passes every permission check, so the open runs as "nobody",
    // for whom the pseudo-terminal (root, mode 620) is closed.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      QSKIP("running as root and there is no user 'nobody' to open the port as");
    }
    EffectiveUser asNobody(nobody->pw_uid);
    QVERIFY(asNobody.Switched());
    refused = comm.Open();
  } else {
    // The user owns the pseudo-terminal socat made and can close it to itself.
    struct stat info {};
    QVERIFY(::stat(near.constData(), &info) == 0);
    QVERIFY(::chmod(near.constData(), 0) == 0);
    refused = comm.Open();
    ::chmod(near.constData(), info.st_mode & 07777);
  }
  QCOMPARE(refused.failure, OpenFailure::kNoPermission);
  QCOMPARE(refused.devicePath, pair.NearPath());
  QCOMPARE(refused.detail, GroupOf(pair.NearPath()));
  QVERIFY(!comm.IsOpen());

  QVERIFY(comm.Open().Ok());
}

void CommTest::DestructorReleasesThePort() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  auto first = std::make_unique<LineOnThread>();
  QVERIFY(OpenOn(*first, pair));
  QVERIFY(Write(*first, QByteArray("bye")));
  QCOMPARE(pair.ReadFar(3, kArrivalLimit), QByteArray("bye"));
  first.reset();

  LineOnThread next;
  QVERIFY(OpenOn(next, pair));
}

void CommTest::NewNameTakesEffectAtNextOpen() {
  SocatPair one;
  SocatPair two;
  QVERIFY(StartPair(one));
  QVERIFY(StartPair(two));
  LineOnThread comm;
  QVERIFY(OpenOn(comm, one));

  comm.settings.portName = two.NearPath();
  QVERIFY(Write(comm, QByteArray("one")));
  QCOMPARE(one.ReadFar(3, kArrivalLimit), QByteArray("one"));

  comm.Close();
  const OpenResult reopened = comm.Open();
  QVERIFY(reopened.Ok());
  QCOMPARE(reopened.devicePath, two.NearPath());
  QVERIFY(Write(comm, QByteArray("two")));
  QCOMPARE(two.ReadFar(3, kArrivalLimit), QByteArray("two"));
}

// The settings are read back from the device itself. `held` waits for the
// line to handle everything given before it, then reads the device.
void CommTest::EverySettingGivenReachesThePort() {
  SocatPair pair;
  QVERIFY(StartPair(pair));
  const DeviceProbe probe(pair.NearPath());
  QVERIFY(probe.IsOpen());
  LineOnThread comm;
  const auto held = [&]() -> std::optional<HeldLine> {
    if (!WorkerCaughtUp(comm, pair)) {
      return std::nullopt;
    }
    const auto line = probe.Line();
    return line ? std::optional(Held(*line)) : std::nullopt;
  };
  comm.settings.line = {4800, Parity::kOdd};
  QVERIFY(OpenOn(comm, pair));
  QCOMPARE(held(), OnPty(B4800, Parity::kOdd));

  // Rate and framing go to an open port together, at once.
  comm.Apply({19200, Parity::kEven});
  QCOMPARE(held(), OnPty(B19200, Parity::kEven));

  // Typing 38400 into the box gives each prefix in turn; every one reaches
  // the port in order, and odd rates do not stop it.
  for (const std::int32_t rate : {3, 38, 384, 3840, 38400}) {
    comm.Apply({rate, Parity::kEven});
  }
  QCOMPARE(held(), OnPty(B38400, Parity::kEven));
  // A text without digits reads as rate 0, which is offered to the port
  // like any other; the device refuses it and keeps its speed.
  comm.Apply({0, Parity::kEven});
  QCOMPARE(held(), OnPty(B38400, Parity::kEven));
  QVERIFY(Write(comm, QByteArray("ok")));
  QCOMPARE(pair.ReadFar(2, kArrivalLimit), QByteArray("ok"));

  // The next open applies the settings it is given.
  comm.Close();
  comm.settings.line = {9600, Parity::kEven};
  QVERIFY(OpenOn(comm, pair));
  QCOMPARE(held(), OnPty(B9600, Parity::kEven));
}

void CommTest::LineSettingsReachTheDevice_data() {
  QTest::addColumn<int>("baudRate");
  QTest::addColumn<int>("parity");
  QTest::addColumn<uint>("speed");
  QTest::newRow("9600, no parity") << 9600 << static_cast<int>(Parity::kNone) << uint{B9600};
  QTest::newRow("19200, even") << 19200 << static_cast<int>(Parity::kEven) << uint{B19200};
  QTest::newRow("4800, odd") << 4800 << static_cast<int>(Parity::kOdd) << uint{B4800};
  QTest::newRow("115200, odd") << 115200 << static_cast<int>(Parity::kOdd) << uint{B115200};
}

// Each framing as the device holds it after the open and after a change of
// rate: 8 data bits, one stop bit, no hardware flow control.
void CommTest::LineSettingsReachTheDevice() {
  QFETCH(int, baudRate);
  QFETCH(int, parity);
  QFETCH(uint, speed);

  SocatPair pair;
  QVERIFY(StartPair(pair));
  const DeviceProbe probe(pair.NearPath());
  QVERIFY(probe.IsOpen());
  LineOnThread comm;
  comm.settings.line = {baudRate, static_cast<Parity>(parity)};
  QVERIFY(OpenOn(comm, pair));
  QVERIFY(WorkerCaughtUp(comm, pair));
  const auto atOpen = probe.Line();
  QVERIFY(atOpen.has_value());
  QCOMPARE(Held(*atOpen), OnPty(speed, static_cast<Parity>(parity)));

  comm.Apply({1200, static_cast<Parity>(parity)});
  QVERIFY(WorkerCaughtUp(comm, pair));
  const auto changed = probe.Line();
  QVERIFY(changed.has_value());
  QCOMPARE(Held(*changed), OnPty(B1200, static_cast<Parity>(parity)));
}

void CommTest::DeviceVanishes_data() {
  QTest::addColumn<Vanish>("how");
  QTest::newRow("socat killed") << Vanish::kSocatKilled;
  QTest::newRow("line hung up, as when a USB adapter is pulled") << Vanish::kLineHungUp;
}

void CommTest::DeviceVanishes() {
  QFETCH(Vanish, how);

  SocatPair pair;
  SocatPair fresh;  // the line that comes back
  QVERIFY(StartPair(pair));
  // Opened before the component marks the device exclusive, for the hang-up.
  std::unique_ptr<DeviceProbe> line;
  if (how == Vanish::kLineHungUp) {
    line = std::make_unique<DeviceProbe>(pair.NearPath());
    QVERIFY(line->IsOpen());
  }
  LineOnThread comm;
  QVERIFY(OpenOn(comm, pair));
  ChunkLog log(comm);
  pair.WriteFar(QByteArray("hello"));
  QTRY_COMPARE_WITH_TIMEOUT(log.Joined(), QByteArray("hello"), Ms(kArrivalLimit));

  if (how == Vanish::kSocatKilled) {
    pair.Kill();
  } else {
    const bool hungUp = line->HangUp();
    line.reset();
    if (!hungUp) {
      QSKIP("hanging up the line (TIOCVHANGUP) needs CAP_SYS_ADMIN, which this process lacks");
    }
  }

  // Nothing is written yet, so only the receiver can notice: it must stop
  // rather than spin on the dead descriptor.
  const qsizetype chunksBefore = log.Count();
  const auto cpuBefore = ProcessCpuTime();
  const auto wallBefore = std::chrono::steady_clock::now();
  QTest::qWait(Ms(kVanishedWatch));
  const auto cpu = ProcessCpuTime() - cpuBefore;
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  const double share = std::chrono::duration<double>(cpu) / std::chrono::duration<double>(wall);
  QVERIFY2(share < kIdleCpuShareLimit,
           qPrintable(QStringLiteral("CPU share %1 while the device is gone").arg(share)));
  QCOMPARE(log.Count(), chunksBefore);

  QTRY_VERIFY_WITH_TIMEOUT(!Write(comm, QByteArray("x")), Ms(kArrivalLimit));
  QVERIFY(comm.IsOpen());  // until the session closes it

  comm.Close();
  QVERIFY(!comm.IsOpen());
  QVERIFY(StartPair(fresh));
  QVERIFY(OpenOn(comm, fresh));
  fresh.WriteFar(QByteArray("again"));
  QTRY_COMPARE_WITH_TIMEOUT(log.Joined(), QByteArray("helloagain"), Ms(kArrivalLimit));
  QVERIFY(Write(comm, QByteArray("back")));
  QCOMPARE(fresh.ReadFar(4, kArrivalLimit), QByteArray("back"));
}

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::CommTest)
#include "comm_test.moc"
