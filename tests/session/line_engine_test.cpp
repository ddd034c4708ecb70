// The link on its line's terms, on the line's hand-turned clock with the
// pauses held: a chunk is taken only once its receive pause is over and
// inputs wait in order meanwhile, at most one chunk waits while the link
// holds, ticks that fall due meanwhile are not made up, the poll tick's
// response time and late window, the first request as the line opens, and
// a network line connected again by the clock.

#include <QTest>
#include <algorithm>
#include <vector>

#include "comm/device_watch.h"
#include "link/request_frames.h"
#include "session/panel_session.h"
#include "support/documented_figures.h"
#include "support/fake_line.h"
#include "support/fakes.h"

namespace panel::session {
namespace {

using namespace std::chrono_literals;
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

class LineEngineTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::FakeLines> lines;
  std::unique_ptr<PanelSession> session;
  std::vector<LineRecord> records;

  testing::ManualTimebase& Clock() { return lines->clock; }
  std::vector<LinkEventKind> Kinds() const {
    std::vector<LinkEventKind> kinds;
    for (const LineRecord& record : records) {
      kinds.push_back(record.event.kind);
    }
    return kinds;
  }
  std::size_t Count(LinkEventKind kind) const {
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [kind](const LineRecord& r) { return r.event.kind == kind; }));
  }
  std::size_t IndexOf(LinkEventKind kind, std::size_t from = 0) const {
    for (std::size_t i = from; i < records.size(); ++i) {
      if (records[i].event.kind == kind) {
        return i;
      }
    }
    return records.size();
  }
  // Polling by the clock, the first request out as the port opens.
  void OpenAndPoll() {
    session->Start();
    session->SetCommunicationOn(true);
    session->OpenPort();
  }

 private slots:
  void init() {
    lines = std::make_unique<testing::FakeLines>();
    // The pauses are holds, on a clock that stands still until turned.
    session = std::make_unique<PanelSession>(testing::OnThisThread(*lines, true));
    records.clear();
    connect(session.get(), &PanelSession::LineActivity, this,
            [this](const LineRecord& record) { records.push_back(record); });
  }
  void cleanup() {
    session.reset();
    lines.reset();
  }

  // The answer is taken once the receive pause after its chunk is over,
  // not a moment before, and a tick that falls due meanwhile waits for it:
  // the answer is decoded as the block asked, and only then is the next
  // block asked.
  void aChunkIsTakenAfterTheReceivePauseAndATickWaitsForIt() {
    OpenAndPoll();
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});
    Clock().Advance(figures::kReadRequestPause);

    lines->Deliver(AsChunk(testing::ReadResponse({})));
    session->PollTick();  // during the pause
    Clock().Advance(figures::kReceivePause - 1ms);
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});
    Clock().Advance(1ms);
    QCOMPARE(Kinds(), (std::vector<LinkEventKind>{LinkEventKind::kReadRequest,
                                                  LinkEventKind::kAnswer,
                                                  LinkEventKind::kReadRequest}));
    QCOMPARE(records[1].event.block, 0);
    QCOMPARE(records[2].event.block, 1);
    QCOMPARE(records[1].at.steady - records[0].at.steady, figures::kReadRequestPause);
  }

  // While the link holds, chunks wait in one place: they join up to the
  // chunk limit, and one that would not fit replaces what waited, which is
  // counted. The link then takes the count first and one chunk.
  void aHoldingLinkGetsOneChunkAndTheDropCount() {
    OpenAndPoll();
    Clock().Advance(figures::kReadRequestPause);
    lines->Deliver(Pattern(10, 99));  // starts a receive pause
    constexpr int kChunks = 10;
    constexpr int kChunkBytes = 1000;
    for (int i = 0; i < kChunks; ++i) {
      lines->Deliver(Pattern(kChunkBytes, i));
    }
    Clock().Advance(figures::kReceivePause * 3);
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
    QVERIFY(IndexOf(LinkEventKind::kHandOffDropped) < records.size());
    const LineRecord& dropped = records[IndexOf(LinkEventKind::kHandOffDropped)];
    QCOMPARE(dropped.event.droppedChunks, 2U);
    QCOMPARE(dropped.event.droppedBytes, static_cast<std::uint32_t>(8 * kChunkBytes));
    QVERIFY(IndexOf(LinkEventKind::kHandOffDropped) < records.size() - 1);  // before its chunk
  }

  // Ticks that fall due while the link holds are not made up: however
  // many came, one tick is handled after the hold.
  void ticksThatFellDueDuringAHoldAreNotMadeUp() {
    OpenAndPoll();
    Clock().Advance(figures::kReadRequestPause);
    lines->Deliver(AsChunk(testing::ReadResponse({})));
    for (int i = 0; i < 4; ++i) {
      session->PollTick();
    }
    // The hold, and the pause after the request the tick sends (the next
    // tick of the clock is further off).
    Clock().Advance(figures::kReceivePause + 50ms);
    QCOMPARE(Count(LinkEventKind::kAnswer), 1U);
    QCOMPARE(Count(LinkEventKind::kReadRequest), 2U);
    QCOMPARE(Count(LinkEventKind::kTickWithoutAnswer), 0U);
  }

  // A chunk that came before the port was closed is still taken (its answer
  // decoded), before the close forgets the line.
  void aChunkBeforeTheCloseIsStillTaken() {
    OpenAndPoll();
    Clock().Advance(figures::kReadRequestPause);
    lines->Deliver(AsChunk(testing::ReadResponse({})));
    session->ClosePort();
    Clock().Advance(figures::kReceivePause);
    QVERIFY(IndexOf(LinkEventKind::kAnswer) < records.size());
    QCOMPARE(lines->closes, 1);
  }

  // With communication on, the first request goes out as the line opens,
  // and the tick runs a whole period from there; with it off, nothing goes
  // out however long it stays off, and at once when it is switched on.
  void theFirstRequestGoesOutAsTheLineOpens() {
    OpenAndPoll();
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});
    QCOMPARE(lines->written.size(), 1U);
    lines->Deliver(AsChunk(testing::ReadResponse({})));
    Clock().Advance(figures::kPollTick - 1ms);
    QCOMPARE(Count(LinkEventKind::kReadRequest), 1U);
    Clock().Advance(1ms);
    QCOMPARE(Count(LinkEventKind::kReadRequest), 2U);

    session->ClosePort();
    session->SetCommunicationOn(false);
    records.clear();
    session->OpenPort();
    Clock().Advance(10 * figures::kPollTick);
    QVERIFY(records.empty());
    session->SetCommunicationOn(true);
    QCOMPARE(Kinds(), std::vector<LinkEventKind>{LinkEventKind::kReadRequest});
  }

  // A silent controller, tick by tick: each tick without its answer is
  // told; at the response time the read is given up; nothing more goes out
  // until the late window after the request is over, then the block is
  // asked again.
  void aSilentControllerTickByTick() {
    OpenAndPoll();
    for (int tick = 1; tick <= 6; ++tick) {
      Clock().Advance(figures::kPollTick);
    }
    const std::vector<LinkEventKind> expected{
        LinkEventKind::kReadRequest,        // 0 ms
        LinkEventKind::kTickWithoutAnswer,  // 500
        LinkEventKind::kTickWithoutAnswer,  // 1000
        LinkEventKind::kReadTimedOut,       // 1500: the response time
        LinkEventKind::kReadRequest,        // 3000: the late window is over
    };
    QCOMPARE(Kinds(), expected);
    QCOMPARE(records[3].at.steady - records[0].at.steady, figures::kResponseTimeout);
    QCOMPARE(records[4].at.steady - records[0].at.steady, figures::kLateAnswerWindow);
    QCOMPARE(records[4].event.block, 0);
  }

  // A network line that drops is connected again by the clock, every 2 s
  // while it cannot be, and polls on without a click.
  void aDroppedNetworkLineIsConnectedAgainByTheClock() {
    comm::PortSettings settings;
    settings.portName = QStringLiteral("tcp://plc.example:502");
    session->SetPortSettings(settings);
    OpenAndPoll();
    QCOMPARE(lines->opens, 1);
    bool lost = false;
    bool back = false;
    connect(session.get(), &PanelSession::PortLost, this, [&] { lost = true; });
    connect(session.get(), &PanelSession::PortBack, this, [&] {
      back = true;
      records.clear();
    });
    lines->nextOpenFails = {comm::OpenFailure::kConnectionRefused, settings.portName, {}};
    lines->Current()->Vanish();
    QVERIFY(lost);
    Clock().Advance(comm::kDeviceLookInterval - 1ms);
    QCOMPARE(lines->opens, 1);
    Clock().Advance(1ms);
    QCOMPARE(lines->opens, 2);  // refused: tried again 2 s later
    QVERIFY(!back);
    lines->nextOpenFails = {};
    Clock().Advance(comm::kDeviceLookInterval);
    QCOMPARE(lines->opens, 3);
    QVERIFY(back);
    // Polling goes on as soon as the line is back (after the pause of a
    // request that fell due while it was down), not a tick later.
    Clock().Advance(figures::kReadRequestPause);
    QCOMPARE(Count(LinkEventKind::kReadRequest), 1);
  }
};

}  // namespace
}  // namespace panel::session

QTEST_GUILESS_MAIN(panel::session::LineEngineTest)
#include "line_engine_test.moc"
