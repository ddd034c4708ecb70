// Opens the panel on a controller's port, switches communication on, waits
// for the first values and saves a picture of the window. Used for the
// README's screenshot under a virtual X screen.

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "ui/comm/comm.h"
#include "ui/main_window.h"
#include "values/text_forms/text_forms.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RQ_Modbus"));
  QCommandLineParser parser;
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to open."),
                                      QStringLiteral("NAME"));
  const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG to write."),
                                     QStringLiteral("FILE"));
  parser.addOption(portOption);
  parser.addOption(outOption);
  parser.process(app);

  panel::values::SetDecimalSeparator(panel::values::DecimalSeparatorFromLocale());
  panel::ui::Comm comm;
  panel::ui::MainWindow window(comm, parser.value(portOption));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "the window was not shown\n");
    return 1;
  }
  window.BitBtn7->click();
  window.CheckBox2->setChecked(true);
  // Two full poll cycles: every block decoded, the lamps set.
  constexpr int kValuesMs = 4000;
  const QDeadlineTimer deadline(kValuesMs);
  while (!deadline.hasExpired()) {
    QTest::qWait(50);
  }
  if (window.Memo7->text() == QStringLiteral("0")) {
    std::fprintf(stderr, "no values came from the controller\n");
    return 1;
  }
  window.Timer2Timer();
  if (!window.grab().save(parser.value(outOption))) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(parser.value(outOption)));
    return 1;
  }
  window.BitBtn7->click();
  return 0;
}
