#include "tools/finder/probe_line.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <span>

#include "bus/line_protocol.h"

namespace panel::tools {

LineProbe::LineProbe(std::unique_ptr<comm::Line> line) : line(std::move(line)) {
  // Several devices may answer one probe back to back: each frame is heard
  // on its own as soon as its last byte came, on every kind of line.
  this->line->CutFramesBy(link::WireFormatOf(Wire()).frameLength);
  QObject::connect(this->line.get(), &comm::Line::Chunk, &receiver,
                   [this](const QByteArray& frame) { Hear(frame); });
  QObject::connect(this->line.get(), &comm::Line::Vanished, &receiver, [this] {
    vanished = true;
    if (waiting != nullptr) {
      waiting->quit();
    }
  });
}

LineProbe::~LineProbe() = default;

bool LineProbe::Open(QString* error) {
  std::optional<comm::OpenResult> result;
  QEventLoop opening;
  const QMetaObject::Connection told =
      QObject::connect(line.get(), &comm::Line::Opened, &receiver,
                       [&result, &opening](const comm::OpenResult& opened) {
                         result = opened;
                         opening.quit();
                       });
  line->Open();
  if (!result) {
    opening.exec();  // a network line tells within its connect time
  }
  QObject::disconnect(told);
  if (!result->Ok() && error != nullptr) {
    *error = comm::OpenFailureText(*result);
  }
  return result->Ok();
}

bool LineProbe::Configure(std::int32_t baudRate, comm::Parity parity) {
  // A pseudo-terminal refuses parity on an open port; the speed is what
  // counts there, and a real port takes both.
  line->Apply({baudRate, parity});
  return line->IsOpen();
}

std::chrono::steady_clock::time_point LineProbe::Now() const {
  return std::chrono::steady_clock::now();
}

link::WireKind LineProbe::Wire() const {
  return bus::ProtocolFor(line->Kind()).wire;
}

void LineProbe::Cancel() {
  cancelled = true;
  if (waiting != nullptr) {
    waiting->quit();
  }
}

void LineProbe::Hear(QByteArray frame) {
  heard.push_back({std::move(frame), Now()});
  if (enough != nullptr && heard.size() > listenedFrom && (*enough)(heard.back()) &&
      waiting != nullptr) {
    waiting->quit();
  }
}

std::vector<Heard> LineProbe::Listen(const QByteArray& request, std::chrono::microseconds wait,
                                     const std::function<bool(const Heard&)>& enoughHeard) {
  // What came since the last listen is taken off the line first.
  QCoreApplication::processEvents();
  if (cancelled || vanished) {
    return std::exchange(heard, {});
  }
  if (!request.isEmpty() && !line->Write(request)) {
    vanished = true;  // a line that takes no request is gone
    return std::exchange(heard, {});
  }
  listenedFrom = heard.size();
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
  enough = &enoughHeard;
  waiting = &loop;
  loop.exec();
  waiting = nullptr;
  enough = nullptr;
  return std::exchange(heard, {});
}

}  // namespace panel::tools
