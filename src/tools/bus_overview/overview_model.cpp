/*
 * Turns the session's overview rows into table cells. Show replaces the rows, the panel's station,
 * the time and the asking flag together, and the cell functions work out text, colour and lamp
 * pictures from these when the view asks. StateAt is the centre of it: it judges a station from
 * the times of its last answer and last failure, and Stale and the colours follow from it. Values
 * stay blank until the blocks they depend on have been read, so an unread register is not shown as
 * a reading.
 */
#include "tools/bus_overview/overview_model.h"

#include <QColor>
#include <QFont>
#include <QIcon>

#include "link/register_map.h"
#include "pictures/lamp_pictures.h"
#include "values/register_text.h"

namespace panel::tools {

namespace {

using Clock = std::chrono::steady_clock;

const QSize kLampSize(20, 10);
const QColor kStaleGrey(0x90, 0x90, 0x90);
const QColor kFaultRed(0xB0, 0x00, 0x00);
const QColor kAnsweringGreen(0x00, 0x70, 0x00);

// Bit n of blocksSeen stands for block n. With blocksSeen at 5 (binary 101), blocks 0 and 2 have
// been read and block 1 has not: the error code and lamps can be shown, but PV and SP still lack
// their DP.
bool Seen(const session::OverviewRow& row, std::uint8_t block) {
  return (row.blocksSeen & (1U << block)) != 0;
}

// PV and SP are read with block 0 and scaled by the DP of block 1.
bool ScaledValuesKnown(const session::OverviewRow& row) {
  return Seen(row, link::kRegisterMap[link::kPvRegister].block) &&
         Seen(row, link::kRegisterMap[link::kDpRegister].block);
}

bool StatusKnown(const session::OverviewRow& row) {
  return Seen(row, link::kRegisterMap[link::kStatusRegister].block);
}

// Blank until the DP is known too, because the same register word reads differently with it: 235
// is 23.5 with DP 1 and 235 otherwise.
QString ValueText(const session::OverviewRow& row, std::uint8_t reg) {
  if (!ScaledValuesKnown(row)) {
    return {};
  }
  return QString::fromStdString(values::WordText(reg, row.image.registers[reg], row.image.Dp()));
}

QString AgeText(const session::OverviewRow& row, Clock::time_point now) {
  // A default time point marks a station that has not answered yet; taking an age from it would
  // give a meaningless number.
  if (row.lastAnswerAt == Clock::time_point{}) {
    return OverviewModel::tr("从未");
  }
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - row.lastAnswerAt);
  // Whole seconds, cut and not rounded: 1.9 s shows as 1. An answer later than the stored time
  // counts as 0 and not as a negative age.
  return OverviewModel::tr("%1 s 前").arg(std::max<qint64>(0, age.count()));
}

}  // namespace

// Both lamp pictures are made once here and reused for each cell. Pixmaps need the GUI application
// to exist before the model is constructed.
OverviewModel::OverviewModel(QObject* parent)
    : QAbstractTableModel(parent),
      lampLit(pictures::SmallLampLit(kLampSize)),
      lampDark(pictures::SmallLampDark(kLampSize)) {}

