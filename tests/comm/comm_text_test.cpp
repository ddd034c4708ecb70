// Port names to device paths, and failure results to the operator's text.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "comm/open_result.h"
#include "comm/port_name.h"

namespace panel::comm {

class CommTextTest : public QObject {
  Q_OBJECT

 private slots:
  void DevicePathForPortName_data();
  void DevicePathForPortName();
  void OpenFailureText_data();
  void OpenFailureText();
  void StablePortNameFollowsTheAdapter();
};

void CommTextTest::DevicePathForPortName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("path");
  auto row = [](const char* name, const char* portName, const char* path) {
    QTest::newRow(name) << QString::fromUtf8(portName) << QString::fromUtf8(path);
  };
#if defined(Q_OS_WIN)
  row("COM4 as it stands", "COM4", "COM4");
  row("COM10 as it stands", "COM10", "COM10");
  row("empty", "", "");
#else
  row("COM1 is the first UART", "COM1", "/dev/ttyS0");
  row("COM4", "COM4", "/dev/ttyS3");
  row("COM10, two digits", "COM10", "/dev/ttyS9");
  row("COM256", "COM256", "/dev/ttyS255");
  row("com4, lower case", "com4", "/dev/ttyS3");
  row("COM0 is no COM number", "COM0", "/dev/COM0");
  row("COM04, leading zero", "COM04", "/dev/COM04");
  row("COM without number", "COM", "/dev/COM");
  row("COM4x, trailing letter", "COM4x", "/dev/COM4x");
  row("COM-1", "COM-1", "/dev/COM-1");
  row("USB adapter name", "ttyUSB0", "/dev/ttyUSB0");
  // A text with a "/" in it is a path, from the working directory when it
  // does not start at the root ("*" below stands for that folder).
  row("relative path", "f1/link", "*/f1/link");
  row("relative path from here", "./ttyV0", "*/ttyV0");
  row("relative path upwards", "../x/ttyV0", "*/../x/ttyV0");
  row("device path", "/dev/ttyACM0", "/dev/ttyACM0");
  row("path outside /dev", "/tmp/ttyV0", "/tmp/ttyV0");
  row("empty", "", "");
#endif
}

void CommTextTest::DevicePathForPortName() {
  QFETCH(QString, name);
  QFETCH(QString, path);
  path.replace(QStringLiteral("*/"), QDir::currentPath() + u'/');
  QCOMPARE(panel::comm::DevicePathForPortName(name), QDir::cleanPath(path));
}

void CommTextTest::OpenFailureText_data() {
  QTest::addColumn<int>("failure");
  QTest::addColumn<QString>("devicePath");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("text");
  auto row = [](const char* name, OpenFailure failure, const char* path, const char* detail,
                const char* text) {
    QTest::newRow(name) << static_cast<int>(failure) << QString::fromUtf8(path)
                        << QString::fromUtf8(detail) << QString::fromUtf8(text);
  };
  row("opened", OpenFailure::kNone, "/dev/ttyS3", "", "/dev/ttyS3 已打开。");
  row("already open", OpenFailure::kAlreadyOpen, "/dev/ttyS3", "", "串口已在 /dev/ttyS3 上打开。");
  row("no such port", OpenFailure::kNoSuchPort, "/dev/ttyS3", "", "/dev/ttyS3：没有这个端口。");
  row("no name", OpenFailure::kNoSuchPort, "", "", "没有给出端口名。");
  row("not serial", OpenFailure::kNotSerialDevice, "/dev/null", "", "/dev/null 不是串口设备。");
  row("in use", OpenFailure::kInUse, "/dev/ttyUSB0", "", "/dev/ttyUSB0 正被另一个程序使用。");
  row("no permission, group known", OpenFailure::kNoPermission, "/dev/ttyUSB0", "uucp",
      "没有权限打开 /dev/ttyUSB0：用户必须属于拥有该设备的用户组（uucp）。");
  row("no permission, group unknown", OpenFailure::kNoPermission, "/dev/ttyUSB0", "",
      "没有权限打开 /dev/ttyUSB0：用户必须属于拥有该设备的用户组（例如 dialout）。");
  row("other, system text", OpenFailure::kOther, "/dev/ttyS0", "Input/output error",
      "无法打开 /dev/ttyS0：Input/output error。");
  row("other, system text with its own period", OpenFailure::kOther, "/dev/ttyS0",
      "Device not configured.", "无法打开 /dev/ttyS0：Device not configured。");
  row("other, no text", OpenFailure::kOther, "/dev/ttyS0", "", "无法打开 /dev/ttyS0。");
}

void CommTextTest::OpenFailureText() {
  QFETCH(int, failure);
  QFETCH(QString, devicePath);
  QFETCH(QString, detail);
  QFETCH(QString, text);
  OpenResult result;
  result.failure = static_cast<OpenFailure>(failure);
  result.devicePath = devicePath;
  result.detail = detail;
  QCOMPARE(panel::comm::OpenFailureText(result), text);
}

void CommTextTest::StablePortNameFollowsTheAdapter() {
  // A stand-in for /dev with an adapter at ttyUSB1 and its stable name.
  QTemporaryDir dev;
  QVERIFY(dev.isValid());
  QFile device(dev.filePath(QStringLiteral("ttyUSB1")));
  QVERIFY(device.open(QIODevice::WriteOnly));
  const QString stable = dev.filePath(QStringLiteral("by-id"));
  QVERIFY(QDir().mkpath(stable));
  const QString link = stable + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
  QVERIFY(QFile::link(device.fileName(), link));

  QCOMPARE(StablePortName(device.fileName(), stable), link);
  QCOMPARE(StablePortName(link, stable), link);  // already stable
  QCOMPARE(StablePortName(dev.filePath(QStringLiteral("ttyUSB0")), stable),
           dev.filePath(QStringLiteral("ttyUSB0")));  // no such device: as it is
  QCOMPARE(StablePortName(QStringLiteral("COM4"), stable), QStringLiteral("COM4"));
  QCOMPARE(StablePortName(QString(), stable), QString());
}

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::CommTextTest)
#include "comm_text_test.moc"
