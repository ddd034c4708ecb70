// Port names to device paths, and failure results to the operator's text.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "comm/open_result.h"
#include "comm/port_name.h"
#include "comm/port_text.h"

namespace panel::comm {

// Table-driven checks of the pure text rules around opening a port: name to device path, failure
// to sentence, port text to address. Qt Test runs each X_data slot first and then calls X once per
// row, which fetches its columns by name and compares the function's result with them. The rows
// carry enums as ints, cast back or compared as ints in the test. StablePortNameFollowsTheAdapter
// has no table; it builds a small directory tree instead. Where results depend on the platform,
// the rows are chosen by Q_OS_WIN.
class CommTextTest : public QObject {
  Q_OBJECT

 private slots:
  void DevicePathForPortName_data();
  void DevicePathForPortName();
  void Win32DevicePath_data();
  void Win32DevicePath();
  void OpenFailureText_data();
  void OpenFailureText();
  void StablePortNameFollowsTheAdapter();
  void ParsePortText_data();
  void ParsePortText();
  void RefusedPortTextNamesItsForm_data();
  void RefusedPortTextNamesItsForm();
};

void CommTextTest::DevicePathForPortName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("path");
  // Values are streamed in the order of the addColumn calls, and their types must match both the
  // columns and the QFETCH types; a mismatch shows up at run time, not when compiling.
  auto row = [](const char* name, const char* portName, const char* path) {
    QTest::newRow(name) << QString::fromUtf8(portName) << QString::fromUtf8(path);
  };
#if defined(Q_OS_WIN)
  row("COM4 as it stands", "COM4", "COM4");
  row("COM10 as it stands", "COM10", "COM10");
  row("empty", "", "");
#else
  // COMn maps to ttyS(n-1), since the kernel counts its UARTs from 0: COM4 gives ttyS3 and COM10
  // gives ttyS9.
  row("COM1 is the first UART", "COM1", "/dev/ttyS0");
  row("COM4", "COM4", "/dev/ttyS3");
  row("COM10, two digits", "COM10", "/dev/ttyS9");
  row("COM256", "COM256", "/dev/ttyS255");
  row("com4, lower case", "com4", "/dev/ttyS3");
  // Applying n-1 here would give ttyS-1, so COM0 falls through to the rule for plain names and
  // just gets /dev/ in front. The next four rows do the same: a leading zero, a missing number, a
  // trailing letter or a sign keeps a text from being a COM name.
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
  // With a working directory of /home/u the expected path becomes /home/u/../x/ttyV0, which
  // cleanPath folds to /home/x/ttyV0.
  row("relative path upwards", "../x/ttyV0", "*/../x/ttyV0");
  row("device path", "/dev/ttyACM0", "/dev/ttyACM0");
  row("path outside /dev", "/tmp/ttyV0", "/tmp/ttyV0");
  // An empty name stays empty and does not turn into the bare folder /dev/.
  row("empty", "", "");
#endif
}

void CommTextTest::DevicePathForPortName() {
  QFETCH(QString, name);
  QFETCH(QString, path);
  path.replace(QStringLiteral("*/"), QDir::currentPath() + u'/');
  // The call is qualified because the slot has the same name and would hide the function inside
  // the class. Only the expected side is cleaned, so the function itself has to return a path
  // without "." or ".." steps.
  QCOMPARE(panel::comm::DevicePathForPortName(name), QDir::cleanPath(path));
}

// What the Windows build opens for a port name, and the COM port a name
// stands for (plain string rules, checked on both systems).
void CommTextTest::Win32DevicePath_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("opened");
  QTest::addColumn<QString>("comPort");
  auto row = [](const char* name, const char* portName, const char* opened, const char* port) {
    QTest::newRow(name) << QString::fromUtf8(portName) << QString::fromUtf8(opened)
                        << QString::fromUtf8(port);
  };
  row("COM1", "COM1", R"(\\.\COM1)", "COM1");
  row("COM10 needs the device form", "COM10", R"(\\.\COM10)", "COM10");
  row("COM256", "COM256", R"(\\.\COM256)", "COM256");
  row("lower case", "com12", R"(\\.\COM12)", "COM12");
  // The prefix is not added twice, and ComPortOf looks behind it to find COM12.
  row("device form stays", R"(\\.\COM12)", R"(\\.\COM12)", "COM12");
  // A text that is not a valid COM name is opened exactly as given, without prefix or change of
  // case, and ComPortOf answers with an empty string. The rows down to "no number" hold the same
  // rule.
  row("COM0 is no port", "COM0", "COM0", "");
  row("leading zero", "COM05", "COM05", "");
  row("trailing letter", "COM5x", "COM5x", "");
  row("no number", "COM", "COM", "");
  // The device form alone does not make a COM port: the path is kept, but there is no port name to
  // report.
  row("another device", R"(\\.\CNCA0)", R"(\\.\CNCA0)", "");
  row("empty", "", "", "");
}

