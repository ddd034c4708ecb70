// What the panel remembers between runs: the round trip, files that cannot
// be used, a window that saves what the operator changes, and where a
// remembered place puts the window.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "comm/port_settings.h"
#include "support/fake_line.h"
#include "ui/main_window.h"
#include "ui/remembered_settings.h"
#include "ui/window_place.h"

namespace panel::ui {
namespace {

// Checks that settings written through a SettingsStore come back unchanged, that a file which
// cannot be used yields defaults with a warning, and that a remembered window position is kept or
// replaced by the centred one. The last case joins the parts: a MainWindow writes its changes into
// a store, and a second window is filled from what that store loads. All files live in one
// temporary folder shared by the cases, and each case uses its own file name, so the order of the
// cases does not matter.
class RememberedSettingsTest : public QObject {
  Q_OBJECT

 private:
  // Created with the test object and removed with it, contents included, so files written by one
  // case stay on disk until the whole run ends.
  QTemporaryDir dir;
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  // QVERIFY returns only from this helper: a failed open marks the test as failed, but the calling
  // case still runs on. The file is closed when the helper returns, so the bytes are on disk
  // before a Load that follows.
  void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

 private slots:
  void initTestCase() {
    // Never the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
    // Test mode has to be on before the default path is asked for; the "qttest" part of the path
    // shows that the switch took effect.
    QVERIFY(SettingsStore::DefaultPath().contains(QStringLiteral("qttest")));
  }

  void savedSettingsComeBack() {
    const SettingsStore store(Path("round-trip.ini"));
    RememberedSettings saved;
    saved.port = {QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"),
                  {19200, comm::Parity::kEven}};
    // Station, position and start flag all differ from the defaults ("1", no position, false), so
    // a Load that merely returned defaults would fail here.
    saved.station = QStringLiteral("7");
    saved.windowPosition = QPoint(120, 80);
    saved.openAtStart = true;
    QVERIFY(store.Save(saved));
    const SettingsStore::Loaded loaded = store.Load();
    QVERIFY(loaded.Warning().isEmpty());
    QCOMPARE(loaded.settings.port, saved.port);
    QCOMPARE(loaded.settings.station, saved.station);
    QCOMPARE(loaded.settings.windowPosition, saved.windowPosition);
    QCOMPARE(loaded.settings.openAtStart, true);
  }

  // A network port is kept as it was typed: no stable name, no device.
  void aNetworkPortComesBackAsTyped() {
    const SettingsStore store(Path("network.ini"));
    RememberedSettings saved;
    saved.port = {QStringLiteral("rtu+tcp://192.168.1.20:4001"), {9600, comm::Parity::kNone}};
    QVERIFY(store.Save(saved));
    const SettingsStore::Loaded loaded = store.Load();
    QVERIFY(loaded.Warning().isEmpty());
    QCOMPARE(loaded.settings.port, saved.port);
  }

  // A missing file is the normal first start, so unlike a broken one it gives defaults with an
  // empty warning.
  void noFileMeansTheDefaultsWithoutAWord() {
    const SettingsStore::Loaded loaded = SettingsStore(Path("none.ini")).Load();
    QVERIFY(loaded.Warning().isEmpty());
    QCOMPARE(loaded.settings.port, comm::PortSettings{});
    QCOMPARE(loaded.settings.station, QStringLiteral("1"));
    QVERIFY(!loaded.settings.openAtStart);
  }

  void filesThatCannotBeUsedGiveTheDefaultsAndOneLine_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("badStation");
    // The length 17 is given because the content starts with a zero byte; without it QByteArray
    // would stop there and the row would test an empty file.
    QTest::newRow("binary") << QByteArray("\x00\x01\xFF[port\nname=\x80\x81\n", 17) << QString();
    // The structure is readable here and only the values are wrong, so each key has to fall back
    // by itself, including station 0, which is a number but not accepted.
    QTest::newRow("bad values") << QByteArray(
                                       "[port]\nbaud=fast\nframing=8_X_1\nstation=0\n"
                                       "openAtStart=maybe\n[window]\nposition=here\n")
                                << QStringLiteral("0");
    QTest::newRow("too large") << QByteArray(200 * 1024, '[') << QString();
    // One byte that is no text spoils the file, and none of its good-looking
    // values is taken.
    QTest::newRow("a bad byte beside good values")
        << QByteArray("[port]\nname=ttyUSB3\nbaud=19200\nstation=9\nopenAtStart=true\n\xFE\n"
                      "[window]\nposition=@Point(10 20)\n")
        << QString();
  }
  void filesThatCannotBeUsedGiveTheDefaultsAndOneLine() {
    QFETCH(QByteArray, content);
    const QString path = Path("broken.ini");
    // Every row reuses the same path; Write truncates it, so nothing of the previous row is left
    // behind.
    Write(path, content);
    const SettingsStore::Loaded loaded = SettingsStore(path).Load();
    QVERIFY(!loaded.Warning().isEmpty());
    QVERIFY(!loaded.Warning().contains(u'\n'));
    QCOMPARE(loaded.settings.port, comm::PortSettings{});
    QCOMPARE(loaded.settings.station, QStringLiteral("1"));
    QVERIFY(!loaded.settings.openAtStart);
    // An unknown position must be an empty optional, not (0, 0), which would be a real place on
    // the screen.
    QVERIFY(!loaded.settings.windowPosition.has_value());
  }

