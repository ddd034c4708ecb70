// Message boxes with names of any length: a 10 KB port name, one long word
// or a long text with blanks, fit the screen; what was left out is marked,
// and the box keeps the whole text under its details.

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include "box_text/box_text.h"
#include "comm/open_result.h"
#include "ui/main_window.h"

namespace panel::ui {

class BoxTextTest : public QObject {
  Q_OBJECT

 private slots:
  void textsAreFittedToTheBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("a short line") << QStringLiteral("/dev/ttyUSB0: no such port.") << false;
    QTest::newRow("a long word") << QStringLiteral("/dev/") + QString(10000, u'x') + u'Z'
                                 << true;
    QTest::newRow("many short words") << QStringLiteral("ab ").repeated(2000) << true;
    QTest::newRow("lines kept") << QStringLiteral("first line\nsecond line") << false;
  }
  void textsAreFittedToTheBox() {
    QFETCH(QString, text);
    QFETCH(bool, shortened);
    const QFontMetrics metrics(QApplication::font());
    const QString fitted = box_text::FitText(text, metrics);
    QCOMPARE(fitted != text, shortened);
    QVERIFY(fitted.size() <= box_text::kLongestText);
    for (const QString& word : fitted.split(QRegularExpression(QStringLiteral("\\s+")))) {
      QVERIFY2(metrics.horizontalAdvance(word) <= box_text::kLineWidth, qPrintable(word));
    }
    // Its start and its end are kept, the cut marked.
    QCOMPARE(fitted.left(5), text.left(5));
    QCOMPARE(fitted.right(2), text.right(2));
    QCOMPARE(fitted.contains(u'…'), shortened);
  }

  // The box that says a port did not open, for a port name of 10 KB.
  void aPortBoxFitsTheScreen() {
    const QString path = QStringLiteral("/dev/") + QString(10 * 1024, u'p');
    comm::OpenResult failed;
    failed.failure = comm::OpenFailure::kNoSuchPort;
    failed.devicePath = path;
    const std::unique_ptr<QMessageBox> box = MakeNoticeBox(
        {QMessageBox::Critical, MainWindow::tr(kOpenPortError), comm::OpenFailureText(failed)},
        nullptr);
    // The narrowest the box can be laid out: its longest word sets it.
    box->layout()->activate();
    const QSize least = box->layout()->totalMinimumSize();
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    QVERIFY2(least.width() <= screen.width() && least.height() <= screen.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
    QVERIFY(box->detailedText().contains(path));
  }
};

}  // namespace panel::ui

QTEST_MAIN(panel::ui::BoxTextTest)
#include "box_text_test.moc"
