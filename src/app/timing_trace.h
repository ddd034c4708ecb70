// A diagnostic for the measurements: writes to a file when the process
// started, when the window was first on screen, when the port opened, when
// each read request went out and when each received chunk had been handled
// (decoded and shown). Off unless asked for.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>

namespace panel::session {
class PanelSession;
}
class QWidget;

namespace panel::app {

class TimingTrace : public QObject {
 public:
  // `startedAt`: the wall clock (s) when main() was entered.
  TimingTrace(const QString& path, double startedAt);
  bool IsOpen() const { return file.isOpen(); }
  // Notes the first time `window` is exposed.
  void WatchWindow(QWidget& window);
  // Notes each received chunk once the panel shows what it made of it.
  void WatchChunks(session::PanelSession& session);
  // Notes when the port opened and when each read request went out.
  void WatchPort(session::PanelSession& session);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Line(const QByteArray& line);
  QFile file;
  bool shown = false;
};

// Seconds on the wall clock and on the monotonic clock.
double RealtimeSeconds();
double MonotonicSeconds();

}  // namespace panel::app
