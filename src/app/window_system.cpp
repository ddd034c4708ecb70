/*
 * Creates the QApplication while a message handler of its own keeps what Qt says in a list local
 * to StartWindowSystem. On success the earlier handler is put back and receives the kept messages
 * in their order. A fatal message never gets that far: the handler itself prints the line and ends
 * the process.
 */
#include "app/window_system.h"

#include <QList>
#include <cstdio>
#include <cstdlib>

namespace panel::app {

namespace {

struct HeldMessage {
  QtMsgType type;
  QString category;
  QString text;
};

QList<HeldMessage>* held = nullptr;
QtMessageHandler previous = nullptr;

// Whether Qt ends the program after this message (QT_FATAL_WARNINGS and
// QT_FATAL_CRITICALS, for debugging).
bool EndsTheProgram(QtMsgType type) {
  return (type == QtWarningMsg && qEnvironmentVariableIsSet("QT_FATAL_WARNINGS")) ||
         (type == QtCriticalMsg && qEnvironmentVariableIsSet("QT_FATAL_CRITICALS"));
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Told at once: Qt ends the program when the handler returns, and a held message would be lost.
  if (EndsTheProgram(type)) {
    previous(type, context, text);
    return;
  }
  if (type == QtFatalMsg) {
    // Starting the platform failed: nothing of it is worth more than this.
    std::fprintf(stderr, "%s\n", kNoDisplayLine);
    std::fflush(stderr);
    // Skips destructors and exit handlers, as the application is only half constructed.
    std::_Exit(kExitNoDisplay);
  }
  held->append({type, QString::fromUtf8(context.category), text});
}

}  // namespace

std::unique_ptr<QApplication> StartWindowSystem(int& argc, char** argv) {
  QList<HeldMessage> messages;
  held = &messages;
  previous = qInstallMessageHandler(HoldMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  held = nullptr;
  for (const HeldMessage& message : messages) {
    // The context stores only a pointer to these bytes, so they must outlive the call below.
    const QByteArray category = message.category.toUtf8();
    const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
    previous(message.type, context, message.text);
  }
  return application;
}

}  // namespace panel::app
