// The TCP line against a server in the test over the loopback interface:
// opening and its failures, frames assembled from segments and cut apart
// when they come joined, a dropped connection, and a flood kept to the
// chunk limit. The line and the server share the test's thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "comm/line.h"
#include "comm/host_lookup.h"
#include "comm/line_factory.h"
#include "comm/port_text.h"
#include "comm/tcp_line.h"
#include "link/wire_format.h"
#include "bus/line_protocol.h"
#include "support/fakes.h"

namespace panel::comm {

namespace {

// Something expected may take this long on a loaded machine.
constexpr int kArrivalMs = 10000;
// A refused or unresolvable address fails at once; one that does not answer
// at kConnectTimeout. Either way well within this, even on a loaded machine.
constexpr int kOpenFailsWithinMs = 10000;

QByteArray FromHex(const char* hex) {
  const std::vector<std::uint8_t> bytes = testing::Bytes(hex);
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// A name server under the test's hand: a lookup blocks until Release,
// then gives `addresses`. Each lookup holds `alive` while it runs, so the
// test sees when every lookup thread has ended.
struct HeldResolver {
  struct State {
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    QList<QHostAddress> addresses;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  HostLookup::Resolver Resolver() const {
    return [state = state, alive = alive](const QString&) {
      std::unique_lock locked(state->lock);
      state->released.wait(locked, [&] { return state->open; });
      return state->addresses;
    };
  }
  void Release(QList<QHostAddress> addresses = {}) {
    const std::scoped_lock locked(state->lock);
    state->addresses = std::move(addresses);
    state->open = true;
    state->released.notify_all();
  }
  // Every lookup thread has ended: only the line's own copy of the
  // resolver, and this one, hold `alive`.
  bool LookupsEnded() const { return alive.use_count() <= 2; }
};

// The line made from a port text, and everything it told.
struct Told {
  explicit Told(const QString& portText) : Told(MakeLine({portText, {}})) {}
  // A TCP line whose host names `resolver` looks up.
  Told(const QString& portText, HostLookup::Resolver resolver)
      : Told(std::make_unique<TcpLine>(*ParsePortText(portText).address, nullptr,
                                       std::move(resolver))) {}
  explicit Told(std::unique_ptr<Line> made) : line(std::move(made)) {
    QObject::connect(line.get(), &Line::Opened,
                     [this](const OpenResult& result) { opened = result; });
    QObject::connect(line.get(), &Line::Chunk,
                     [this](const QByteArray& chunk) { chunks.push_back(chunk); });
    QObject::connect(line.get(), &Line::Received,
                     [this](const QByteArray& bytes) { received += bytes.size(); });
    QObject::connect(line.get(), &Line::Vanished, [this] { ++vanished; });
  }
  // Cut as the engine cuts a line of this kind.
  void CutAsTheEngineDoes() {
    const bus::LineProtocol framing = bus::ProtocolFor(line->Kind());
    if (framing.cutAtFrameLength) {
      line->CutFramesBy(link::WireFormatOf(framing.wire).frameLength);
    }
  }

  std::unique_ptr<Line> line;
  std::optional<OpenResult> opened;
  std::vector<QByteArray> chunks;
  qsizetype received = 0;
  int vanished = 0;
};

// A listener whose queue of connections not yet accepted is full, so the
// system drops every further attempt unanswered, as a host that is down
// or behind a firewall does. Linux.
struct SilentListener {
  ~SilentListener() {
    for (const int fd : fds) {
      ::close(fd);
    }
  }
  bool Start() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    port = ntohs(address.sin_port);
    // Connections that fill the queue (a backlog of 0 holds one).
    for (int i = 0; i < 2; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fds.push_back(filler);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
    }
    QTest::qWait(100);  // the queue is full once the first has been taken in
    return true;
  }
  std::vector<int> fds;
  std::uint16_t port = 0;
};

}  // namespace

class TcpLineTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTcpServer> server;
  QTcpSocket* far = nullptr;  // the server's end of the connection

