// The wait for a vanished COM port on Windows: no folder to watch, so the
// watch looks for the port's DOS device name every 2 s. A port appears here
// as an adapter's does, by its name being defined (DefineDosDeviceW, in
// this session only). COM5 is mapped in the test's Wine prefix; COM4 is not
// until the test defines it. (Wine does not find a defined name above COM9
// again, and COM9 stays undefined for the suites beside this one that need a
// port that is not there; a machine with /dev/ttyS3, which Wine maps as
// COM4, fails the first check below and says so.)

#include <windows.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "comm/device_watch.h"
#include "comm/win_ports.h"

namespace panel::comm {

namespace {

// Far more than the look interval on a loaded machine, far less than ten
// intervals.
constexpr int kBackWithinMs = 8000;

// COM4 defined as a name for an existing serial device while it lives.
class DefinedPort {
 public:
  DefinedPort() {
    wchar_t target[1024];
    const DWORD length = QueryDosDeviceW(L"COM5", target, 1024);
    if (length > 0) {
      device = target;
      defined = DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"COM4", device.c_str()) != 0;
    }
  }
  ~DefinedPort() {
    if (defined) {
      DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                       L"COM4", device.c_str());
    }
  }
  DefinedPort(const DefinedPort&) = delete;
  DefinedPort& operator=(const DefinedPort&) = delete;
  bool defined = false;

 private:
  std::wstring device;
};

}  // namespace

class DeviceWatchWinTest : public QObject {
  Q_OBJECT

 private slots:
  void aPresentPortIsBackAtOnce() {
    QVERIFY(PortPresent(QStringLiteral("COM5")));
    QVERIFY(PortPresent(QStringLiteral("\\\\.\\com5")));
    DeviceWatch watch;
    QSignalSpy back(&watch, &DeviceWatch::DeviceBack);
    watch.Start(QStringLiteral("COM5"));
    QCOMPARE(back.count(), 1);
    QCOMPARE(back.first().first().toString(), QStringLiteral("COM5"));
  }

  void aPortThatAppearsIsFoundByTheLook() {
    QVERIFY2(!PortPresent(QStringLiteral("COM4")), "COM4 is there before it was defined");
    DeviceWatch watch;
    QSignalSpy back(&watch, &DeviceWatch::DeviceBack);
    watch.Start(QStringLiteral("COM4"));
    QVERIFY(watch.Waiting());
    QTest::qWait(300);
    QCOMPARE(back.count(), 0);

    DefinedPort port;
    QVERIFY(port.defined);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(back.count() > 0, kBackWithinMs);
    QCOMPARE(back.first().first().toString(), QStringLiteral("COM4"));
    qInfo("found after %lld ms", static_cast<long long>(clock.elapsed()));
    watch.Stop();
    QVERIFY(!watch.Waiting());
  }

  // The port list holds the mapped ports, by number, and not an unmapped one.
  void thePortListHoldsTheMappedPorts() {
    QStringList names;
    for (const SystemPort& port : ListSystemPorts()) {
      names << port.name;
    }
    QVERIFY2(names.contains(QStringLiteral("COM5")), qPrintable(names.join(u' ')));
    QVERIFY2(names.contains(QStringLiteral("COM12")), qPrintable(names.join(u' ')));
    QVERIFY(!names.contains(QStringLiteral("COM4")));
    QVERIFY(names.indexOf(QStringLiteral("COM5")) < names.indexOf(QStringLiteral("COM12")));
  }
};

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::DeviceWatchWinTest)
#include "device_watch_win_test.moc"
