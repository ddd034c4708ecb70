// The bus overview's table: one row per station listed, with whether it
// answers, its PV and SP, its error code, its six status lamps and how long
// ago it last answered. A value shows once the blocks it needs have been
// read from that station (PV and SP: blocks 0 and 1, for the DP; the error
// code and lamps: block 2), in the panel's own words for it
// (values::WordText, link::ErrorCodeText, link::kStatusLamps). A row whose
// station is not answering, or any row while the line is not being asked,
// shows its last values greyed, beside the age of its last answer: never
// as current.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/status_word.h"
#include "session/link_update.h"

namespace panel::tools {

// What a row says of its station.
enum class StationState : std::uint8_t {
  kNotAsked,    // the line is not being asked (closed, paused, communication off)
  kWaiting,     // listed, not answered or failed yet
  kAnswering,   // its last read was answered
  kSilent,      // its last read went unanswered (or failed its check)
  kBackingOff,  // silent several times: asked again after a while
};

class OverviewModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kStation,
    kState,
    kPv,
    kSp,
    kError,
    kFirstLamp,
    kLastAnswer = kFirstLamp + static_cast<int>(link::kStatusLamps.size()),
    kColumnCount
  };

  explicit OverviewModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The rows as last read; `panelStation`: the panel's own (its row is
  // marked); `now`: the clock the rows' times are on; `asking`: the line
  // is open and communication on.
  void Show(std::vector<session::OverviewRow> rows, std::optional<std::uint8_t> panelStation,
            std::chrono::steady_clock::time_point now, bool asking);

  std::optional<std::uint8_t> StationAt(int row) const;
  StationState StateAt(int row) const;
  // The text of a cell, as shown.
  QString Text(int row, int column) const;
  // Whether a row's values are greyed: old, not current.
  bool Stale(int row) const;

 private:
  std::vector<session::OverviewRow> rows;
  std::optional<std::uint8_t> panelStation;
  std::chrono::steady_clock::time_point now{};
  bool asking = false;
  QPixmap lampLit;
  QPixmap lampDark;
};

}  // namespace panel::tools
