#include "tools/finder/probe_line.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <span>

#include "comm/chunk_cutter.h"
#include "bus/line_protocol.h"

namespace panel::tools {

namespace {

// Bytes that announce no frame are given up as one "frame" at this many,
// as the link gives up a chunk at its receive buffer.
constexpr qsizetype kLongestUnframed = static_cast<qsizetype>(link::kReceiveBufferSize);

}  // namespace

LineProbe::LineProbe(std::unique_ptr<comm::Line> line) : line(std::move(line)) {
  QObject::connect(this->line.get(), &comm::Line::Received, &receiver,
                   [this](const QByteArray& bytes) { OnBytes(bytes); });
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

link::FramingKind LineProbe::Framing() const {
  return bus::ProtocolFor(line->Kind()).wire;
}

void LineProbe::Cancel() {
  cancelled = true;
  if (waiting != nullptr) {
    waiting->quit();
  }
}

void LineProbe::OnBytes(const QByteArray& bytes) {
  const auto now = Now();
  // A frame that stopped short is given up once the line fell silent.
  if (!partial.isEmpty() && now - lastByteAt > comm::kLineSilence) {
    Hear(std::exchange(partial, {}));
  }
  lastByteAt = now;
  partial += bytes;
  const auto frameLength = link::FramingOf(Framing()).frameLength;
  while (!partial.isEmpty()) {
    const std::optional<std::size_t> length =
        frameLength(std::span(reinterpret_cast<const std::uint8_t*>(partial.constData()),
                              static_cast<std::size_t>(partial.size())));
    if (!length && partial.size() >= kLongestUnframed) {
      Hear(std::exchange(partial, {}));
      break;
    }
    if (!length || *length > static_cast<std::size_t>(partial.size())) {
      break;
    }
    const auto size = static_cast<qsizetype>(*length);
    Hear(partial.first(size));
    partial.remove(0, size);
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
