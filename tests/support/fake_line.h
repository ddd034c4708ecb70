// Lines for a session under test: each records what it is given, opens or
// fails as the test says, and delivers whole chunks when the test says.
// FakeLines is the test's handle on every line a session makes from it.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "comm/line.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"
#include "comm/port_text.h"
#include "link/controller_link.h"
#include "session/panel_session.h"
#include "support/manual_timebase.h"

namespace panel::testing {

class FakeLines;

class FakeLine final : public comm::Line {
 public:
  FakeLine(FakeLines& lines, const comm::PortSettings& settings)
      : settings(settings), lines(lines) {}

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open; }
  bool Write(const QByteArray& bytes) override;
  void Apply(const comm::LineSettings& line) override;
  QString Where() const override { return settings.portName; }
  // The kind the port text names ("tcp://..." for a Modbus TCP line).
  comm::LineKind Kind() const override { return comm::ParsePortText(settings.portName).meant; }
  comm::ReturnWait WaitsForReturn() const override {
    return comm::IsNetwork(Kind()) ? comm::ReturnWait::kRetry : comm::ReturnWait::kDevicePath;
  }
  bool HoldsParity() const override { return !comm::IsNetwork(Kind()); }

  // A chunk as the line would cut it.
  void Deliver(const QByteArray& chunk) { emit Chunk(chunk); }
  // The device goes away.
  void Vanish() {
    failed = true;
    emit Vanished();
  }

  const comm::PortSettings settings;

 private:
  FakeLines& lines;
  bool open = false;
  bool failed = false;
};

class FakeLines {
 public:
  comm::LineMaker Maker() {
    return [this](const comm::PortSettings& settings) {
      made.push_back(settings);
      auto line = std::make_unique<FakeLine>(*this, settings);
      current = line.get();
      return line;
    };
  }
  // The line made last, while it lives.
  FakeLine* Current() const { return current.data(); }
  void Deliver(const QByteArray& chunk) {
    if (current != nullptr) {
      current->Deliver(chunk);
    }
  }
  bool Open() const { return current != nullptr && current->IsOpen(); }

  comm::OpenResult nextOpenFails;             // kNone: the next open succeeds
  std::vector<comm::PortSettings> made;       // each line's settings, as made
  std::vector<comm::LineSettings> applied;    // settings given to open lines
  std::vector<QByteArray> written;            // every frame any line took
  int opens = 0;
  int closes = 0;
  // The time the session runs on: it stands still until the test turns it.
  ManualTimebase clock;

 private:
  QPointer<FakeLine> current;
};

inline void FakeLine::Open() {
  ++lines.opens;
  if (!lines.nextOpenFails.Ok()) {
    emit Opened(lines.nextOpenFails);
    return;
  }
  open = true;
  emit Opened({comm::OpenFailure::kNone, settings.portName, {}});
}

inline void FakeLine::Close() {
  if (open) {
    ++lines.closes;
  }
  open = false;
}

inline bool FakeLine::Write(const QByteArray& bytes) {
  if (!open || failed || bytes.isEmpty()) {
    return false;
  }
  lines.written.push_back(bytes);
  return true;
}

inline void FakeLine::Apply(const comm::LineSettings& line) {
  lines.applied.push_back(line);
}

// A session on these lines with the link on the test's own thread, so each
// call and chunk takes effect at once; `timing`: none for real time.
// A session on the test's thread, on the lines' hand-turned clock. With
// `holdPauses` off (the default) every call and chunk takes effect at once;
// on, the link's pauses hold its next input until the test turns the clock.
inline session::SessionSetup OnThisThread(FakeLines& lines, bool holdPauses = false) {
  session::SessionSetup setup;
  setup.makeLine = lines.Maker();
  setup.time = &lines.clock;
  setup.holdPauses = holdPauses;
  setup.lineThread = false;
  return setup;
}

}  // namespace panel::testing
