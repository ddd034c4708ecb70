// The session (link, menus, entries, timers) with the real serial component
// against the simulator over a pseudo-terminal, without the window.

#include <QTest>

#include "session/panel_session.h"
#include "sim_process.h"
#include "support/fakes.h"

namespace panel {
namespace {

using view::Control;
using namespace std::chrono_literals;

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green

class LinkEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void pollsDecodesAndWritesOverTheLine() {
    testing::SimProcess sim({QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(sim.Started());
    QVERIFY(sim.Control(QStringLiteral("set 1 555")));
    QVERIFY(sim.Control(QStringLiteral("set 8 42")));

    // The session as the command line runs it: no window, the link and
    // its line on their own thread.
    session::PanelSession session;
    const view::PanelModel& panel = session.Panel();
    session.SetPortSettings({sim.DevicePath(), {}});
    session.SetStation("1");
    session.SetCommunicationOn(true);
    session.OpenPort();
    QTRY_VERIFY_WITH_TIMEOUT(session.PortIsOpen(), kSettleMs);
    session.Start();
    const session::LinkState& link = session.Link();

    // A full cycle fills the image with the simulator's registers.
    QTRY_VERIFY_WITH_TIMEOUT(panel.Text(Control::Memo7) == "55.5", kSettleMs);
    QCOMPARE(link.Image().registers[1], 555);
    QCOMPARE(link.Image().registers[8], 42);
    QCOMPARE(link.Image().Dp(), 1);
    QVERIFY(panel.Visible(Control::Image14));  // the link lamp
    QTRY_VERIFY_WITH_TIMEOUT(sim.ReceivedFrames().size() >= 3, kSettleMs);
    const QStringList polls = sim.ReceivedFrames().mid(0, 3);
    QCOMPARE(polls, (QStringList{"01 03 00 00 00 14 45 C5", "01 03 00 14 00 14 05 C1",
                                 "01 03 00 28 00 14 C5 CD"}));

    // A write reaches the controller, its echo resumes the poll, and the
    // new value comes back with block 0.
    // It waits for the read on the line, if any, then for its echo.
    QVERIFY(session.WriteRegister(1, 255));
    QTRY_VERIFY_WITH_TIMEOUT(
        sim.ReceivedFrames().contains(QStringLiteral("01 06 00 01 00 FF 98 4A")) &&
            link.QueuedWrites() == 0 && !link.Flags().writePending,
        kSettleMs);
    QTRY_VERIFY_WITH_TIMEOUT(panel.Text(Control::Memo7) == "25.5", kSettleMs);
    const QStringList frames = sim.ReceivedFrames();
    const qsizetype write = frames.indexOf(QStringLiteral("01 06 00 01 00 FF 98 4A"));
    QVERIFY(write >= 0 && write + 1 < frames.size());
    QVERIFY(frames[write + 1].startsWith(QStringLiteral("01 03 00")));  // polling resumed
    session.ClosePort();
  }
};

}  // namespace
}  // namespace panel

QTEST_GUILESS_MAIN(panel::LinkEndToEnd)
#include "link_e2e_test.moc"