void CommTextTest::Win32DevicePath() {
  QFETCH(QString, name);
  QFETCH(QString, opened);
  QFETCH(QString, comPort);
  QCOMPARE(panel::comm::Win32DevicePath(name), opened);
  QCOMPARE(panel::comm::ComPortOf(name), comPort);
}

void CommTextTest::OpenFailureText_data() {
  QTest::addColumn<int>("failure");
  QTest::addColumn<QString>("devicePath");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("text");
  // What detail means depends on the failure: the owning group for kNoPermission, the system's
  // message for kOther and kUnreachable, the finished sentence for kBadPortText.
  auto row = [](const char* name, OpenFailure failure, const char* path, const char* detail,
                const char* text) {
    QTest::newRow(name) << static_cast<int>(failure) << QString::fromUtf8(path)
                        << QString::fromUtf8(detail) << QString::fromUtf8(text);
  };
  row("opened", OpenFailure::kNone, "/dev/ttyS3", "", "/dev/ttyS3 已打开。");
  row("already open", OpenFailure::kAlreadyOpen, "/dev/ttyS3", "", "串口已在 /dev/ttyS3 上打开。");
  row("no such port", OpenFailure::kNoSuchPort, "/dev/ttyS3", "", "/dev/ttyS3：没有这个端口。");
  // The same failure as the row above, but with no path to quote the sentence changes instead of
  // starting with a bare colon.
  row("no name", OpenFailure::kNoSuchPort, "", "", "没有给出端口名。");
  row("not serial", OpenFailure::kNotSerialDevice, "/dev/null", "", "/dev/null 不是串口设备。");
  row("in use", OpenFailure::kInUse, "/dev/ttyUSB0", "", "/dev/ttyUSB0 正被另一个程序使用。");
  row("no permission, group known", OpenFailure::kNoPermission, "/dev/ttyUSB0", "uucp",
      "没有权限打开 /dev/ttyUSB0：用户必须属于拥有该设备的用户组（uucp）。");
  // Without a known group the text falls back to dialout as an example, worded as such and not as
  // the group that owns the device.
  row("no permission, group unknown", OpenFailure::kNoPermission, "/dev/ttyUSB0", "",
      "没有权限打开 /dev/ttyUSB0：用户必须属于拥有该设备的用户组（例如 dialout）。");
  row("other, system text", OpenFailure::kOther, "/dev/ttyS0", "Input/output error",
      "无法打开 /dev/ttyS0：Input/output error。");
  // The period of the system text is dropped before the Chinese full stop is added, so the
  // sentence does not end in two stops.
  row("other, system text with its own period", OpenFailure::kOther, "/dev/ttyS0",
      "Device not configured.", "无法打开 /dev/ttyS0：Device not configured。");
  row("other, no text", OpenFailure::kOther, "/dev/ttyS0", "", "无法打开 /dev/ttyS0。");
  // The refusal text already quotes what the operator typed, so it comes back verbatim and the
  // path is ignored.
  row("bad port text: the refusal itself", OpenFailure::kBadPortText, "tcp://", "why", "why");
  row("host not found", OpenFailure::kHostNotFound, "tcp://plc.invalid:502", "",
      "tcp://plc.invalid:502：主机名无法解析。");
  row("refused", OpenFailure::kConnectionRefused, "rtu+tcp://127.0.0.1:4001", "",
      "rtu+tcp://127.0.0.1:4001：连接被拒绝，那里没有服务在监听。");
  // An empty detail stands for running out of time, a filled one for an error the system reported.
  // The row passes no duration, so the 2.5 seconds are part of the wording and this expectation
  // must change along with it.
  row("unreachable in time", OpenFailure::kUnreachable, "tcp://10.1.2.3:502", "",
      "tcp://10.1.2.3:502：2.5 秒内没有连上（主机不可达，或者没有应答）。");
  row("unreachable, system text", OpenFailure::kUnreachable, "tcp://10.1.2.3:502",
      "Network unreachable", "tcp://10.1.2.3:502：无法连接（Network unreachable）。");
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
#ifdef Q_OS_WIN
  // QSKIP returns from the slot, so nothing below it runs on Windows.
  QSKIP("Stable names are the links of Linux's /dev/serial/by-id; a COM port's name is stable itself");
#endif
  // A stand-in for /dev with an adapter at ttyUSB1 and its stable name.
  QTemporaryDir dev;
  QVERIFY(dev.isValid());
  QFile device(dev.filePath(QStringLiteral("ttyUSB1")));
  // Opening for writing creates the empty file; the link made below needs an existing target to
  // resolve to.
  QVERIFY(device.open(QIODevice::WriteOnly));
  const QString stable = dev.filePath(QStringLiteral("by-id"));
  QVERIFY(QDir().mkpath(stable));
  const QString link = stable + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
  // QFile::link takes the target first and the new link's name second.
  QVERIFY(QFile::link(device.fileName(), link));

  // The lookup runs backwards, from the device to the link in the given folder that leads to it.
  // The folder is a parameter, which lets the test run without an adapter or the real /dev.
  QCOMPARE(StablePortName(device.fileName(), stable), link);
  QCOMPARE(StablePortName(link, stable), link);  // already stable
  // ttyUSB0 was not created, and the one link leads to ttyUSB1, so there is no match and the name
  // comes back unchanged.
  QCOMPARE(StablePortName(dev.filePath(QStringLiteral("ttyUSB0")), stable),
           dev.filePath(QStringLiteral("ttyUSB0")));  // no such device: as it is
  QCOMPARE(StablePortName(QStringLiteral("COM4"), stable), QStringLiteral("COM4"));
  QCOMPARE(StablePortName(QString(), stable), QString());
  QCOMPARE(StablePortName(QStringLiteral("tcp://10.0.0.5:502"), stable),
           QStringLiteral("tcp://10.0.0.5:502"));  // no device: as it is
}

