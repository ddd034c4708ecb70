/*
 * Writes one line of text per event to a file: a word, then a time in seconds. The lines "started"
 * and "shown" are on the wall clock, while "opened", "request" and "handled" are on the steady
 * one, so only times from the same group can be subtracted. The Watch methods hook into the window
 * and the session, and what they catch goes through Line to the one open file.
 */
#include "app/timing_trace.h"

#include <time.h>

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "session/panel_session.h"

namespace panel::app {

namespace {

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Fixed notation with six decimals keeps the microseconds: 1.5 becomes "1.500000".
QByteArray Number(double seconds) {
  return QByteArray::number(seconds, 'f', 6);
}

}  // namespace

double RealtimeSeconds() {
  return Seconds(CLOCK_REALTIME);
}

double MonotonicSeconds() {
  return Seconds(CLOCK_MONOTONIC);
}

TimingTrace::TimingTrace(const QString& path, double startedAt) : file(path) {
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    Line("started " + Number(startedAt));
  }
}

void TimingTrace::WatchWindow(QWidget& window) {
  // Without this call windowHandle() may still be null on the next line.
  window.winId();  // makes the native window, so its exposure can be watched
  window.windowHandle()->installEventFilter(this);
}

void TimingTrace::WatchPort(session::PanelSession& session) {
  connect(&session, &session::PanelSession::PortOpened, this,
          [this](const comm::OpenResult& result) {
            if (result.Ok()) {
              Line("opened " + Number(MonotonicSeconds()));
            }
          });
  connect(&session, &session::PanelSession::LineActivity, this,
          [this](const session::LineRecord& record) {
            if (record.event.kind == link::LinkEventKind::kReadRequest) {
              // Taken from the record, not read from the clock here, so a delay before this slot
              // runs does not shift it.
              const auto sent = std::chrono::duration<double>(record.at.steady.time_since_epoch());
              Line("request " + Number(sent.count()));
            }
          });
}

void TimingTrace::WatchChunks(session::PanelSession& session) {
  // Each received chunk is told once, after the panel shows what the link
  // made of it.
  connect(&session, &session::PanelSession::LineActivity, this,
          [this](const session::LineRecord& record) {
            if (!session::IsReceivedChunk(record)) {
              return;
            }
            Line("handled " + Number(MonotonicSeconds()) + ' ' +
                 QByteArray::number(record.bytes.size()));
          });
}

bool TimingTrace::eventFilter(QObject* watched, QEvent* event) {
  // Expose events also come when a window is covered or hidden, and come repeatedly; the first
  // that finds it exposed counts.
  if (!shown && event->type() == QEvent::Expose) {
    if (auto* window = qobject_cast<QWindow*>(watched); window != nullptr && window->isExposed()) {
      shown = true;
      Line("shown " + Number(RealtimeSeconds()));
    }
  }
  return QObject::eventFilter(watched, event);
}

void TimingTrace::Line(const QByteArray& line) {
  file.write(line + '\n');
  // Flushed per line, so an abrupt end of the process loses no earlier line.
  file.flush();
}

}  // namespace panel::app
