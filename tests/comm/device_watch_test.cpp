// The wait for a vanished device: it comes back when its path stands again,
// found by the folder's change notice or, where no notice comes (a link
// whose target appears elsewhere, as /dev/serial/by-id links do), by the
// look every 2 s.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "comm/device_watch.h"

namespace panel::comm {

namespace {

// Far more than the look interval on a loaded machine, far less than ten
// intervals.
constexpr int kBackWithinMs = 8000;

}  // namespace

class DeviceWatchTest : public QObject {
  Q_OBJECT

 private slots:
  void aDeviceIsFoundAgain_data() {
    QTest::addColumn<bool>("behindALink");
    QTest::newRow("in the watched folder") << false;
    QTest::newRow("behind a link, no notice") << true;
  }
  void aDeviceIsFoundAgain() {
    QFETCH(bool, behindALink);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    // The device appears in another folder than the one watched when it is
    // reached through a link.
    const QString device = dir.filePath(behindALink ? QStringLiteral("elsewhere/ttyUSB0")
                                                    : QStringLiteral("ttyUSB0"));
    const QString path = behindALink ? dir.filePath(QStringLiteral("by-id-link")) : device;
    if (behindALink) {
      QVERIFY(QFile::link(device, path));
    }
    DeviceWatch watch;
    QSignalSpy back(&watch, &DeviceWatch::DeviceBack);
    watch.Start(path);
    QVERIFY(watch.Waiting());
    QTest::qWait(100);
    QCOMPARE(back.count(), 0);

    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(back.count() > 0, kBackWithinMs);
    QCOMPARE(back.first().first().toString(), path);
    qInfo("found again after %lld ms", static_cast<long long>(clock.elapsed()));
  }
};

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::DeviceWatchTest)
#include "device_watch_test.moc"
