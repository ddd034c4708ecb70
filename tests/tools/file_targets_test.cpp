// What the panel writes to: every writer (the backup, the recording, the
// line monitor's save and the trend's picture) runs through one table of
// the things a path can name. A regular file or nothing yet is written, a
// link is written through and stays a link, and a device node, a FIFO or a
// directory is refused with its kind named and left exactly as it was,
// nothing left beside it. A backup that meets a full disk keeps the last
// good backup, and leaves no file where there was none.

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "session/panel_session.h"
#include "support/fake_line.h"
#include "support/fakes.h"
#include "tools/line_monitor/line_monitor_window.h"
#include "tools/parameter_sets/parameter_set_task.h"
#include "tools/trend/csv_row.h"
#include "tools/trend/trend_recorder.h"
#include "tools/trend/trend_window.h"

namespace panel::tools {
namespace {

constexpr int kStepLimit = 400;
// A character device like /dev/null, made where the test can see what
// becomes of it.
constexpr unsigned kNullMajor = 1;
constexpr unsigned kNullMinor = 3;

enum class Kind { kRegular, kMissing, kDevice, kFifo, kDirectory };

// How a writer came out: written, or refused with a reason.
struct Written {
  bool ok = false;
  QString reason;
};

struct Writer {
  // What an existing regular file holds that the writer takes: a recording
  // goes on under its own header; the others replace whatever is there.
  QByteArray existing;
  // What the written file starts with.
  QByteArray start;
  std::function<Written(const QString&)> write;
};

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FileTargetsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::FakeLines> port;
  std::unique_ptr<session::PanelSession> session;
  std::unique_ptr<QTemporaryDir> dir;
  std::size_t served = 0;

  // Answers every read request the port took since the last call: the
  // controller holds 10 + its number in each register.
  bool Serve() {
    bool any = false;
    while (served < port->written.size()) {
      const QByteArray request = port->written[served++];
      any = true;
      std::array<std::uint16_t, 20> block{};
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint16_t>(10 + static_cast<std::uint8_t>(request[3]) + i);
      }
      const std::vector<std::uint8_t> answer = testing::ReadResponse(block);
      port->Deliver(QByteArray(reinterpret_cast<const char*>(answer.data()),
                               static_cast<qsizetype>(answer.size())));
      QCoreApplication::processEvents();
    }
    return any;
  }

  // Polls, answering every request, until `done`.
  bool PollUntil(const std::function<bool()>& done) {
    for (int step = 0; step < kStepLimit && !done(); ++step) {
      QCoreApplication::processEvents();
      if (!Serve()) {
        port->clock.Advance(link::kPollPeriod);
        session->PollTick();
      }
    }
    QCoreApplication::processEvents();
    return done();
  }

  // Whether the last backup began to read the controller.
  bool backupRead = false;

  Written Backup(const QString& path) {
    ParameterSetTask task(*session);
    backupRead = false;
    connect(&task, &ParameterSetTask::Progress, this, [this] { backupRead = true; });
    std::optional<TaskOutcome> outcome;
    connect(&task, &ParameterSetTask::Finished, this, [&](TaskOutcome end) { outcome = end; });
    if (!task.Backup(path) || !PollUntil([&] { return outcome.has_value(); })) {
      return {false, QStringLiteral("the backup did not end")};
    }
    return {*outcome == TaskOutcome::kVerified, task.FileAccess().Cause()};
  }

  Written Record(const QString& path) {
    QObject owner;
    QString message;
    QString detail;
    TrendRecorder* recorder =
        TrendRecorder::Start(*session, RecordingColumns({}), path, &owner, &message, &detail);
    if (recorder == nullptr) {
      return {false, detail};
    }
    const bool rowWritten = PollUntil([&] { return recorder->Rows() > 0; });
    recorder->Stop();
    return {rowWritten, {}};
  }

  Written SaveMonitor(const QString& path) {
    LineMonitorWindow monitor(*session);
    PollUntil([&] { return served >= 3; });  // a few lines to save
    monitor.FlushNow();
    const files::FileResult saved = monitor.SaveTo(path);
    return {saved.Ok(), saved.Cause()};
  }

  Written ExportPicture(const QString& path) {
    TrendWindow trend(*session);
    const files::FileResult saved = trend.ExportPng(path);
    return {saved.Ok(), saved.Cause()};
  }

