// The link on its line thread's terms, with fake lines and real time: the
// link's pauses hold its inputs in order without holding the thread, at most
// one chunk waits while it holds, and with communication on the first
// request goes out as the line opens.

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <vector>

#include "link/request_frames.h"
#include "session/panel_session.h"
#include "support/documented_figures.h"
#include "support/fake_line.h"
#include "support/fakes.h"

namespace panel::session {
namespace {

using link::LinkEventKind;
namespace figures = testing::figures;

QByteArray AsChunk(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Distinct bytes per seed, never a whole answer.
QByteArray Pattern(qsizetype size, int seed) {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed * 17 + 1) & 0xFF);
  }
  return bytes;
}

constexpr int kSettleMs = 5000;

class LineEngineTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::FakeLines> lines;
  std::unique_ptr<PanelSession> session;
  std::vector<LineRecord> records;
  QElapsedTimer clock;
  std::vector<qint64> recordMs;  // when each record reached this side

  std::vector<LinkEventKind> Kinds() const {
    std::vector<LinkEventKind> kinds;
    for (const LineRecord& record : records) {
      kinds.push_back(record.event.kind);
    }
    return kinds;
  }
  std::size_t IndexOf(LinkEventKind kind, std::size_t from = 0) const {
    for (std::size_t i = from; i < records.size(); ++i) {
      if (records[i].event.kind == kind) {
        return i;
      }
    }
    return records.size();
  }

 private slots:
  void init() {
    lines = std::make_unique<testing::FakeLines>();
    // Real time: the pauses are holds.
    session = std::make_unique<PanelSession>(testing::OnThisThread(*lines));
    records.clear();
    recordMs.clear();
    clock.start();
    connect(session.get(), &PanelSession::LineActivity, this, [this](const LineRecord& record) {
      records.push_back(record);
      recordMs.push_back(clock.elapsed());
    });
  }
  void cleanup() {
    session.reset();
    lines.reset();
  }

  // The answer is taken no sooner than the receive pause after its chunk
  // came, and a tick that falls due meanwhile waits for it: the answer is
  // decoded as the block asked, and only then is the next block asked.
  void aChunkIsTakenAfterTheReceivePauseAndATickWaitsForIt() {
    session->SetCommunicationOn(true);
    session->OpenPort();
    session->PollTick();
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});

    const qint64 delivered = clock.elapsed();
    lines->Deliver(AsChunk(testing::ReadResponse({})));
    session->PollTick();  // during the pause
    QTRY_VERIFY_WITH_TIMEOUT(IndexOf(LinkEventKind::kReadRequest, 1) < records.size(), kSettleMs);
    const std::size_t answer = IndexOf(LinkEventKind::kAnswer);
    QVERIFY(answer < records.size());
    QCOMPARE(records[answer].event.block, 0);
    QVERIFY(answer < IndexOf(LinkEventKind::kReadRequest, 1));
    QCOMPARE(records[IndexOf(LinkEventKind::kReadRequest, 1)].event.block, 1);
    QVERIFY2(recordMs[answer] - delivered >= figures::kReceivePause.count(),
             qPrintable(QString::number(recordMs[answer] - delivered)));
  }

  // While the link holds, chunks wait in one place: they join up to the
  // chunk limit, and one that would not fit replaces what waited, which is
  // counted. The link then takes the count first and one chunk.
  void aHoldingLinkGetsOneChunkAndTheDropCount() {
    session->SetCommunicationOn(true);
    session->OpenPort();
    lines->Deliver(Pattern(10, 99));  // starts a receive pause
    constexpr int kChunks = 10;
    constexpr int kChunkBytes = 1000;
    for (int i = 0; i < kChunks; ++i) {
      lines->Deliver(Pattern(kChunkBytes, i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(IndexOf(LinkEventKind::kHandOffDropped) < records.size() &&
                                 std::count_if(records.begin(), records.end(),
                                               [](const LineRecord& r) { return IsReceivedChunk(r); }) == 2,
                             kSettleMs);
    QTest::qWait(static_cast<int>(figures::kReceivePause.count()) * 2);
    std::vector<QByteArray> taken;
    for (const LineRecord& record : records) {
      if (IsReceivedChunk(record)) {
        taken.push_back(record.bytes);
      }
    }
    QCOMPARE(taken.size(), 2U);
    QCOMPARE(taken[0], Pattern(10, 99));
    // Four chunks joined (4000 bytes) were dropped twice; the last two
    // joined (the link looks at the first 256 bytes of a chunk).
    const QByteArray lastTwo = Pattern(kChunkBytes, 8) + Pattern(kChunkBytes, 9);
    QCOMPARE(taken[1], lastTwo.first(taken[1].size()));
    const LineRecord& dropped = records[IndexOf(LinkEventKind::kHandOffDropped)];
    QCOMPARE(dropped.event.droppedChunks, 2U);
    QCOMPARE(dropped.event.droppedBytes, static_cast<std::uint32_t>(8 * kChunkBytes));
    QVERIFY(IndexOf(LinkEventKind::kHandOffDropped) < records.size() - 1);  // before its chunk
  }

  // A chunk that came before the port was closed is still taken (its answer
  // decoded), before the close forgets the line.
  void aChunkBeforeTheCloseIsStillTaken() {
    session->SetCommunicationOn(true);
    session->OpenPort();
    session->PollTick();
    lines->Deliver(AsChunk(testing::ReadResponse({})));
    session->ClosePort();
    QTRY_VERIFY_WITH_TIMEOUT(IndexOf(LinkEventKind::kAnswer) < records.size(), kSettleMs);
    QCOMPARE(lines->closes, 1);
  }

  // With communication on, the first request goes out as the line opens,
  // and the tick runs a whole period from there; with it off, nothing goes
  // out until it is switched on, and then at once.
  void theFirstRequestGoesOutAsTheLineOpens() {
    session->Start();
    session->SetCommunicationOn(true);
    session->OpenPort();
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});
    QCOMPARE(lines->written.size(), 1U);
    QVERIFY(session->PollTimer->remainingTime() > static_cast<int>(figures::kPollTick.count()) / 2);

    session->ClosePort();
    session->SetCommunicationOn(false);
    records.clear();
    session->OpenPort();
    QTest::qWait(100);
    QVERIFY(records.empty());
    session->SetCommunicationOn(true);
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});
  }
};

}  // namespace
}  // namespace panel::session

QTEST_GUILESS_MAIN(panel::session::LineEngineTest)
#include "line_engine_test.moc"
