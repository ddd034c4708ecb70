// The bus overview's station list as typed: what is taken (stations and
// ranges, each station once, ascending), what is refused and why (naming
// the item at fault), the most stations a list may name, and the shortest
// text for a list of stations.

#include <QTest>
#include <algorithm>
#include <vector>

#include "tools/bus_overview/station_list.h"

// Runs typed text through ParseStationList and stations through StationListText, and checks both
// against expected results. Each slot ending in _data fills a table, and Qt Test calls its
// namesake once per row, where QFETCH picks the columns by name. A parse result is also handed to
// StationListFaultText, which must have words for a refusal and none for a taken list. The text
// written for a row's stations is parsed again, which holds writer and parser together. The
// metatype declarations let both types be table columns and must stand outside the namespace.
Q_DECLARE_METATYPE(panel::tools::StationListFault)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace panel::tools {
namespace {

using Stations = std::vector<std::uint8_t>;

// Both ends belong to the result, so Range(1, 8) gives eight stations; a first above last gives
// none.
Stations Range(int first, int last) {
  Stations stations;
  for (int station = first; station <= last; ++station) {
    stations.push_back(static_cast<std::uint8_t>(station));
  }
  return stations;
}

// Appends without sorting or dropping duplicates, so a row that expects ascending stations has to
// pass its parts in that order.
Stations Joined(Stations a, const Stations& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

class StationListTest : public QObject {
  Q_OBJECT

 private slots:
  void listsAreTakenOrRefused_data() {
    // The name and type of a column must match its QFETCH below, and each row streams its values
    // in the order of these calls.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Stations>("stations");
    QTest::addColumn<StationListFault>("fault");
    QTest::addColumn<QString>("item");  // the item a refusal names

    const auto taken = [](const char* name, const QString& text, const Stations& stations) {
      QTest::newRow(name) << text << stations << StationListFault::kNone << QString();
    };
    // Expects no stations at all, so those read before the fault must not be left in the result:
    // "1,abc" may not return 1.
    const auto refused = [](const char* name, const QString& text, StationListFault fault,
                            const QString& item) {
      QTest::newRow(name) << text << Stations{} << fault << item;
    };

    taken("one", "7", {7});
    taken("range and one", "1-8,12", Joined(Range(1, 8), {12}));
    taken("the lowest and highest", "1,247", {1, 247});
    taken("a range of one", "5-5", {5});
    taken("spaces around items and dash", "  3 , 10 - 12 ", {3, 10, 11, 12});
    taken("full-width comma", QStringLiteral("1，2"), {1, 2});
    taken("duplicates once", "3,1-4,2,3", {1, 2, 3, 4});
    taken("ascending whatever the order", "12,5,9", {5, 9, 12});
    taken("leading zeros", "007,010", {7, 10});
    taken("as many as allowed", "1-32", Range(1, 32));
    // The two ranges name 20 and 23 stations, 43 in all, but only 32 different ones, so the limit
    // has to be applied after duplicates are dropped.
    taken("overlapping ranges counted once", "1-20,10-32", Range(1, 32));

    refused("nothing", "", StationListFault::kEmpty, {});
    refused("only spaces", "   ", StationListFault::kEmpty, {});
    // An empty item has no text to quote, so the refusal names none.
    refused("two commas", "1,,2", StationListFault::kEmptyItem, {});
    refused("trailing comma", "1,2,", StationListFault::kEmptyItem, {});
    refused("leading comma", ",1", StationListFault::kEmptyItem, {});
    refused("a word", "1,abc", StationListFault::kNotAStation, "abc");
    refused("a sign", "+3", StationListFault::kNotAStation, "+3");
    refused("negative", "-3", StationListFault::kNotAStation, "-3");
    refused("space inside a number", "1 2", StationListFault::kNotAStation, "1 2");
    refused("a decimal", "2.5", StationListFault::kNotAStation, "2.5");
    refused("open range", "4-", StationListFault::kNotAStation, "4-");
    refused("two dashes", "1-2-3", StationListFault::kNotAStation, "1-2-3");
    refused("full-width digits", QStringLiteral("１２"), StationListFault::kNotAStation,
            QStringLiteral("１２"));
    refused("zero", "0", StationListFault::kOutOfRange, "0");
    refused("one too high", "248", StationListFault::kOutOfRange, "248");
    // Twenty digits do not fit a 64-bit integer; the conversion's overflow must still be told as
    // out of range, not as something that is no station.
    refused("far too many digits", "99999999999999999999", StationListFault::kOutOfRange,
            "99999999999999999999");
    // The whole range is named, not just the end that lies outside 1 to 247.
    refused("range to beyond", "240-250", StationListFault::kOutOfRange, "240-250");
    refused("range from zero", "0-3", StationListFault::kOutOfRange, "0-3");
    refused("reversed range", "8-1", StationListFault::kReversedRange, "8-1");
    // 999 is out of range too, but x stands before it and decides the fault.
    refused("the fault comes first in the text", "1,x,999", StationListFault::kNotAStation, "x");
    // The range holds 33 stations; no item is named because the count belongs to the whole list.
    refused("one too many", "1-33", StationListFault::kTooMany, {});
    refused("the whole bus", "1-247", StationListFault::kTooMany, {});
  }
  void listsAreTakenOrRefused() {
    QFETCH(QString, text);
    QFETCH(Stations, stations);
    QFETCH(StationListFault, fault);
    QFETCH(QString, item);
    const StationList list = ParseStationList(text);
    QCOMPARE(list.fault, fault);
    QCOMPARE(list.Ok(), fault == StationListFault::kNone);
    QCOMPARE(list.stations, stations);
    if (!list.Ok()) {
      QCOMPARE(list.item, item);
      // A refusal is told in words, naming the item at fault.
      const QString told = StationListFaultText(list);
      QVERIFY(!told.isEmpty());
      // Rows without an item only need some text; for the others the item must appear in it
      // exactly as typed.
      QVERIFY2(item.isEmpty() || told.contains(item), qPrintable(told));
    } else {
      QVERIFY(StationListFaultText(list).isEmpty());
    }
  }

  // The count a refusal for too many states, and the limit beside it.
  void tooManyTellsTheCountAndTheLimit() {
    // 1-40 gives 40 stations and 100 one more, hence the 41 below.
    const StationList list = ParseStationList(QStringLiteral("1-40,100"));
    QCOMPARE(list.fault, StationListFault::kTooMany);
    QCOMPARE(list.count, 41U);
    const QString told = StationListFaultText(list);
    QVERIFY2(told.contains(QStringLiteral("41")) && told.contains(QStringLiteral("32")),
             qPrintable(told));
  }

  void theShortestText_data() {
    QTest::addColumn<Stations>("stations");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << Stations{} << QString();
    QTest::newRow("one") << Stations{5} << QStringLiteral("5");
    // "5-6" would be no shorter than "5,6"; a dash is used from three in a row on, as the next row
    // shows.
    QTest::newRow("two in a row stay two") << Stations{5, 6} << QStringLiteral("5,6");
    QTest::newRow("three in a row are a range") << Stations{5, 6, 7} << QStringLiteral("5-7");
    QTest::newRow("runs and singles")
        << Joined(Range(1, 8), {12, 14, 15, 20, 21, 22}) << QStringLiteral("1-8,12,14,15,20-22");
    QTest::newRow("unsorted with duplicates") << Stations{9, 3, 2, 9, 1} << QStringLiteral("1-3,9");
    QTest::newRow("the ends of the range") << Stations{1, 246, 247} << QStringLiteral("1,246,247");
  }
  void theShortestText() {
    QFETCH(Stations, stations);
    QFETCH(QString, text);
    QCOMPARE(StationListText(stations), text);
    // What it writes reads back as the same stations.
    if (!stations.empty()) {
      Stations ascending = stations;
      // std::unique removes only neighbouring equals, so the sort must come first: 9,3,2,9,1
      // becomes 1,2,3,9.
      std::sort(ascending.begin(), ascending.end());
      ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
      QCOMPARE(ParseStationList(text).stations, ascending);
    }
  }
};

}  // namespace panel::tools

QTEST_GUILESS_MAIN(panel::tools::StationListTest)
#include "station_list_test.moc"
