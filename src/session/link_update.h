// What the line thread sends the window thread after each input the link
// handled: the link's state as a value, what it showed on the panel, and
// what it did on the line. The window thread applies them in that order, so
// a listener told of a record sees the state and the panel as they were
// right after it.
#pragma once

#include <QMetaType>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/controller_link.h"
#include "link/register_map.h"
#include "session/line_record.h"
#include "view/panel_view.h"

namespace panel::session {

// The link's state, copied: what the window and the tools read between
// updates. Named as the link names them.
struct LinkState {
  link::RegisterImage image;
  link::LinkFlags flags;
  std::uint16_t headerWord = 0;
  std::uint8_t pendingRegister = 0;
  std::uint16_t pendingValue = 0;
  std::size_t queuedWrites = 0;
  bool waiting = false;

  const link::RegisterImage& Image() const { return image; }
  const link::LinkFlags& Flags() const { return flags; }
  std::uint16_t HeaderWord() const { return headerWord; }
  std::uint8_t PendingRegister() const { return pendingRegister; }
  std::uint16_t PendingValue() const { return pendingValue; }
  std::size_t QueuedWrites() const { return queuedWrites; }
  bool Waiting() const { return waiting; }

  static LinkState Of(const link::ControllerLink& link);
};

// One thing the link showed: a text or a visibility.
struct PanelChange {
  view::Control control = view::Control::Memo1;
  std::optional<std::string> text;  // set: a text; none: a visibility
  bool visible = false;
};

// A bus overview's station that has gone silent holds the whole line (the
// panel's own station too) for its late window each time it is asked; after
// two unanswered reads it is asked again 5 s on, then 10, 20 and at most
// every 30 s, so one unplugged controller costs the others little and is
// seen again within half a minute of its return. The panel's own station
// never backs off.
inline constexpr std::chrono::milliseconds kOverviewFirstBackOff{5000};
inline constexpr std::chrono::milliseconds kOverviewLongestBackOff{30000};

// A station of the bus overview as its link holds it.
struct OverviewRow {
  std::uint8_t station = 0;
  link::RegisterImage image;
  bool everAnswered = false;
  bool answering = false;   // its last read was answered
  bool backingOff = false;  // silent for a while: asked again less often
  // When its last answer came, and when a read of its last went unanswered
  // or failed its check; zero: not since the overview listed it.
  std::chrono::steady_clock::time_point lastAnswerAt{};
  std::chrono::steady_clock::time_point lastFailureAt{};
  // The poll blocks decoded since the overview listed it, a bit each (block
  // 0 is bit 0): a value is known once the blocks it needs have come.
  std::uint8_t blocksSeen = 0;
};

struct LinkUpdate {
  LinkState state;
  std::vector<PanelChange> changes;
  std::vector<LineRecord> records;
  bool chunkTaken = false;  // the input was a received chunk
  // The bus overview's stations, while it is open.
  std::vector<OverviewRow> overview;
};

// Collects what the link shows, on the line thread, to be shown on the
// window thread.
class PanelChanges final : public view::PanelView {
 public:
  void SetText(view::Control control, std::string_view text) override {
    changes.push_back({control, std::string(text), false});
  }
  void SetVisible(view::Control control, bool visible) override {
    changes.push_back({control, std::nullopt, visible});
  }
  // The link refuses no typed value; nothing to show.
  void ShowError(std::string_view) override {}

  std::vector<PanelChange> Take() { return std::exchange(changes, {}); }

 private:
  std::vector<PanelChange> changes;
};

// Shows what the link showed, in order.
void Apply(const std::vector<PanelChange>& changes, view::PanelView& panel);

}  // namespace panel::session

Q_DECLARE_METATYPE(panel::session::LinkUpdate)
