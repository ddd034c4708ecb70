// The line a search for controllers probes: set its speed and framing,
// send a request, collect what comes back. The search owns the line while
// it runs. A fake in the tests stands for devices of other framings, which
// a pseudo-terminal cannot tell apart.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "comm/line.h"
#include "comm/line_settings.h"

class QEventLoop;

namespace panel::tools {

class ProbeLine {
 public:
  virtual ~ProbeLine() = default;
  // 8 data bits, one stop bit, the given speed and parity. False when the
  // line refuses the speed.
  virtual bool Configure(std::int32_t baudRate, comm::Parity parity) = 0;
  // Sends the request and returns what came back once a whole read answer
  // (45 bytes) or exception reply (5 bytes) is in, or the wait is over.
  virtual QByteArray Exchange(const QByteArray& request, std::chrono::microseconds wait) = 0;
  // From the probe's own thread: the exchange under way, if any, ends now.
  virtual void Cancel() {}
};

// Whether the bytes so far already hold a whole answer or exception reply,
// so a probe need not wait longer.
bool HoldsWholeReply(const QByteArray& bytes);

// A line of the panel's own kind (comm::MakeLine), used from the thread
// that made it: each exchange waits in a local event loop, which Cancel
// ends at once.
class LineProbe : public ProbeLine {
 public:
  explicit LineProbe(std::unique_ptr<comm::Line> line);
  ~LineProbe() override;
  // Opens the line; on failure says why in `error`.
  bool Open(QString* error);

  bool Configure(std::int32_t baudRate, comm::Parity parity) override;
  QByteArray Exchange(const QByteArray& request, std::chrono::microseconds wait) override;
  void Cancel() override;

 private:
  std::unique_ptr<comm::Line> line;
  QEventLoop* waiting = nullptr;  // the exchange's loop, while one runs
  bool cancelled = false;
};

}  // namespace panel::tools
