#include "tools/finder/probe_line.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "link/answer_check.h"
#include "link/modbus_crc.h"

namespace panel::tools {

bool HoldsWholeReply(const QByteArray& bytes) {
  if (bytes.size() >= static_cast<qsizetype>(link::kReadResponseLength)) {
    return true;
  }
  if (bytes.size() >= static_cast<qsizetype>(link::kExceptionReplyLength) &&
      (static_cast<std::uint8_t>(bytes[1]) & link::kExceptionFlag) != 0) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const std::uint16_t crc = link::ModbusCrc16(data, link::kExceptionReplyLength - 2);
    return (data[3] | data[4] << 8) == crc;
  }
  return false;
}

LineProbe::LineProbe(std::unique_ptr<comm::Line> line) : line(std::move(line)) {}

LineProbe::~LineProbe() = default;

bool LineProbe::Open(QString* error) {
  comm::OpenResult result;
  result.failure = comm::OpenFailure::kOther;
  QObject::connect(line.get(), &comm::Line::Opened, line.get(),
                   [&result](const comm::OpenResult& opened) { result = opened; });
  line->Open();
  if (!result.Ok() && error != nullptr) {
    *error = comm::OpenFailureText(result);
  }
  return result.Ok();
}

bool LineProbe::Configure(std::int32_t baudRate, comm::Parity parity) {
  // A pseudo-terminal refuses parity on an open port; the speed is what
  // counts there, and a real port takes both.
  line->Apply({baudRate, parity});
  return line->IsOpen();
}

void LineProbe::Cancel() {
  cancelled = true;
  if (waiting != nullptr) {
    waiting->quit();
  }
}

QByteArray LineProbe::Exchange(const QByteArray& request, std::chrono::microseconds wait) {
  QByteArray reply;
  // What came before this request (a late answer to the probe before it)
  // is not this probe's answer: it is taken off the line and dropped.
  QCoreApplication::processEvents();
  if (cancelled || !line->Write(request)) {
    return reply;
  }
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  const QMetaObject::Connection received = QObject::connect(
      line.get(), &comm::Line::Received, &loop, [&reply, &loop](const QByteArray& bytes) {
        reply += bytes;
        if (HoldsWholeReply(reply)) {
          loop.quit();
        }
      });
  const QMetaObject::Connection vanished =
      QObject::connect(line.get(), &comm::Line::Vanished, &loop, &QEventLoop::quit);
  deadline.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
  waiting = &loop;
  loop.exec();
  waiting = nullptr;
  QObject::disconnect(received);
  QObject::disconnect(vanished);
  return reply;
}

}  // namespace panel::tools