int OverviewModel::rowCount(const QModelIndex& parent) const {
  // A cell has no children; Qt expects a table model to report 0 for a valid parent.
  return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int OverviewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// Chooses between a reset and a plain data change. With the same stations in the same order, only
// dataChanged is sent, so the view keeps its selection and scroll position through the refresh
// each second. Going from {1, 2, 3} to {1, 2, 4} resets the model.
void OverviewModel::Show(std::vector<session::OverviewRow> shown, std::optional<std::uint8_t> panel,
                         Clock::time_point at, bool asked) {
  // The sizes are compared first because this form of std::equal reads as many elements from rows
  // as shown has.
  const bool sameRows =
      shown.size() == rows.size() &&
      std::equal(shown.begin(), shown.end(), rows.begin(),
                 [](const session::OverviewRow& a, const session::OverviewRow& b) {
                   return a.station == b.station;
                 });
  if (!sameRows) {
    // Has to be called before rows changes, and endResetModel after it, or the view would work
    // with indexes into rows that are gone.
    beginResetModel();
  }
  rows = std::move(shown);
  panelStation = panel;
  now = at;
  asking = asked;
  if (!sameRows) {
    endResetModel();
  } else if (!rows.empty()) {
    // Covers the whole table, as the new time, panel station and asking flag can alter cells even
    // where a row's readings are the same. With no rows there is no valid index to send.
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
  }
}

std::optional<std::uint8_t> OverviewModel::StationAt(int row) const {
  if (row < 0 || row >= rowCount()) {
    return std::nullopt;
  }
  return rows[static_cast<std::size_t>(row)].station;
}

// The later of the two times decides. An answer at 10 s and a failure at 12 s give silent, or
// backing off if the row says so; a new answer at 15 s gives answering again. Equal times, as when
// neither has been set, mean waiting. The row must exist, since at() throws otherwise.
StationState OverviewModel::StateAt(int row) const {
  const session::OverviewRow& r = rows.at(static_cast<std::size_t>(row));
  if (!asking) {
    return StationState::kNotAsked;
  }
  if (r.lastFailureAt > r.lastAnswerAt) {
    return r.backingOff ? StationState::kBackingOff : StationState::kSilent;
  }
  if (r.lastAnswerAt > r.lastFailureAt) {
    return StationState::kAnswering;
  }
  return StationState::kWaiting;
}

bool OverviewModel::Stale(int row) const {
  return StateAt(row) != StationState::kAnswering;
}

QString OverviewModel::Text(int row, int column) const {
  const session::OverviewRow& r = rows.at(static_cast<std::size_t>(row));
  switch (column) {
    case kStation:
      // panelStation may be empty; it then equals no station and no row is marked.
      return r.station == panelStation ? tr("%1（面板）").arg(r.station)
                                       : QString::number(r.station);
    case kState:
      switch (StateAt(row)) {
        case StationState::kNotAsked:
          return tr("未在询问");
        case StationState::kWaiting:
          return tr("等待应答");
        case StationState::kAnswering:
          return tr("正常应答");
        case StationState::kSilent:
          return tr("无应答");
        case StationState::kBackingOff:
          return tr("无应答，稍后再问");
      }
      return {};
    case kPv:
      return ValueText(r, link::kPvRegister);
    case kSp:
      return ValueText(r, link::kSpRegister);
    case kError:
      // Without this check, a status register not yet read would be shown as an error code.
      return StatusKnown(r)
                 ? QString::fromUtf8(link::ErrorCodeText(r.image.registers[link::kStatusRegister]))
                 : QString();
    case kLastAnswer:
      return AgeText(r, now);
    default:
      return {};
  }
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const {
  // The direct indexing of rows below relies on this check.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) {
    return {};
  }
  const int row = index.row();
  const int column = index.column();
  const session::OverviewRow& r = rows[static_cast<std::size_t>(row)];
  const bool stale = Stale(row);
  const bool lamp = column >= kFirstLamp && column < kLastAnswer;
  switch (role) {
    case Qt::DisplayRole:
      // Lamp cells carry a picture in place of text.
      return lamp ? QVariant() : QVariant(Text(row, column));
    case Qt::DecorationRole: {
      // Left empty until the status register has been read, since a dark lamp would claim that it
      // is off.
      if (!lamp || !StatusKnown(r)) {
        return {};
      }
      // The lamp columns are laid out from the size of kStatusLamps, so this index stays within
      // it.
      const link::StatusLamp& which =
          link::kStatusLamps[static_cast<std::size_t>(column - kFirstLamp)];
      const QPixmap& picture =
          link::LampLit(which, r.image.registers[link::kStatusRegister]) ? lampLit : lampDark;
      // Old lamps are drawn as a disabled icon is: faded, not as if current.
      return stale ? QIcon(picture).pixmap(kLampSize, QIcon::Disabled) : picture;
    }
    case Qt::ForegroundRole:
      // Has to precede the stale test: a silent row is stale as well, and would turn grey instead
      // of red.
      if (column == kState) {
        const StationState state = StateAt(row);
        if (state == StationState::kSilent || state == StationState::kBackingOff) {
          return kFaultRed;
        }
        return state == StationState::kAnswering ? QVariant(kAnsweringGreen) : QVariant(kStaleGrey);
      }
      // The station number and the age are true even when the readings are old, so they keep the
      // normal colour.
      if (column == kStation || column == kLastAnswer) {
        return {};
      }
      if (stale) {
        return kStaleGrey;
      }
      // Reached only by rows that are answering, so a red error code is a current one.
      return column == kError ? QVariant(kFaultRed) : QVariant();
    case Qt::FontRole:
      if (column == kStation && r.station == panelStation) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::TextAlignmentRole:
      if (column == kPv || column == kSp || column == kLastAnswer) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return lamp ? QVariant(Qt::AlignCenter) : QVariant();
    case Qt::ToolTipRole:
      if (column == kState && StateAt(row) == StationState::kBackingOff) {
        return tr("几次都没有应答：隔一段时间再问（最长每 %1 s 一次），不拖慢其他站")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(session::kOverviewLongestBackOff)
                     .count());
      }
      if (column == kStation) {
        return tr("双击：把这个站号设为面板的站号");
      }
      return {};
    default:
      return {};
  }
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  if (section >= kFirstLamp && section < kLastAnswer) {
    // Uses the same offset as the lamp pictures in data, which keeps each caption above its own
    // lamp.
    return QString::fromUtf8(
        link::kStatusLamps[static_cast<std::size_t>(section - kFirstLamp)].caption);
  }
  switch (section) {
    case kStation:
      return tr("站号");
    case kState:
      return tr("状态");
    case kPv:
      return QStringLiteral("PV");
    case kSp:
      return QStringLiteral("SP");
    case kError:
      return tr("错误");
    case kLastAnswer:
      return tr("上次应答");
    default:
      return {};
  }
}

}  // namespace panel::tools