  // The window with its frame is 801 x 620, its caption strip 24 high; the
  // primary screen is 1280 x 1024, its middle puts the window at (239, 202).
  void aRememberedPlaceIsUsedOnlyWhereTheCaptionCanBeReached_data() {
    QTest::addColumn<QPoint>("remembered");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("placed");
    const QRect primary(0, 0, 1280, 1024);
    const QRect left(-1920, 0, 1920, 1080);
    const QPoint centred(239, 202);
    QTest::newRow("on the screen") << QPoint(208, 171) << QList{primary} << QPoint(208, 171);
    QTest::newRow("a corner left in sight") << QPoint(1270, 1015) << QList{primary} << centred;
    // At x = 879 the screen shows 1280 - 879 = 401 of the caption's 801 columns, just over half.
    // One pixel further right, in the next row, 400 remain, which is under half, and the window is
    // centred.
    QTest::newRow("half the caption in sight") << QPoint(879, 500) << QList{primary}
                                               << QPoint(879, 500);
    QTest::newRow("just under half") << QPoint(880, 500) << QList{primary} << centred;
    // Rows -20 to 3 hold the caption, so 4 of its 24 rows are still on the screen, and that is not
    // enough to keep the place.
    QTest::newRow("caption above the top") << QPoint(100, -20) << QList{primary} << centred;
    QTest::newRow("on a second screen") << QPoint(-1000, 100) << QList{primary, left}
                                        << QPoint(-1000, 100);
    // The caption covers x = -400 to 400: 400 columns on the left screen and 401 on the primary
    // one.
    QTest::newRow("across two screens") << QPoint(-400, 100) << QList{primary, left}
                                        << QPoint(-400, 100);
    QTest::newRow("that screen unplugged") << QPoint(-1000, 100) << QList{primary} << centred;
  }
  void aRememberedPlaceIsUsedOnlyWhereTheCaptionCanBeReached() {
    QFETCH(QPoint, remembered);
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, placed);
    // Size, caption height and screens are all passed in, so the result does not depend on the
    // screens of the machine running the test.
    QCOMPARE(WindowPlace(remembered, QSize(801, 620), 24, screens, QRect(0, 0, 1280, 1024)),
             placed);
  }

  void aFolderInPlaceOfTheFileGivesTheDefaultsAndOneLine() {
    const QString path = Path("folder.ini");
    // Creates a folder under the very name the store will try to read, so the path exists but
    // cannot be read as a file.
    QVERIFY(QDir().mkpath(path));
    const SettingsStore::Loaded loaded = SettingsStore(path).Load();
    // The warning names the cause.
    QVERIFY2(loaded.Warning().contains(QStringLiteral("是文件夹，不是普通文件")),
             qPrintable(loaded.Warning()));
    QCOMPARE(loaded.settings.port, comm::PortSettings{});
  }

  // The window saves what the operator changes; a window made later with
  // the same file starts with yesterday's settings.
  void theWindowSavesWhatTheOperatorChanges() {
    // The window is handed a pointer to this store, so the store is declared outside the block and
    // outlives it.
    const SettingsStore store(Path("window.ini"));
    {
      testing::FakeLines lines;
      MainWindow window(testing::OnThisThread(lines));
      window.RememberIn(&store);
      window.ComboBox4->setEditText(QStringLiteral("/dev/ttyUSB3"));
      window.ComboBox5->setEditText(QStringLiteral("38400"));
      window.ComboBox6->setEditText(QStringLiteral("8_O_1"));
      window.ComboBox1->setEditText(QStringLiteral("12"));
      // Typed after the valid "12", so the final check for "12" proves that the bad text neither
      // replaced nor cleared the kept station.
      window.ComboBox1->setEditText(QStringLiteral("abc"));  // no station: not kept
      window.SetOpenAtStart(true);
      // The QTRY macros run the event loop while they retry, for up to 5 seconds, so the save may
      // come some time after the change.
      QTRY_VERIFY_WITH_TIMEOUT(store.Load().settings.openAtStart, 5000);
      QTRY_COMPARE_WITH_TIMEOUT(store.Load().settings.port.portName, QStringLiteral("/dev/ttyUSB3"),
                                5000);
    }
    // The first window is gone by now, so what is loaded here can only come from the file.
    const SettingsStore::Loaded loaded = store.Load();
    QVERIFY(loaded.Warning().isEmpty());
    QCOMPARE(loaded.settings.port.line.baudRate, 38400);
    QCOMPARE(loaded.settings.port.line.parity, comm::Parity::kOdd);
    QCOMPARE(loaded.settings.station, QStringLiteral("12"));
    testing::FakeLines lines;
    // This window gets no store; its settings arrive only through the two Show calls below, and
    // nothing it does is written back.
    MainWindow window(testing::OnThisThread(lines));
    window.ShowPortSettings(loaded.settings.port);
    window.ShowStation(loaded.settings.station);
    // Read from the session rather than the boxes, which shows that the loaded port reached the
    // settings behind the display.
    QCOMPARE(window.Session().PortSettings().portName, QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(window.Session().PortSettings().line.baudRate, 38400);
    QCOMPARE(window.Session().PortSettings().line.parity, comm::Parity::kOdd);
    QCOMPARE(window.ComboBox1->currentText(), QStringLiteral("12"));
  }
};

}  // namespace
}  // namespace panel::ui

// Supplies main() with the application object that the windows need. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(panel::ui::RememberedSettingsTest)
#include "remembered_settings_test.moc"
