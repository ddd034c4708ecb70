// A serial component that records what the window asks of it, opens or
// fails as the test says, and delivers chunks when the test says.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "comm/comm_port.h"

namespace panel::testing {

// Stands in for a serial port without a device behind it. Each setter adds to a list and the
// getters answer from its last entry, so a test reads the current setting and its history from the
// same place. OpenPort sets the flag that WriteBytes checks before it records a chunk, and Deliver
// plays the controller's side by emitting ReceiveData.
class FakeComm : public comm::CommPort {
 public:
  void SetCommName(const QString& name) override {
    commName = name;
    commNames.push_back(name);
  }
  QString CommName() const override { return commName; }
  void SetBaudRate(std::int32_t baudRate) override { baudRates.push_back(baudRate); }
  std::int32_t BaudRate() const override { return baudRates.empty() ? 9600 : baudRates.back(); }
  void SetParity(comm::Parity parity) override { parities.push_back(parity); }
  comm::Parity GetParity() const override {
    return parities.empty() ? comm::Parity::kNone : parities.back();
  }
  comm::OpenResult OpenPort() override {
    ++openCalls;
    // The failure is not reset here, so further opens fail too until the test clears it.
    if (nextOpenFails.failure != comm::OpenFailure::kNone) {
      return nextOpenFails;
    }
    open = true;
    return {};
  }
  void ClosePort() override {
    ++closeCalls;
    open = false;
  }
  bool IsOpen() const override { return open; }
  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override {
    // A refused write leaves no entry in written.
    if (!open || length == 0) {
      return false;
    }
    written.emplace_back(reinterpret_cast<const char*>(data), length);
    return true;
  }

  void Deliver(const QByteArray& chunk) { emit ReceiveData(chunk); }

  QString commName;
  std::vector<QString> commNames;
  std::vector<std::int32_t> baudRates;
  std::vector<comm::Parity> parities;
  comm::OpenResult nextOpenFails;
  int openCalls = 0;
  int closeCalls = 0;
  bool open = false;
  std::vector<QByteArray> written;
};

}  // namespace panel::testing