  // Puts the thing of `kind` at `at`.
  static bool Make(Kind kind, const QString& at, const QByteArray& existing) {
    const QByteArray name = QFile::encodeName(at);
    switch (kind) {
      case Kind::kRegular: {
        QFile file(at);
        return file.open(QIODevice::WriteOnly) && file.write(existing) == existing.size();
      }
      case Kind::kMissing:
        return true;
      case Kind::kDevice:
        return ::mknod(name.constData(), S_IFCHR | 0666, makedev(kNullMajor, kNullMinor)) == 0;
      case Kind::kFifo:
        return ::mkfifo(name.constData(), 0666) == 0;
      case Kind::kDirectory:
        return QDir().mkdir(at);
    }
    return false;
  }

  // The table's rows; each writer runs through all of them.
  static void Rows() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("throughLink");
    const struct {
      const char* name;
      Kind kind;
      bool taken;
    } kinds[] = {{"regular file", Kind::kRegular, true},
                 {"nothing yet", Kind::kMissing, true},
                 {"device node", Kind::kDevice, false},
                 {"FIFO", Kind::kFifo, false},
                 {"directory", Kind::kDirectory, false}};
    for (const bool link : {false, true}) {
      for (const auto& kind : kinds) {
        QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(
            link ? QStringLiteral("link to ") : QString(), QString::fromLatin1(kind.name))))
            << kind.kind << link;
      }
    }
  }

  void RunRow(const Writer& writer) {
    QFETCH(Kind, kind);
    QFETCH(bool, throughLink);
    // The thing itself, and the path the writer is given: the thing, or a
    // link to it.
    const QString thing = dir->filePath(QStringLiteral("target"));
    const QString path = throughLink ? dir->filePath(QStringLiteral("link")) : thing;
    if (!Make(kind, thing, writer.existing)) {
      if (kind == Kind::kDevice) {
        QSKIP(qPrintable(QStringLiteral("cannot make a device node here (%1); needs root")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
      }
      QFAIL("cannot make the target");
    }
    if (throughLink) {
      QVERIFY(QFile::link(QStringLiteral("target"), path));
    }
    struct stat before {};
    const bool existed = ::stat(QFile::encodeName(thing).constData(), &before) == 0;
    const QStringList entries = QDir(dir->path()).entryList(QDir::AllEntries | QDir::System |
                                                            QDir::NoDotAndDotDot | QDir::Hidden);

    const Written written = writer.write(path);

    const bool taken = kind == Kind::kRegular || kind == Kind::kMissing;
    QVERIFY2(written.ok == taken, qPrintable(written.reason));
    if (throughLink) {
      QVERIFY(QFileInfo(path).isSymLink());
      QCOMPARE(QFileInfo(path).symLinkTarget(), thing);
    }
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(thing).constData(), &after) == 0, taken || existed);
    if (taken) {
      QVERIFY(S_ISREG(after.st_mode));
      const QByteArray content = ReadAll(thing);
      QVERIFY2(content.startsWith(writer.start), content.left(80).constData());
      QVERIFY(content != writer.existing);
    } else {
      // Refused before it was touched, and said why.
      QVERIFY2(written.reason.contains(QStringLiteral("不是普通文件")), qPrintable(written.reason));
      QCOMPARE(after.st_mode, before.st_mode);
      QCOMPARE(after.st_rdev, before.st_rdev);
      QCOMPARE(after.st_ino, before.st_ino);
      if (kind == Kind::kDirectory) {
        QVERIFY(QDir(thing).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden |
                                    QDir::NoDotAndDotDot));
      }
    }
    // Nothing left beside it: no temporary file, nothing new.
    QStringList now = QDir(dir->path()).entryList(QDir::AllEntries | QDir::System |
                                                  QDir::NoDotAndDotDot | QDir::Hidden);
    if (taken && !existed) {
      now.removeOne(QStringLiteral("target"));
    }
    QCOMPARE(now, entries);
  }

 private slots:
  void init() {
    port = std::make_unique<testing::FakeLines>();
    session =
        std::make_unique<session::PanelSession>(testing::OnThisThread(*port));
    session->SetCommunicationOn(true);
    session->OpenPort();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    served = 0;
  }
  void cleanup() {
    session.reset();
    dir.reset();
  }

  void backup_data() { Rows(); }
  void backup() {
    RunRow({"old backup\n", "# RQ_Modbus parameter set.",
            [this](const QString& path) { return Backup(path); }});
    // A target that is refused is refused before the controller is read.
    QFETCH(Kind, kind);
    QCOMPARE(backupRead, kind == Kind::kRegular || kind == Kind::kMissing);
  }

  void recording_data() { Rows(); }
  void recording() {
    const QByteArray header = QByteArray::fromStdString(CsvHeader(RecordingColumns({})));
    // An existing recording goes on: its header stays, and the new
    // recording's own header is not written again.
    RunRow({header + "2026-12-15T10:00:00.000+00:00,0.000,25.3,30.0,,0x0000\r\n", header,
            [this](const QString& path) { return Record(path); }});
  }

  void monitorSave_data() { Rows(); }
  void monitorSave() {
    RunRow({"old lines\n", {}, [this](const QString& path) { return SaveMonitor(path); }});
  }

  void pictureExport_data() { Rows(); }
  void pictureExport() {
    RunRow({"old picture\n", "\x89PNG", [this](const QString& path) {
              return ExportPicture(path);
            }});
  }

  // A parameter file is read only from a regular file: anything else is
  // refused at once, with its kind named, and a FIFO never holds the
  // compare (nothing ever writes to this one).
  void compareReadsOnlyARegularFile_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("FIFO") << Kind::kFifo << false;
    QTest::newRow("link to FIFO") << Kind::kFifo << true;
    QTest::newRow("device node") << Kind::kDevice << false;
    QTest::newRow("directory") << Kind::kDirectory << false;
  }
  void compareReadsOnlyARegularFile() {
    QFETCH(Kind, kind);
    QFETCH(bool, throughLink);
    const QString thing = dir->filePath(QStringLiteral("target"));
    const QString path = throughLink ? dir->filePath(QStringLiteral("link")) : thing;
    if (!Make(kind, thing, {})) {
      QSKIP(qPrintable(QStringLiteral("cannot make it here (%1); needs root")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    if (throughLink) {
      QVERIFY(QFile::link(QStringLiteral("target"), path));
    }
    ParameterSetTask task(*session);
    std::optional<TaskOutcome> outcome;
    connect(&task, &ParameterSetTask::Finished, this, [&](TaskOutcome end) { outcome = end; });
    QVERIFY(task.Compare(path));
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(*outcome, TaskOutcome::kFileFault);
    QVERIFY2(task.FileAccess().Cause().contains(QStringLiteral("不是普通文件")),
             qPrintable(task.FileAccess().Cause()));
  }

  // A disk too full for the new backup: the last good backup stays as it
  // was, or, with none, no file is left under the name; the cause is named.
  // The disk is a one-page tmpfs (mounting it needs root), or, for anyone,
  // a limit on the size of the files this process writes, which the new
  // backup's temporary file runs into as into a full disk.
  void backupToAFullDiskKeepsTheLastGoodOne_data() {
    QTest::addColumn<bool>("earlierBackup");
    QTest::addColumn<bool>("sizeLimit");
    QTest::newRow("an earlier backup, file size limit") << true << true;
    QTest::newRow("no earlier file, file size limit") << false << true;
    QTest::newRow("an earlier backup, small tmpfs") << true << false;
    QTest::newRow("no earlier file, small tmpfs") << false << false;
  }
  void backupToAFullDiskKeepsTheLastGoodOne() {
    QFETCH(bool, earlierBackup);
    QFETCH(bool, sizeLimit);
    const QString folder = dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(folder));
    if (!sizeLimit &&
        ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4k") != 0) {
      QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1); needs root; the "
                                      "file size limit rows stand in")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    const auto unmount = qScopeGuard([&] {
      if (!sizeLimit) {
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
      }
    });
    const QString path = folder + QStringLiteral("/boiler-3.txt");
    // The disk's one page holds the earlier backup, or a file of its own.
    const QString holder = earlierBackup ? path : folder + QStringLiteral("/other");
    QVERIFY(Backup(holder).ok);
    const QByteArray good = ReadAll(holder);
    QVERIFY(good.size() > 1000);

    Written written;
    if (sizeLimit) {
      // Files of this process may grow to 512 bytes, no further; a write
      // beyond fails (EFBIG) instead of ending the process.
      struct rlimit before {};
      QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
      const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
      });
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = before;
      small.rlim_cur = 512;
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
      written = Backup(path);
    } else {
      written = Backup(path);
    }
    QVERIFY(!written.ok);
    QCOMPARE(written.reason, QString::fromLocal8Bit(std::strerror(sizeLimit ? EFBIG : ENOSPC)));
    QCOMPARE(ReadAll(holder), good);
    QCOMPARE(QFileInfo::exists(path), earlierBackup);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(holder).fileName()});
  }
};

}  // namespace
}  // namespace panel::tools

QTEST_MAIN(panel::tools::FileTargetsTest)
#include "file_targets_test.moc"
