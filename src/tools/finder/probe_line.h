// The line a search for controllers probes: set its speed and framing,
// send a request, hear the frames that come back. The search owns the line
// while it runs. A fake in the tests stands for devices of other framings
// and speeds, which a pseudo-terminal cannot tell apart, and for devices
// that answer late.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "comm/line.h"
#include "comm/line_settings.h"
#include "link/wire_format.h"

class QEventLoop;

namespace panel::tools {

// A frame heard on the line (or as much of one as came before the line
// fell silent), and when it was whole.
struct Heard {
  QByteArray bytes;
  std::chrono::steady_clock::time_point at;
};

class ProbeLine {
 public:
  virtual ~ProbeLine() = default;
  // 8 data bits, one stop bit, the given speed and parity. False when the
  // line refuses the speed.
  virtual bool Configure(std::int32_t baudRate, comm::Parity parity) = 0;
  // Sends the request (nothing when it is empty) and listens until the wait
  // is over, `enough` says so of a frame heard after the request, the line
  // vanished or the search was cancelled. Returns every frame heard since
  // the last call, in order: those that came before the request first.
  virtual std::vector<Heard> Listen(const QByteArray& request, std::chrono::microseconds wait,
                                    const std::function<bool(const Heard&)>& enough) = 0;
  // Now, on the clock frames are stamped with.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // How requests and answers are framed on the line.
  virtual link::WireKind Wire() const = 0;
  // Whether a device of another framing stays deaf to the line's requests
  // (a real serial port), as against a line where every framing reaches
  // every device (a pseudo-terminal, a socket). Known once a parity has
  // been set.
  virtual bool TellsFramingsApart() const = 0;
  // The device is gone (unplugged, the connection dropped): nothing more
  // goes out or comes in.
  virtual bool Vanished() const = 0;
  // From the probe's own thread: the listen under way, if any, ends now.
  virtual void Cancel() {}
};

// A line of the panel's own kind (comm::MakeLine), used from the thread
// that made it: each listen waits in a local event loop, which Cancel ends
// at once. The line cuts the bytes that come into frames as its wire format
// announces them; a frame that stops short is given up at the line's
// silence.
class LineProbe : public ProbeLine {
 public:
  explicit LineProbe(std::unique_ptr<comm::Line> line);
  ~LineProbe() override;
  // Opens the line and waits until it is open or has failed (a network
  // line connects in the background); on failure says why in `error`.
  bool Open(QString* error);

  bool Configure(std::int32_t baudRate, comm::Parity parity) override;
  std::vector<Heard> Listen(const QByteArray& request, std::chrono::microseconds wait,
                            const std::function<bool(const Heard&)>& enough) override;
  std::chrono::steady_clock::time_point Now() const override;
  link::WireKind Wire() const override;
  bool TellsFramingsApart() const override { return line->HoldsParity(); }
  bool Vanished() const override { return vanished; }
  void Cancel() override;

  // Where the line leads ("/dev/ttyUSB0", "tcp://10.0.0.5:502").
  QString Where() const { return line->Where(); }

 private:
  void Hear(QByteArray frame);

  std::unique_ptr<comm::Line> line;
  QObject receiver;    // the line's signals reach the probe through it
  std::vector<Heard> heard;  // frames not yet handed out
  // While a listen runs: where its frames begin, and what ends it.
  std::size_t listenedFrom = 0;
  const std::function<bool(const Heard&)>* enough = nullptr;
  QEventLoop* waiting = nullptr;
  bool cancelled = false;
  bool vanished = false;
};

}  // namespace panel::tools
