// The real window with the real serial component against the simulator
// over a pseudo-terminal: what an operator does and sees.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "sim_process.h"
#include "ui/main_window.h"

namespace panel {
namespace {

constexpr int kSettleMs = 15000;  // generous: a loaded machine stays green

class WindowEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void operatorReadsAndSetsTheController() {
    testing::SimProcess sim({QStringLiteral("--tau-s"), QStringLiteral("3600")});
    QVERIFY(sim.Started());
    QVERIFY(sim.Control(QStringLiteral("set 1 1000")));
    QVERIFY(sim.Control(QStringLiteral("set 4 0")));  // AL1 at 0.0: PV is above it

    ui::MainWindow window;
    window.ShowPortSettings({sim.DevicePath(), {}});
    std::vector<ui::Notice> notices;
    window.showNotice = [&notices](const ui::Notice& notice) { notices.push_back(notice); };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.BitBtn7, Qt::LeftButton);
    QVERIFY(notices.empty());
    QCOMPARE(window.BitBtn7->text(), QStringLiteral("关闭串口"));
    QTRY_VERIFY_WITH_TIMEOUT(window.Image20->isVisible(), kSettleMs);
    window.CheckBox2->setChecked(true);

    QTRY_COMPARE_WITH_TIMEOUT(window.Memo7->text(), QStringLiteral("100.0"), kSettleMs);
    QVERIFY(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d$"))
                .match(window.Memo3->text())
                .hasMatch());
    QVERIFY(window.Image14->isVisible());  // link lamp lit
    auto* al1Lit = window.findChild<QLabel*>(QStringLiteral("Image15"));
    QTRY_VERIFY_WITH_TIMEOUT(al1Lit->isVisible(), kSettleMs);

    // SP entry: the new value reaches the controller and comes back on screen.
    QTest::mouseClick(window.BitBtn5, Qt::LeftButton);
    window.Memo1->setText(QStringLiteral("80.5"));
    QTest::mouseClick(window.BitBtn5, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        sim.ReceivedFrames().contains(QStringLiteral("01 06 00 01 03 25 19 21")), kSettleMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.Memo7->text(), QStringLiteral("80.5"), kSettleMs);

    // RUN lights PRO.
    auto* proLit = window.findChild<QLabel*>(QStringLiteral("Image31"));
    QVERIFY(!proLit->isVisible());
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        proLit->isVisible() && !window.findChild<QLabel*>(QStringLiteral("Image11"))->isVisible(),
        kSettleMs);
    QVERIFY(notices.empty());
    QTest::mouseClick(window.BitBtn7, Qt::LeftButton);
    QCOMPARE(window.BitBtn7->text(), QStringLiteral("打开串口"));
  }
};

}  // namespace
}  // namespace panel

QTEST_MAIN(panel::WindowEndToEnd)
#include "window_e2e_test.moc"
