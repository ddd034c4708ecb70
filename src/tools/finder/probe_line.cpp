#include "tools/finder/probe_line.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include "link/answer_check.h"
#include "link/modbus_crc.h"

namespace panel::tools {

namespace {

QSerialPort::Parity ToQtParity(comm::Parity parity) {
  switch (parity) {
    case comm::Parity::kEven:
      return QSerialPort::EvenParity;
    case comm::Parity::kOdd:
      return QSerialPort::OddParity;
    case comm::Parity::kNone:
      break;
  }
  return QSerialPort::NoParity;
}

}  // namespace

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

SerialProbeLine::SerialProbeLine() = default;
SerialProbeLine::~SerialProbeLine() = default;

bool SerialProbeLine::Open(const QString& devicePath, QString* error) {
  port = std::make_unique<QSerialPort>();
  port->setPortName(devicePath);
  if (!port->open(QIODevice::ReadWrite)) {
    if (error != nullptr) {
      *error = port->errorString();
    }
    port.reset();
    return false;
  }
  port->setDataBits(QSerialPort::Data8);
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  return true;
}

bool SerialProbeLine::Configure(std::int32_t baudRate, comm::Parity parity) {
  if (!port) {
    return false;
  }
  // A pseudo-terminal refuses parity on an open port; the speed is what
  // counts there, and a real port takes both.
  port->setParity(ToQtParity(parity));
  const bool speedTaken = port->setBaudRate(baudRate);
  port->clear(QSerialPort::AllDirections);
  return speedTaken;
}

QByteArray SerialProbeLine::Exchange(const QByteArray& request, std::chrono::microseconds wait) {
  QByteArray reply;
  if (!port) {
    return reply;
  }
  port->clear(QSerialPort::Input);
  port->write(request);
  const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                std::chrono::milliseconds(1));
  port->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
  while (!HoldsWholeReply(reply) && !deadline.hasExpired()) {
    if (port->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      reply += port->readAll();
    }
  }
  return reply;
}

}  // namespace panel::tools
