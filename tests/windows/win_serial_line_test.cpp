// The Windows serial line on the system's serial API, under Wine, against
// pseudo-terminals mapped as COM ports: COM6 and COM12 are joined to each
// other (with_ports.sh --pair 6:12), so one line's writes are the other's
// reads; COM12 also goes through the "\\.\COM12" form that two-digit ports
// need. COM9 and COM201 are mapped to nothing.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "comm/open_result.h"
#include "comm/win_serial_line.h"

namespace panel::comm {

namespace {

constexpr int kWithinMs = 10000;  // generous: Wine on a loaded machine

// A line with what it told.
struct Watched {
  explicit Watched(const QString& port, LineSettings settings = {})
      : line(std::make_unique<WinSerialLine>(port, settings)) {
    QObject::connect(line.get(), &Line::Opened,
                     [this](const OpenResult& result) { opened.push_back(result); });
    QObject::connect(line.get(), &Line::Chunk, [this](const QByteArray& chunk) {
      chunks.push_back(chunk);
      chunkTimes.push_back(clock.elapsed());
    });
    QObject::connect(line.get(), &Line::Received,
                     [this](const QByteArray& bytes) { received += bytes; });
    QObject::connect(line.get(), &Line::Vanished, [this] { ++vanished; });
    clock.start();
  }
  bool Open() {
    line->Open();
    return !opened.empty() && opened.back().Ok();
  }

  std::unique_ptr<WinSerialLine> line;
  std::vector<OpenResult> opened;
  std::vector<QByteArray> chunks;
  std::vector<qint64> chunkTimes;
  QByteArray received;
  int vanished = 0;
  QElapsedTimer clock;
};

}  // namespace

class WinSerialLineTest : public QObject {
  Q_OBJECT

 private slots:
  // A request goes out, its answer comes back as one chunk.
  void bytesGoBothWays() {
    Watched panel(QStringLiteral("COM6"));
    Watched controller(QStringLiteral("COM12"));
    QVERIFY(panel.Open());
    QVERIFY(controller.Open());
    const QByteArray request = QByteArray::fromHex("010300000014 45C5");
    QVERIFY(panel.line->Write(request));
    QTRY_COMPARE_WITH_TIMEOUT(controller.received, request, kWithinMs);
    const QByteArray answer = QByteArray::fromHex("0103020064B9AF");
    QVERIFY(controller.line->Write(answer));
    QTRY_COMPARE_WITH_TIMEOUT(panel.chunks.size(), std::size_t{1}, kWithinMs);
    QCOMPARE(panel.chunks.front(), answer);
    QCOMPARE(panel.vanished, 0);
  }

  // Bytes reach the line as they come, and the chunk ends only once the
  // line has been silent for 100 ms: never before that after the bytes were
  // sent, and two bursts with a long pause between them are two chunks.
  void silenceEndsAChunk() {
    Watched panel(QStringLiteral("COM6"));
    Watched controller(QStringLiteral("COM12"));
    QVERIFY(panel.Open());
    QVERIFY(controller.Open());
    const qint64 sentAt = panel.clock.elapsed();
    QVERIFY(controller.line->Write(QByteArray::fromHex("0103")));
    QTRY_COMPARE_WITH_TIMEOUT(panel.chunks.size(), std::size_t{1}, kWithinMs);
    QVERIFY2(panel.chunkTimes.front() - sentAt >= 90,
             qPrintable(QStringLiteral("a chunk %1 ms after its bytes were sent")
                            .arg(panel.chunkTimes.front() - sentAt)));
    QTest::qWait(600);
    QVERIFY(controller.line->Write(QByteArray::fromHex("0405")));
    QTRY_COMPARE_WITH_TIMEOUT(panel.chunks.size(), std::size_t{2}, kWithinMs);
    QCOMPARE(panel.chunks[0], QByteArray::fromHex("0103"));
    QCOMPARE(panel.chunks[1], QByteArray::fromHex("0405"));
  }