void CommTextTest::ParsePortText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QString>("address");  // PortAddress::Text()
  auto row = [](const char* name, const char* text, LineKind kind, const char* host, int port,
                const char* address) {
    QTest::newRow(name) << QString::fromUtf8(text) << static_cast<int>(kind)
                        << QString::fromUtf8(host) << port << QString::fromUtf8(address);
  };
#if !defined(Q_OS_WIN)
  // Text() of a serial address is the device path, which differs per system, so these rows are
  // left out on Windows. A serial line has an empty host and port 0.
  row("serial port name", "ttyUSB0", LineKind::kSerial, "", 0, "/dev/ttyUSB0");
  row("COM name", "COM4", LineKind::kSerial, "", 0, "/dev/ttyS3");
  row("device path", "/dev/serial/by-id/usb-x", LineKind::kSerial, "", 0,
      "/dev/serial/by-id/usb-x");
#endif
  // A missing port is filled in with 502 while parsing, and Text() then writes it out, so the
  // short and the long spelling give the same address.
  row("Modbus TCP, default port", "tcp://10.0.0.5", LineKind::kModbusTcp, "10.0.0.5", 502,
      "tcp://10.0.0.5:502");
  row("Modbus TCP, own port", "tcp://gateway.plant:1502", LineKind::kModbusTcp, "gateway.plant",
      1502, "tcp://gateway.plant:1502");
  row("Modbus TCP, scheme in capitals", "TCP://10.0.0.5:502", LineKind::kModbusTcp, "10.0.0.5", 502,
      "tcp://10.0.0.5:502");
  // The brackets separate the colons of the IPv6 address from the one before the port. The host is
  // stored without them, and Text() puts them back.
  row("Modbus TCP, IPv6", "tcp://[::1]:5020", LineKind::kModbusTcp, "::1", 5020,
      "tcp://[::1]:5020");
  row("Modbus TCP, highest port", "tcp://h:65535", LineKind::kModbusTcp, "h", 65535,
      "tcp://h:65535");
  row("RTU over TCP", "rtu+tcp://192.168.1.20:4001", LineKind::kRtuOverTcp, "192.168.1.20", 4001,
      "rtu+tcp://192.168.1.20:4001");
}

