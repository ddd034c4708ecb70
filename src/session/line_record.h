// One thing the link did or made of a chunk, with its bytes and its time, as
// the session tells it to the window and the tools.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>
#include <chrono>

#include "link/link_events.h"

namespace panel::session {

// When something happened: the steady clock for intervals, the wall clock
// (milliseconds since the epoch) for people.
struct LineTime {
  std::chrono::steady_clock::time_point steady{};
  qint64 wallMs = 0;
};

// For a request, `at` is when the frame was handed to the line; for a
// chunk, when the link began to handle it (before its receive pause).
struct LineRecord {
  LineTime at;
  QByteArray bytes;       // the frame sent or the chunk received; empty otherwise
  link::LinkEvent event;  // its `bytes` span is cleared: use `bytes`
  // Whose it is: 0 the panel's own station, others the bus overview's.
  int station = 0;
};

// Whether the record is of a received chunk (what the link made of it), as
// against a request sent or an event without bytes.
inline bool IsReceivedChunk(const LineRecord& record) {
  return !record.bytes.isEmpty() && record.event.kind != link::LinkEventKind::kReadRequest &&
         record.event.kind != link::LinkEventKind::kWriteRequest;
}

}  // namespace panel::session

Q_DECLARE_METATYPE(panel::session::LineRecord)
