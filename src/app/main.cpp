// The operator panel: one window, the bus master for one controller.
// Only --port (the port box's starting text), --help and --version are read.

#include <QApplication>
#include <QCommandLineParser>

#include "comm/comm.h"
#include "ui/main_window.h"
#include "values/text_forms/text_forms.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RQ_Modbus"));
  QApplication::setApplicationVersion(QStringLiteral(PANEL_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Operator panel for a digital temperature controller over Modbus RTU."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption portOption(
      QStringLiteral("port"),
      QStringLiteral("Serial port shown in the port box at start (COMn, ttyUSB0, /dev/...)."),
      QStringLiteral("NAME"), QString(panel::comm::kDefaultCommName));
  parser.addOption(portOption);
  parser.process(app);

  panel::values::SetDecimalSeparator(panel::values::DecimalSeparatorFromLocale());
  panel::comm::Comm comm;
  panel::ui::MainWindow window(comm, parser.value(portOption));
  window.show();
  return QApplication::exec();
}