  QString Address(const char* scheme) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server->serverPort());
  }
  // Opens the line to the server and takes the server's end.
  bool Connect(Told& told) {
    told.line->Open();
    if (!QTest::qWaitFor([&] { return told.opened.has_value() && server->hasPendingConnections(); },
                         kArrivalMs) ||
        !told.opened->Ok()) {
      return false;
    }
    far = server->nextPendingConnection();
    return far != nullptr;
  }

 private slots:
  void init() {
    server = std::make_unique<QTcpServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost));
  }
  void cleanup() {
    far = nullptr;
    server.reset();
  }

  void opensAndCarriesBytesBothWays() {
    Told told(Address("tcp"));
    QCOMPARE(told.line->Kind(), LineKind::kModbusTcp);
    QCOMPARE(told.line->WaitsForReturn(), ReturnWait::kRetry);
    QVERIFY(!told.line->HoldsParity());
    QVERIFY(Connect(told));
    QVERIFY(told.line->IsOpen());
    QCOMPARE(told.opened->devicePath, Address("tcp"));
    QCOMPARE(told.line->Where(), Address("tcp"));

    const QByteArray request = FromHex("00 01 00 00 00 06 01 03 00 00 00 14");
    QVERIFY(told.line->Write(request));
    QTRY_COMPARE_WITH_TIMEOUT(far->bytesAvailable(), request.size(), kArrivalMs);
    QCOMPARE(far->readAll(), request);
    far->write("\x01\x02\x03");
    QTRY_COMPARE_WITH_TIMEOUT(told.received, 3, kArrivalMs);
    // Not a frame of Modbus TCP: the silence ends the chunk.
    QTRY_COMPARE_WITH_TIMEOUT(told.chunks.size(), std::size_t{1}, kArrivalMs);
    QCOMPARE(told.chunks[0], QByteArray("\x01\x02\x03"));

    // Speed and framing belong to the far end.
    told.line->Apply({19200, Parity::kEven});
    QVERIFY(told.line->IsOpen());
    told.line->Close();
    QVERIFY(!told.line->IsOpen());
    QVERIFY(!told.line->Write(request));
  }

  void openFailsWithAClearReason_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("failure");
    QTest::newRow("nothing listens")
        << QString() << static_cast<int>(OpenFailure::kConnectionRefused);
    QTest::newRow("a name that does not resolve") << QStringLiteral("tcp://controller.invalid:502")
                                                  << static_cast<int>(OpenFailure::kHostNotFound);
    QTest::newRow("a host that does not answer")
        << QStringLiteral("silent") << static_cast<int>(OpenFailure::kUnreachable);
    QTest::newRow("no port for RTU over TCP")
        << QStringLiteral("rtu+tcp://127.0.0.1") << static_cast<int>(OpenFailure::kBadPortText);
  }
  void openFailsWithAClearReason() {
    QFETCH(QString, address);
    QFETCH(int, failure);
    if (address.isEmpty()) {
      // A port that was just listened on and is no more.
      address = Address("rtu+tcp");
      server->close();
    }
    SilentListener silent;
    if (address == QStringLiteral("silent")) {
      QVERIFY(silent.Start());
      address = QStringLiteral("tcp://127.0.0.1:%1").arg(silent.port);
    }
    Told told(address);
    QElapsedTimer clock;
    clock.start();
    told.line->Open();
    QTRY_VERIFY_WITH_TIMEOUT(told.opened.has_value(), kOpenFailsWithinMs);
    QCOMPARE(static_cast<int>(told.opened->failure), failure);
    QVERIFY(!told.line->IsOpen());
    QVERIFY(!OpenFailureText(*told.opened).isEmpty());
    qInfo("%s failed after %lld ms", qPrintable(address), clock.elapsed());
  }

  // A name server that never answers: the open fails within the connect
  // time, saying the name server did not answer, not that the name does
  // not resolve.
  void aNameServerThatNeverAnswersIsToldWithinTheConnectTime() {
    HeldResolver nameServer;
    Told told(QStringLiteral("tcp://plc.example:502"), nameServer.Resolver());
    QElapsedTimer clock;
    clock.start();
    told.line->Open();
    QTRY_VERIFY_WITH_TIMEOUT(told.opened.has_value(), kOpenFailsWithinMs);
    qInfo("told after %lld ms", clock.elapsed());
    QCOMPARE(told.opened->failure, OpenFailure::kLookupTimedOut);
    QVERIFY(OpenFailureText(*told.opened).contains(QStringLiteral("2.5")));
    nameServer.Release();
  }

  // A host name's addresses are tried in turn: one that refuses, then the
  // one the server listens on.
  void aHostsAddressesAreTriedInTurn() {
    HeldResolver nameServer;
    nameServer.Release({QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress::LocalHost});
    Told told(QStringLiteral("tcp://plc.example:%1").arg(server->serverPort()),
              nameServer.Resolver());
    QVERIFY(Connect(told));
    QCOMPARE(told.line->Where(), QStringLiteral("tcp://plc.example:%1").arg(server->serverPort()));
  }

  // An open under way is given up on Close: nothing is told after, whatever
  // it was waiting for comes to an end (the name server's answer, the
  // connect time).
  void closeWhileConnectingTellsNothing_data() {
    QTest::addColumn<bool>("lookingUp");
    QTest::newRow("looking the name up") << true;
    QTest::newRow("connecting") << false;
  }
  void closeWhileConnectingTellsNothing() {
    QFETCH(bool, lookingUp);
    HeldResolver nameServer;
    SilentListener silent;
    QVERIFY(silent.Start());
    if (!lookingUp) {
      nameServer.Release({QHostAddress::LocalHost});
    }
    Told told(QStringLiteral("tcp://plc.example:%1").arg(silent.port), nameServer.Resolver());
    told.line->Open();
    if (!lookingUp) {
      QTRY_VERIFY_WITH_TIMEOUT(nameServer.LookupsEnded(), kArrivalMs);
    }
    told.line->Close();
    // The name server answers, and the connect time runs out now.
    nameServer.Release({QHostAddress::LocalHost});
    QTRY_VERIFY_WITH_TIMEOUT(nameServer.LookupsEnded(), kArrivalMs);
    auto* connectTimer = told.line->findChild<QTimer*>(QStringLiteral("ConnectTimer"));
    QVERIFY(connectTimer != nullptr);
    connectTimer->start(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!told.opened.has_value());
  }

  // Each row: what the far end writes, segment after segment (each once
  // the line has taken the one before), and the chunks the line cuts.
  void framesAreAssembledAndCutAtTheirLength_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<QList<QByteArray>>("chunks");
    const QByteArray mbapAnswer = FromHex("00 01 00 00 00 2B 01 03 28") + QByteArray(40, '\x11');
    const QByteArray mbapEcho = FromHex("00 02 00 00 00 06 01 06 00 01 00 FF");
    const QByteArray rtuAnswer = FromHex("01 03 28") + QByteArray(40, '\x22') + FromHex("AA BB");
    const QByteArray rtuEcho = FromHex("01 06 00 01 00 FF 98 4A");
    const QByteArray rtuException = FromHex("01 83 02 C0 F1");
    QTest::newRow("MBAP answer in three segments")
        << "tcp"
        << QList<QByteArray>{mbapAnswer.first(3), mbapAnswer.sliced(3, 20), mbapAnswer.sliced(23)}
        << QList<QByteArray>{mbapAnswer};
    QTest::newRow("MBAP answer joined with the next")
        << "tcp" << QList<QByteArray>{mbapAnswer + mbapEcho}
        << QList<QByteArray>{mbapAnswer, mbapEcho};
    QTest::newRow("MBAP echo and half an answer, then the rest")
        << "tcp" << QList<QByteArray>{mbapEcho + mbapAnswer.first(30), mbapAnswer.sliced(30)}
        << QList<QByteArray>{mbapEcho, mbapAnswer};
    QTest::newRow("MBAP length 65535: cut by the silence")
        << "tcp" << QList<QByteArray>{FromHex("00 01 00 00 FF FF 01 03 28 00")}
        << QList<QByteArray>{FromHex("00 01 00 00 FF FF 01 03 28 00")};
    QTest::newRow("MBAP length 0: cut by the silence")
        << "tcp" << QList<QByteArray>{FromHex("00 01 00 00 00 00 01 03")}
        << QList<QByteArray>{FromHex("00 01 00 00 00 00 01 03")};
    QTest::newRow("RTU answer in two segments")
        << "rtu+tcp" << QList<QByteArray>{rtuAnswer.first(10), rtuAnswer.sliced(10)}
        << QList<QByteArray>{rtuAnswer};
    QTest::newRow("RTU answer, echo and exception joined")
        << "rtu+tcp" << QList<QByteArray>{rtuAnswer + rtuEcho + rtuException}
        << QList<QByteArray>{rtuAnswer, rtuEcho, rtuException};
    QTest::newRow("RTU answer cut short: cut by the silence")
        << "rtu+tcp" << QList<QByteArray>{rtuAnswer.first(30)}
        << QList<QByteArray>{rtuAnswer.first(30)};
  }
  void framesAreAssembledAndCutAtTheirLength() {
    QFETCH(QString, scheme);
    QFETCH(QList<QByteArray>, segments);
    QFETCH(QList<QByteArray>, chunks);
    Told told(Address(scheme.toLatin1().constData()));
    told.CutAsTheEngineDoes();
    QVERIFY(Connect(told));
    qsizetype written = 0;
    for (const QByteArray& segment : segments) {
      far->write(segment);
      written += segment.size();
      QTRY_COMPARE_WITH_TIMEOUT(told.received, written, kArrivalMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(told.chunks.size(), static_cast<std::size_t>(chunks.size()),
                              kArrivalMs);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
      QCOMPARE(told.chunks[static_cast<std::size_t>(i)], chunks[i]);
    }
    // Nothing is left to come of it.
    QVERIFY(!told.line->ChunkOpenSince().has_value());
  }

  // On a line cut at frame lengths, a frame is handed over as its last
  // byte comes, within the same call, not after the line's silence; a
  // frame one byte short is held.
  void aWholeFrameIsHandedOverAsItsLastByteComes_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("handedOver");
    const QByteArray mbapAnswer = FromHex("00 01 00 00 00 2B 01 03 28") + QByteArray(40, '\x11');
    const QByteArray rtuAnswer = FromHex("01 03 28") + QByteArray(40, '\x22') + FromHex("AA BB");
    const auto mbap = static_cast<int>(link::WireKind::kMbap);
    const auto rtu = static_cast<int>(link::WireKind::kRtu);
    QTest::newRow("MBAP answer at once") << mbap << QList<QByteArray>{mbapAnswer} << 1;
    QTest::newRow("MBAP answer, its last byte alone")
        << mbap << QList<QByteArray>{mbapAnswer.chopped(1), mbapAnswer.last(1)} << 1;
    QTest::newRow("MBAP answer one byte short") << mbap << QList<QByteArray>{mbapAnswer.chopped(1)}
                                               << 0;
    QTest::newRow("RTU answer in pieces of five")
        << rtu
        << QList<QByteArray>{rtuAnswer.first(5), rtuAnswer.sliced(5, 20), rtuAnswer.sliced(25)}
        << 1;
    QTest::newRow("RTU exception reply") << rtu << QList<QByteArray>{FromHex("01 83 02 C0 F1")}
                                         << 1;
    QTest::newRow("RTU answer one byte short") << rtu << QList<QByteArray>{rtuAnswer.chopped(1)}
                                               << 0;
  }
  void aWholeFrameIsHandedOverAsItsLastByteComes() {
    QFETCH(int, framing);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, handedOver);
    ChunkCutter cutter;
    cutter.CutFramesBy(link::WireFormatOf(static_cast<link::WireKind>(framing)).frameLength);
    int chunks = 0;
    bool collectingWhenHanded = false;
    connect(&cutter, &ChunkCutter::Chunk, this, [&] {
      ++chunks;
      // A listener that looks at the line hears that nothing is coming.
      collectingWhenHanded = collectingWhenHanded || cutter.OpenSince().has_value();
    });
    for (const QByteArray& piece : pieces) {
      cutter.Add(piece);  // no event loop runs between these and the check
    }
    QCOMPARE(chunks, handedOver);
    QCOMPARE(cutter.OpenSince().has_value(), handedOver == 0);
    QVERIFY(!collectingWhenHanded);
  }

  // The far end closing the connection, in the middle of a frame too: the
  // line vanishes, its half frame is dropped, and nothing more is sent.
  void aDroppedConnectionVanishes() {
    Told told(Address("tcp"));
    told.CutAsTheEngineDoes();
    QVERIFY(Connect(told));
    far->write(FromHex("00 01 00 00 00 2B 01 03 28 00 00"));
    QTRY_COMPARE_WITH_TIMEOUT(told.received, 11, kArrivalMs);
    far->close();
    QTRY_COMPARE_WITH_TIMEOUT(told.vanished, 1, kArrivalMs);
    QVERIFY(told.chunks.empty());
    QVERIFY(told.line->IsOpen());  // until it is closed
    QVERIFY(!told.line->Write(QByteArray("x")));
    told.line->Close();
    QCoreApplication::processEvents();  // a vanishing told late would come now
    QCOMPARE(told.vanished, 1);
  }

  // A megabyte of random bytes: no chunk beyond the limit, and the line
  // reads no more than its queue's worth at a time.
  void aFloodIsCutIntoBoundedChunks() {
    Told told(Address("tcp"));
    told.CutAsTheEngineDoes();
    qsizetype largestRead = 0;
    connect(told.line.get(), &Line::Received, this,
            [&](const QByteArray& bytes) { largestRead = std::max(largestRead, bytes.size()); });
    QVERIFY(Connect(told));
    QByteArray flood(1 << 20, '\0');
    std::uint32_t state = 12345;
    for (char& byte : flood) {
      state = state * 1664525U + 1013904223U;
      byte = static_cast<char>(state >> 24);
    }
    far->write(flood);
    QTRY_COMPARE_WITH_TIMEOUT(told.received, flood.size(), 4 * kArrivalMs);
    QTRY_VERIFY_WITH_TIMEOUT(!told.line->ChunkOpenSince().has_value(), kArrivalMs);
    qsizetype total = 0;
    for (const QByteArray& chunk : told.chunks) {
      QVERIFY(chunk.size() <= kChunkLimit);
      total += chunk.size();
    }
    QCOMPARE(total, flood.size());
    QVERIFY(largestRead <= kReceiveQueueSize);
  }
};

}  // namespace panel::comm

QTEST_GUILESS_MAIN(panel::comm::TcpLineTest)
#include "tcp_line_test.moc"
