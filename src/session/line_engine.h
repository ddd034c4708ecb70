// The controller link and its line, on a thread of their own: the poll tick,
// the requests, the chunks and their decoding, the writes, the line kept
// open (a serial device watched for until it stands again, a network line
// tried again every 2 s). Nothing here blocks its thread: the link's pauses (after a request,
// before a chunk is taken) are holds, during which its next input waits in
// order while the line goes on collecting bytes. After each input the
// engine sends a LinkUpdate; the panel session applies it on the window
// thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "comm/chunk_hand_off.h"
#include "comm/device_watch.h"
#include "comm/line.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"
#include "link/controller_link.h"
#include "link/serial_writer.h"
#include "session/link_update.h"
#include "values/panel_presenter.h"

namespace panel::session {

class LineEngine final : public QObject, private link::SerialWriter {
  Q_OBJECT

 public:
  // `timing`: none for real time, the link's pauses held on this thread;
  // the unit tests give a fake clock whose pauses are only recorded.
  LineEngine(comm::LineMaker makeLine, std::optional<link::LinkTiming> timing,
             QObject* parent = nullptr);
  ~LineEngine() override;

  LineEngine(const LineEngine&) = delete;
  LineEngine& operator=(const LineEngine&) = delete;

  // Everything below runs on the engine's thread; the session reaches it
  // there. Each takes its turn after the inputs before it.

  // Starts the poll tick.
  void Start();
  // One poll tick (the tick timer's; tests call it by hand).
  void PollTick();
  void SetStation(std::optional<std::uint8_t> station);
  void SetCommunicationOn(bool on);
  void WriteRegister(std::uint8_t reg, std::uint16_t value, bool clamped);
  // Makes the line the settings name and opens it; PortOpened tells how.
  // While the operator wants the line open, a line that vanishes is opened
  // again when it is back (PortLost, then PortBack).
  void Open(const comm::PortSettings& settings);
  // Closes the line, stops waiting for it, and forgets what was on it.
  void Close();
  // A new speed and framing for the open line.
  void ApplyLineSettings(const comm::LineSettings& settings);
  // Closes everything and stops the timers; nothing more is told.
  void Shutdown();

  // The poll tick's timer, on the engine's thread.
  QTimer* PollTimer() { return &pollTimer; }

 signals:
  void Updated(const panel::session::LinkUpdate& update);
  void PortOpened(const panel::comm::OpenResult& result);
  // Close has closed the line.
  void PortClosed();
  // The open line vanished; it is opened again when it is back.
  void PortLost(const QString& where);
  void PortBack(const QString& where);

 private:
  struct Input {
    enum class Kind : std::uint8_t { kTick, kChunk, kTakeChunk, kAction } kind;
    std::function<void()> action = {};  // kAction
    QByteArray chunk = {};              // kTakeChunk
    std::chrono::steady_clock::time_point arrivedAt = {};
  };

  // SerialWriter, for the link.
  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override;
  std::optional<std::chrono::steady_clock::time_point> ChunkOpenSince() const override;
  bool CutsFramesByLength() const override;

  void Queue(Input input);
  void Pump();
  void Handle(Input input);
  bool Held(std::chrono::steady_clock::time_point now) const;
  void Hold(std::chrono::milliseconds pause);
  void OnChunk(const QByteArray& chunk);
  void OnOpened(const comm::OpenResult& result);
  void OnVanished();
  void OnDeviceBack(const QString& path);
  void OnRetry();
  void OpenLine();
  void DiscardLine();
  // A first poll at once, and the tick from then on.
  void PollNow();
  void Send(bool chunkTaken);

  comm::LineMaker makeLine;
  const bool holds;  // real time: pauses are holds
  PanelChanges shown;
  std::vector<LineRecord> records;
  std::unique_ptr<link::ControllerLink> link;
  std::unique_ptr<values::PanelPresenter> presenter;

  QTimer pollTimer;
  QTimer holdTimer;
  std::chrono::steady_clock::time_point holdUntil{};
  std::deque<Input> inputs;
  bool pumping = false;
  bool tickWaiting = false;
  comm::ChunkHandOff chunks{comm::kChunkLimit};

  // The clock the link runs on, and when the chunk being handled began.
  std::function<std::chrono::steady_clock::time_point()> chunkClock;
  LineTime chunkAt;

  comm::PortSettings settings;
  std::unique_ptr<comm::Line> line;
  bool wantOpen = false;   // the operator opened the line and has not closed it
  bool reopening = false;  // the line vanished and is being opened again
  comm::ReturnWait returnWait = comm::ReturnWait::kDevicePath;  // the line's own way
  comm::DeviceWatch deviceWatch;
  QTimer retryTimer;  // a vanished network line: the next try
};

}  // namespace panel::session