void CommTextTest::ParsePortText() {
  QFETCH(QString, text);
  QFETCH(int, kind);
  QFETCH(QString, host);
  QFETCH(int, port);
  QFETCH(QString, address);
  const ParsedPortText parsed = panel::comm::ParsePortText(text);
  // QVERIFY leaves the slot on failure, so the lines below dereference the address only when there
  // is one.
  QVERIFY(parsed.address.has_value());
  QCOMPARE(static_cast<int>(parsed.address->kind), kind);
  QCOMPARE(parsed.address->host, host);
  QCOMPARE(static_cast<int>(parsed.address->tcpPort), port);
  QCOMPARE(parsed.address->Text(), address);
  QCOMPARE(PortTextProblem(parsed), QString());
}

void CommTextTest::RefusedPortTextNamesItsForm_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fault");
  QTest::addColumn<QString>("problem");
  // The reason, then the form the text should have.
  auto row = [](const char* name, const char* text, PortTextFault fault, const char* reason,
                const char* form) {
    // The + binds tighter than <<, so reason, full-width colon and form are joined into one string
    // before it enters the problem column.
    QTest::newRow(name) << QString::fromUtf8(text) << static_cast<int>(fault)
                        << QString::fromUtf8(reason) + QStringLiteral("：") +
                               QString::fromUtf8(form);
  };
  const char* tcpForm = "Modbus TCP 地址的形式为 tcp://主机[:端口]，端口 1–65535，不写时为 502。";
  const char* rtuForm = "RTU over TCP 地址的形式为 rtu+tcp://主机:端口，端口 1–65535。";
  row("no host", "tcp://", PortTextFault::kNoHost, "“tcp://”没有主机名", tcpForm);
  // Host and port are both missing here; the missing host is the one reported.
  row("no host before the port", "tcp://:", PortTextFault::kNoHost, "“tcp://:”没有主机名", tcpForm);
  row("port beyond 65535", "tcp://host:99999", PortTextFault::kBadPort,
      "“tcp://host:99999”的端口号不在 1–65535 之内", tcpForm);
  row("port 0", "tcp://host:0", PortTextFault::kBadPort, "“tcp://host:0”的端口号不在 1–65535 之内",
      tcpForm);
  row("port not a number", "tcp://host:50x", PortTextFault::kBadPort,
      "“tcp://host:50x”的端口号不在 1–65535 之内", tcpForm);
  row("colon and no port", "tcp://host:", PortTextFault::kNoPort, "“tcp://host:”没有端口号",
      tcpForm);
  row("a path after the host", "tcp://host/unit/1", PortTextFault::kUnknownForm,
      "“tcp://host/unit/1”不是网络地址", tcpForm);
  row("a space in the host", "tcp://my plc:502", PortTextFault::kUnknownForm,
      "“tcp://my plc:502”不是网络地址", tcpForm);
  // Without the closing bracket the end of the host is unknown, so the whole form is refused
  // instead of reading 502 or some other piece as a port.
  row("IPv6 not closed", "tcp://[::1:502", PortTextFault::kUnknownForm,
      "“tcp://[::1:502”不是网络地址", tcpForm);
  row("RTU over TCP needs its port", "rtu+tcp://host", PortTextFault::kNoPort,
      "“rtu+tcp://host”没有端口号", rtuForm);
  row("RTU over TCP without a host", "rtu+tcp://:4001", PortTextFault::kNoHost,
      "“rtu+tcp://:4001”没有主机名", rtuForm);
  // An unknown scheme gives no hint which form was meant, so the text names both.
  row("another scheme", "udp://host:502", PortTextFault::kUnknownForm,
      "“udp://host:502”既不是串口，也不是网络地址",
      "网络地址的形式为 tcp://主机[:端口]（Modbus TCP）或 rtu+tcp://主机:端口（RTU over TCP）。");
}

void CommTextTest::RefusedPortTextNamesItsForm() {
  QFETCH(QString, text);
  QFETCH(int, fault);
  QFETCH(QString, problem);
  const ParsedPortText parsed = panel::comm::ParsePortText(text);
  QVERIFY(!parsed.address.has_value());
  QCOMPARE(static_cast<int>(parsed.fault), fault);
  // PortTextProblem gets nothing but the parse result, so that result must carry the original text
  // for the message to quote it.
  QCOMPARE(PortTextProblem(parsed), problem);
}

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::CommTextTest)
#include "comm_text_test.moc"