  // More than a chunk's worth at once: nothing lost, cut at 4096 bytes.
  void aFloodIsCutAtTheChunkLimit() {
    Watched panel(QStringLiteral("COM6"));
    Watched controller(QStringLiteral("COM12"));
    QVERIFY(panel.Open());
    QVERIFY(controller.Open());
    QByteArray flood(5000, '\0');
    for (qsizetype i = 0; i < flood.size(); ++i) {
      flood[i] = static_cast<char>(i * 7);
    }
    QVERIFY(controller.line->Write(flood));
    QTRY_COMPARE_WITH_TIMEOUT(panel.received.size(), flood.size(), kWithinMs);
    QCOMPARE(panel.received, flood);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.chunks.empty() && panel.chunks.back().size() < 4096, kWithinMs);
    QByteArray joined;
    for (const QByteArray& chunk : panel.chunks) {
      QVERIFY(chunk.size() <= 4096);
      joined += chunk;
    }
    QCOMPARE(joined, flood);
    QCOMPARE(panel.chunks.front().size(), 4096);
  }

  // A port this program holds is refused to a second opener with the
  // in-use message, and free again once it is closed.
  void aHeldPortIsRefused() {
    Watched first(QStringLiteral("COM6"));
    QVERIFY(first.Open());
    Watched second(QStringLiteral("com6"));
    QVERIFY(!second.Open());
    QCOMPARE(second.opened.back().failure, OpenFailure::kInUse);
    QCOMPARE(OpenFailureText(second.opened.back()), QStringLiteral("com6 正被另一个程序使用。"));
    first.line->Close();
    QVERIFY(second.Open());
  }

  void openFailures_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("text");
    QTest::newRow("a port mapped to nothing") << QStringLiteral("COM9")
                                              << static_cast<int>(OpenFailure::kNoSuchPort)
                                              << QStringLiteral("COM9：没有这个端口。");
    QTest::newRow("a three-digit port") << QStringLiteral("COM201")
                                        << static_cast<int>(OpenFailure::kNoSuchPort)
                                        << QStringLiteral("COM201：没有这个端口。");
    QTest::newRow("no name") << QString() << static_cast<int>(OpenFailure::kNoSuchPort)
                             << QStringLiteral("没有给出端口名。");
  }
  void openFailures() {
    QFETCH(QString, port);
    QFETCH(int, failure);
    QFETCH(QString, text);
    Watched line(port);
    QVERIFY(!line.Open());
    QCOMPARE(static_cast<int>(line.opened.back().failure), failure);
    QCOMPARE(OpenFailureText(line.opened.back()), text);
    QVERIFY(!line.line->IsOpen());
    QVERIFY(!line.line->Write(QByteArray("x")));
  }

  // A file typed as the port opens as a file, and is refused as no port.
  void aFileIsNoPort() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("端口.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Watched line(path);
    QVERIFY(!line.Open());
    QCOMPARE(line.opened.back().failure, OpenFailure::kNotSerialDevice);
  }

  // Closed with a read under way and opened again: bytes flow as before.
  void opensAgainAfterClose() {
    Watched panel(QStringLiteral("COM6"));
    Watched controller(QStringLiteral("COM12"));
    QVERIFY(panel.Open());
    QVERIFY(controller.Open());
    panel.line->Close();
    QVERIFY(!panel.line->Write(QByteArray("x")));
    QVERIFY(panel.Open());
    QVERIFY(controller.line->Write(QByteArray::fromHex("0A0B")));
    QTRY_COMPARE_WITH_TIMEOUT(panel.chunks.size(), std::size_t{1}, kWithinMs);
    QCOMPARE(panel.chunks.front(), QByteArray::fromHex("0A0B"));
  }

  // A pseudo-terminal keeps no parity bit, and the line reads that back,
  // as the finder needs to know; with no parity asked for there is nothing
  // to lose. A new speed on the open line keeps the bytes flowing.
  void parityAndSpeedAreReadBack() {
    Watched panel(QStringLiteral("COM6"));
    Watched controller(QStringLiteral("COM12"));
    QVERIFY(panel.Open());
    QVERIFY(controller.Open());
    QVERIFY(panel.line->HoldsParity());
    panel.line->Apply({19200, Parity::kEven});
    QVERIFY(!panel.line->HoldsParity());
    panel.line->Apply({19200, Parity::kNone});
    QVERIFY(panel.line->HoldsParity());
    QVERIFY(panel.line->Write(QByteArray::fromHex("55")));
    QTRY_COMPARE_WITH_TIMEOUT(controller.received, QByteArray::fromHex("55"), kWithinMs);
  }
};

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::WinSerialLineTest)
#include "win_serial_line_test.moc"
