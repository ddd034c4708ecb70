/*
 * Converts between the operator's station text, such as "1-8,12", and a list of station numbers.
 * Parsing stops at the first fault and returns its kind along with the item to quote; otherwise it
 * returns the stations ascending and without repeats. StationListText goes the other way, and
 * StationListFaultText words a fault for the operator.
 */
#include "tools/bus_overview/station_list.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace panel::tools {

namespace {

constexpr int kFirstStation = 1;
constexpr int kLastStation = 247;

// A station as typed: plain ASCII digits (no sign, no space inside); none
// for anything else. Leading zeros are read past, so a long run of digits
// never overflows: more than three significant ones is out of range anyway.
struct Number {
  bool digits = false;
  int value = 0;  // kLastStation + 1 for anything beyond it
};

Number ReadNumber(const QString& text) {
  if (text.isEmpty()) {
    return {};
  }
  int value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') {
      return {};
    }
    // Stops at 248, one past the last station: "300" goes 3, 30, 248, and a further digit gives at
    // most 2489 before it is cut back to 248. The value thus stays out of range without
    // overflowing.
    value = std::min(value * 10 + (c.unicode() - u'0'), kLastStation + 1);
  }
  return {true, value};
}

bool InRange(int value) {
  return value >= kFirstStation && value <= kLastStation;
}

StationList Fault(StationListFault fault, const QString& item) {
  StationList list;
  list.fault = fault;
  list.item = item;
  return list;
}

}  // namespace

// Commas separate items, and an item is a number or a range with spaces allowed around its parts.
// Overlaps are merged, so "5,1-3,2" gives 1, 2, 3, 5.
StationList ParseStationList(const QString& text) {
  if (text.trimmed().isEmpty()) {
    return Fault(StationListFault::kEmpty, {});
  }
  QString commas = text;
  // Full-width commas, as typed with a Chinese input method, count as plain ones.
  commas.replace(u'，', u',');
  // One flag per station, indexed by its number, with slot 0 unused. Reading the flags in order
  // sorts the list and removes repeats.
  std::vector<bool> listed(kLastStation + 1, false);
  for (const QString& raw : commas.split(u',')) {
    const QString item = raw.trimmed();
    // Catches "1,,3" as well as a comma at either end.
    if (item.isEmpty()) {
      return Fault(StationListFault::kEmptyItem, {});
    }
    int first = 0;
    int last = 0;
    // Splits at the first dash. "1-3-5" leaves "3-5" as the end and "-5" leaves an empty start;
    // neither reads as a number, so both are reported as not a station.
    if (const qsizetype dash = item.indexOf(u'-'); dash >= 0) {
      const Number from = ReadNumber(item.left(dash).trimmed());
      const Number to = ReadNumber(item.mid(dash + 1).trimmed());
      if (!from.digits || !to.digits) {
        return Fault(StationListFault::kNotAStation, item);
      }
      // Both ends are checked before their order, so "300-2" is out of range and not reversed. The
      // check also keeps the loop below within the flags, which end at 247.
      for (const Number& end : {from, to}) {
        if (!InRange(end.value)) {
          return Fault(StationListFault::kOutOfRange, item);
        }
      }
      if (from.value > to.value) {
        return Fault(StationListFault::kReversedRange, item);
      }
      first = from.value;
      last = to.value;
    } else {
      const Number station = ReadNumber(item);
      if (!station.digits) {
        return Fault(StationListFault::kNotAStation, item);
      }
      if (!InRange(station.value)) {
        return Fault(StationListFault::kOutOfRange, item);
      }
      first = last = station.value;
    }
    for (int station = first; station <= last; ++station) {
      listed[static_cast<std::size_t>(station)] = true;
    }
  }
  StationList list;
  for (int station = kFirstStation; station <= kLastStation; ++station) {
    if (listed[static_cast<std::size_t>(station)]) {
      list.stations.push_back(static_cast<std::uint8_t>(station));
    }
  }
  // Counted after merging, so "1-3,2" is three stations. A list over the limit is emptied and not
  // shortened; count keeps its size for the message.
  if (list.stations.size() > kOverviewStationLimit) {
    list.fault = StationListFault::kTooMany;
    list.count = list.stations.size();
    list.stations.clear();
  }
  return list;
}

// Writes runs of three or more as a range and shorter ones singly: {1, 2, 3, 5, 6, 9} becomes
// "1-3,5,6,9". An empty list gives an empty text.
QString StationListText(std::vector<std::uint8_t> stations) {
  std::sort(stations.begin(), stations.end());
  stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
  QStringList items;
  for (std::size_t i = 0; i < stations.size();) {
    std::size_t end = i;
    // The addition is done in int, so a station of 255 would not wrap round to 0.
    while (end + 1 < stations.size() && stations[end + 1] == stations[end] + 1) {
      ++end;
    }
    // end is the run's last index, so a difference of 2 means three stations.
    if (end - i >= 2) {
      items << QStringLiteral("%1-%2").arg(stations[i]).arg(stations[end]);
    } else {
      for (std::size_t k = i; k <= end; ++k) {
        items << QString::number(stations[k]);
      }
    }
    i = end + 1;
  }
  return items.join(u',');
}

// These are free functions without a tr() of their own, so each text names its translation
// context.
QString StationListFaultText(const StationList& list) {
  switch (list.fault) {
    case StationListFault::kNone:
      return {};
    case StationListFault::kEmpty:
      return QCoreApplication::translate("panel::tools::StationList", "请输入站号，例如 1-8,12");
    case StationListFault::kEmptyItem:
      return QCoreApplication::translate("panel::tools::StationList",
                                         "逗号前后缺少站号（例如 1-8,12）");
    case StationListFault::kNotAStation:
      return QCoreApplication::translate("panel::tools::StationList",
                                         "“%1”不是站号，也不是站号范围（例如 1-8,12）")
          .arg(list.item);
    case StationListFault::kOutOfRange:
      return QCoreApplication::translate("panel::tools::StationList", "“%1”：站号应为 1–247")
          .arg(list.item);
    case StationListFault::kReversedRange:
      return QCoreApplication::translate("panel::tools::StationList", "“%1”：范围的起点大于终点")
          .arg(list.item);
    case StationListFault::kTooMany:
      return QCoreApplication::translate("panel::tools::StationList", "列出了 %1 个站，最多 %2 个")
          .arg(list.count)
          .arg(kOverviewStationLimit);
  }
  return {};
}

}  // namespace panel::tools
