// A line of the panel's own kind on a thread of its own, as the session
// keeps it, driven from the test's thread: each call waits until the line
// has done it, and what the line tells comes to the test's thread queued.
// The test can then block in the far end's reads while the line goes on.
#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <memory>
#include <utility>

#include "comm/line.h"
#include "comm/line_factory.h"
#include "comm/port_settings.h"

namespace panel::comm::testing {

class LineOnThread : public QObject {
  Q_OBJECT

 public:
  explicit LineOnThread(PortSettings settings = {}) : settings(std::move(settings)) {
    anchor->moveToThread(&lineThread);
    connect(&lineThread, &QThread::finished, anchor, &QObject::deleteLater);
    lineThread.start();
  }
  ~LineOnThread() override {
    Run([this] { line.reset(); });
    lineThread.quit();
    lineThread.wait();
  }
  LineOnThread(const LineOnThread&) = delete;
  LineOnThread& operator=(const LineOnThread&) = delete;

  // Makes a line from the settings as they stand now and opens it.
  // Makes a line from the settings as they stand now and opens it; a line
  // already open is asked to open again.
  OpenResult Open() {
    OpenResult result;
    Run([this, &result] {
      if (!line || !line->IsOpen()) {
        line = MakeLine(settings);
        connect(line.get(), &Line::Chunk, this, &LineOnThread::Chunk);
        connect(line.get(), &Line::Vanished, this, &LineOnThread::Vanished);
      }
      const auto told = connect(line.get(), &Line::Opened, anchor,
                                [&result](const OpenResult& opened) { result = opened; });
      line->Open();
      disconnect(told);
    });
    return result;
  }
  void Close() {
    Run([this] {
      if (line) {
        line->Close();
      }
    });
  }
  bool Write(const QByteArray& bytes) {
    bool taken = false;
    Run([this, &bytes, &taken] { taken = line && line->Write(bytes); });
    return taken;
  }
  void Apply(const LineSettings& lineSettings) {
    settings.line = lineSettings;
    Run([this, lineSettings] {
      if (line) {
        line->Apply(lineSettings);
      }
    });
  }
  bool IsOpen() {
    bool open = false;
    Run([this, &open] { open = line && line->IsOpen(); });
    return open;
  }

  PortSettings settings;

 signals:
  void Chunk(const QByteArray& chunk);
  void Vanished();

 private:
  template <typename Call>
  void Run(Call call) {
    QMetaObject::invokeMethod(anchor, call, Qt::BlockingQueuedConnection);
  }

  QThread lineThread;
  QObject* anchor = new QObject;  // lives in `lineThread`: calls run there
  std::unique_ptr<Line> line;
};

}  // namespace panel::comm::testing
