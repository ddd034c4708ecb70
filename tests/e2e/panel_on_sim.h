// What the end-to-end tests of the window share: the controller simulator
// on a pseudo-terminal, the real window set to its port and shown, and a
// count of the answers the panel decoded.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "session/line_record.h"
#include "sim_process.h"
#include "ui/main_window.h"

namespace panel::testing {

// How the window reaches the simulator.
enum class Transport : std::uint8_t {
  kPty,         // its pseudo-terminal, as a serial port
  kModbusTcp,   // tcp://127.0.0.1:PORT
  kRtuOverTcp,  // rtu+tcp://127.0.0.1:PORT
};

class PanelOnSim : public QObject {
  Q_OBJECT

 public:
  // Starts the simulator with `simOptions` and shows the window on it,
  // reached by `transport`.
  explicit PanelOnSim(const QStringList& simOptions = {}, Transport transport = Transport::kPty);
  ~PanelOnSim() override;

  // The simulator runs and the window is on screen.
  bool Started() const { return started; }
  SimProcess& Sim() { return *sim; }
  // The port text the window is set to.
  const QString& PortText() const { return portText; }
  ui::MainWindow& Window() { return *window; }

  // Presses the open button, switches communication on, and waits until a
  // whole poll cycle has been decoded.
  bool OpenAndPoll(int timeoutMs);
  // Waits until `count` more answers have been decoded.
  bool AnswersGoOn(int count, int timeoutMs);

  // Answers decoded since the window opened.
  int answers = 0;
  // Called with each received chunk once the panel shows what it made of it.
  std::function<void(const QByteArray& chunk)> onChunk;
  // Notices the window would have shown in a box.
  std::vector<ui::Notice> notices;

 private:
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ui::MainWindow> window;
  QString portText;
  bool started = false;
};

}  // namespace panel::testing
