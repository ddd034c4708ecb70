// The panel's two languages: English from the translation built into the
// program, Chinese as the texts stand, with Qt's own buttons and dialogs in
// Chinese too.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "support/fake_line.h"
#include "tools/parameter_sets/parameter_sets_window.h"
#include "ui/language.h"
#include "tools/tool_list.h"
#include "ui/main_window.h"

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

  // In English the window and every tool show no Chinese: each text they
  // show goes through the translation. Only the language menu names
  // Chinese in Chinese, so it can be found in either language.
  void everyWindowTextIsTranslated() {
    QVERIFY(UseLanguage(Language::kEnglish));
    testing::FakeLines lines;
    MainWindow window(testing::OnThisThread(lines));
    window.show();
    for (const tools::Tool& tool : tools::Tools()) {
      QVERIFY(window.OpenTool(tool.id) != nullptr);
    }
    static const QRegularExpression kCjk(
        QStringLiteral("[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-\\x{FFEF}]"));
    const QMenu* languageMenu = window.findChild<QMenu*>(QStringLiteral("LanguageMenu"));
    QVERIFY(languageMenu != nullptr);
    QStringList chinese;
    const auto check = [&](const QObject* where, const QString& text) {
      if (kCjk.match(text).hasMatch()) {
        chinese << QStringLiteral("%1: %2").arg(where->objectName(), text);
      }
    };
    QList<QWidget*> widgets = QApplication::topLevelWidgets();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      widgets += top->findChildren<QWidget*>();
    }
    for (QWidget* widget : widgets) {
      if (widget == languageMenu) {
        continue;
      }
      check(widget, widget->isWindow() ? widget->windowTitle() : QString());
      check(widget, widget->toolTip());
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        check(widget, label->text());
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        check(widget, button->text());
      } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        check(widget, line->text() + line->placeholderText());
      } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
        for (int i = 0; i < box->count(); ++i) {
          check(widget, box->itemText(i));
        }
      } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        const QAbstractItemModel* model = view->model();
        for (int column = 0; model != nullptr && column < model->columnCount(); ++column) {
          check(widget, model->headerData(column, Qt::Horizontal).toString());
        }
      }
      for (const QAction* action : widget->actions()) {
        if (action != languageMenu->menuAction()) {
          check(action, action->text());
        }
      }
    }
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(u'\n')));
    QVERIFY(UseLanguage(Language::kChinese));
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
