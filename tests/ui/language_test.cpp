// The panel's two languages: English from the translation built into the
// program, Chinese as the texts stand, with Qt's own buttons and dialogs in
// Chinese too.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "ui/language.h"

namespace panel::ui {

class LanguageTest : public QObject {
  Q_OBJECT

  static QString Panel(const char* text) {
    return QCoreApplication::translate("panel::ui::MainWindow", text);
  }
  static QString YesButton() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
  }

 private slots:
  void switchesBetweenTheLanguages() {
    QVERIFY(UseLanguage(Language::kEnglish));
    QCOMPARE(Panel("工具(&T)"), QStringLiteral("&Tools"));
    QCOMPARE(YesButton(), QStringLiteral("&Yes"));

    QVERIFY(UseLanguage(Language::kChinese));
    // The English is gone again: the panel's texts stand as written.
    QCOMPARE(Panel("工具(&T)"), QStringLiteral("工具(&T)"));
    // Qt's own texts come from Qt's Chinese translation.
    const QString yes = YesButton();
    QVERIFY2(yes != QStringLiteral("&Yes") && yes.contains(QStringLiteral("&Y")), qPrintable(yes));
  }

  void codesNameTheLanguages() {
    QCOMPARE(LanguageFromCode(QStringLiteral("zh")), Language::kChinese);
    QCOMPARE(LanguageFromCode(QStringLiteral("en")), Language::kEnglish);
    QCOMPARE(LanguageFromCode(QStringLiteral("EN")), std::nullopt);
    QCOMPARE(LanguageFromCode(QString()), std::nullopt);
    QCOMPARE(LanguageCode(Language::kEnglish), QStringLiteral("en"));
    QCOMPARE(LanguageCode(Language::kChinese), QStringLiteral("zh"));
  }
};

}  // namespace panel::ui

QTEST_MAIN(panel::ui::LanguageTest)
#include "language_test.moc"
