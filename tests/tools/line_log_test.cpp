// The line monitor's log: what each kind of line says, the counters and
// response times, and the bounds that keep a day-long session small.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "link/request_frames.h"
#include "support/fakes.h"
#include "tools/line_monitor/line_log.h"
#include "tools/line_monitor/line_monitor_window.h"

namespace panel::tools {
namespace {

using link::LinkEvent;
using link::LinkEventKind;
using namespace std::chrono_literals;

session::LineTime At(std::chrono::milliseconds since) {
  return {std::chrono::steady_clock::time_point{} + since, 1'765'000'000'000 + since.count()};
}

session::LineRecord Record(LinkEvent event, const std::string& hex = {},
                           std::chrono::milliseconds at = 0ms) {
  const std::vector<std::uint8_t> bytes = testing::Bytes(hex);
  session::LineRecord record;
  record.at = At(at);
  record.bytes =
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  record.event = event;
  return record;
}

link::AnswerCheck Failed(link::AnswerFault fault, std::uint16_t expected, std::uint16_t received) {
  link::AnswerCheck check;
  check.fault = fault;
  check.expectedCrc = expected;
  check.receivedCrc = received;
  return check;
}

struct LineRow {
  const char* name;
  session::LineRecord record;
  LineDirection direction;
  const char* meaning;
  bool fault;
};

class LineTable : public ::testing::TestWithParam<LineRow> {};

TEST_P(LineTable, SaysWhatTheLineIs) {
  const LineRow& row = GetParam();
  LineLog log;
  log.Add(row.record);
  const std::vector<MonitorLine> lines = log.TakeNewLines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].direction, row.direction);
  EXPECT_EQ(lines[0].meaning.toStdString(), row.meaning);
  EXPECT_EQ(lines[0].fault, row.fault);
  EXPECT_EQ(lines[0].length, row.record.bytes.size());
  EXPECT_EQ(lines[0].hex, QString::fromLatin1(row.record.bytes.toHex(' ').toUpper()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineTable,
    ::testing::Values(
        LineRow{"ReadRequest",
                Record({.kind = LinkEventKind::kReadRequest, .station = 1, .block = 1},
                       "01 03 00 14 00 14 05 C1"),
                LineDirection::kSent, "读请求：站 1，块 1（寄存器 20–39）", false},
        LineRow{"ReadRequestRefusedByAClosedPort",
                Record({.kind = LinkEventKind::kReadRequest,
                        .portTookFrame = false,
                        .station = 7,
                        .block = 0},
                       "07 03 00 00 00 14 44 63"),
                LineDirection::kSent, "读请求：站 7，块 0（寄存器 0–19）；未发送：串口未打开",
                true},
        LineRow{"WriteOfSp",
                Record({.kind = LinkEventKind::kWriteRequest, .station = 1, .reg = 1, .value = 255},
                       "01 06 00 01 00 FF 98 4A"),
                LineDirection::kSent, "写请求：站 1，SP（寄存器 1）= 255", false},
        LineRow{"ProgramCommandByItsCaption",
                Record({.kind = LinkEventKind::kWriteRequest, .station = 1, .reg = 48, .value = 16},
                       "01 06 00 30 00 10 88 09"),
                LineDirection::kSent, "写请求：站 1，END（寄存器 48）= 16", false},
        LineRow{
            "NegativeValueWritten",
            Record(
                {.kind = LinkEventKind::kWriteRequest, .station = 1, .reg = 44, .value = 0xFFFB}),
            LineDirection::kSent, "写请求：站 1，PVOF（寄存器 44）= -5", false},
        LineRow{"GoodAnswer", Record({.kind = LinkEventKind::kAnswer, .block = 2}, "01 03 28"),
                LineDirection::kReceived, "块 2 的应答，校验正确，已解码", false},
        LineRow{"TooShort",
                Record({.kind = LinkEventKind::kCheckFailed,
                        .check = Failed(link::AnswerFault::kTooShort, 0, 0)},
                       "01 83 02 C0 F1"),
                LineDirection::kReceived, "校验失败：长度 5 字节，读应答为 45 字节", true},
        LineRow{"BadCrcNamesBothCrcs",
                Record({.kind = LinkEventKind::kCheckFailed,
                        .check = Failed(link::AnswerFault::kBadCrc, 0x6BB3, 0xEEB3)},
                       "01 03 28"),
                LineDirection::kReceived, "校验失败：CRC 应为 6BB3，收到 EEB3", true},
        LineRow{"Echo",
                Record({.kind = LinkEventKind::kEcho, .reg = 18, .value = 15},
                       "01 06 00 12 00 0F 69 CB"),
                LineDirection::kReceived, "写回显：HYS2（寄存器 18）= 15", false},
        LineRow{"SilentTick", Record({.kind = LinkEventKind::kTickWithoutAnswer, .block = 1}),
                LineDirection::kNote, "无应答：块 1 的读请求在一个周期内没有应答", true},
        LineRow{"EchoGivenUp", Record({.kind = LinkEventKind::kEchoGivenUp, .reg = 48, .value = 1}),
                LineDirection::kNote, "写无回显，不再等待：RUN（寄存器 48）", true}),
    [](const ::testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });

TEST(LineLog, CountsEachKindAndTimesTheAnswers) {
  LineLog log;
  // Block 0 asked at 0 ms, answered at 350 ms; block 1 asked at 500 ms,
  // a spoilt answer at 850 ms (no response time); asked again at 1000 ms,
  // answered at 1410 ms; a write at 1500 ms echoed at 1800 ms; a silent
  // tick; a write at 3000 ms given up.
  const LinkEvent read{.kind = LinkEventKind::kReadRequest};
  const LinkEvent write{.kind = LinkEventKind::kWriteRequest, .reg = 1, .value = 10};
  log.Add(Record(read, "01", 0ms));
  log.Add(Record({.kind = LinkEventKind::kAnswer}, "01", 350ms));
  log.Add(Record(read, "01", 500ms));
  log.Add(Record(
      {.kind = LinkEventKind::kCheckFailed, .check = Failed(link::AnswerFault::kBadCrc, 1, 2)},
      "01", 850ms));
  log.Add(Record(read, "01", 1000ms));
  log.Add(Record({.kind = LinkEventKind::kAnswer}, "01", 1410ms));
  log.Add(Record(write, "01", 1500ms));
  log.Add(Record({.kind = LinkEventKind::kEcho}, "01", 1800ms));
  log.Add(Record(read, "01", 2000ms));
  log.Add(Record({.kind = LinkEventKind::kTickWithoutAnswer}, {}, 2500ms));
  log.Add(Record(write, "01", 3000ms));
  log.Add(Record({.kind = LinkEventKind::kEchoGivenUp}, {}, 5000ms));
  log.Add(Record(
      {.kind = LinkEventKind::kCheckFailed, .check = Failed(link::AnswerFault::kTooShort, 0, 0)},
      "00", 5100ms));
  log.Add(Record({.kind = LinkEventKind::kReadRequest, .portTookFrame = false}, "01", 5500ms));

  const LineCounters& c = log.Counters();
  EXPECT_EQ(c.requests, 4);
  EXPECT_EQ(c.writes, 2);
  EXPECT_EQ(c.notSent, 1);
  EXPECT_EQ(c.goodAnswers, 2);
  EXPECT_EQ(c.failedCrc, 1);
  EXPECT_EQ(c.failedTooShort, 1);
  EXPECT_EQ(c.FailedChecks(), 2);
  EXPECT_EQ(c.ticksWithoutAnswer, 1);
  EXPECT_EQ(c.echoes, 1);
  EXPECT_EQ(c.echoTimeouts, 1);
  // 350, 410 and 300 ms.
  EXPECT_EQ(log.Responses().Count(), 3);
  EXPECT_EQ(log.Responses().PercentileMs(0.5), 350);
  EXPECT_EQ(log.Responses().PercentileMs(0.95), 410);
  EXPECT_EQ(log.Responses().MaxMs(), 410);

  const std::vector<MonitorLine> lines = log.TakeNewLines();
  ASSERT_EQ(lines.size(), 14U);
  EXPECT_EQ(lines[0].sincePreviousUs, -1);
  EXPECT_EQ(lines[1].sincePreviousUs, 350'000);
  EXPECT_EQ(lines[1].wallMs - lines[0].wallMs, 350);

  log.ResetCounters();
  EXPECT_EQ(log.Counters().requests, 0);
  EXPECT_EQ(log.Responses().Count(), 0);
  EXPECT_FALSE(log.Responses().PercentileMs(0.5).has_value());
}

TEST(LineLog, LongAndEmptyChunksAreShownCutWithTheirLength) {
  LineLog log;
  session::LineRecord flood = Record({.kind = LinkEventKind::kCheckFailed});
  flood.bytes = QByteArray(5000, '\xA5');
  log.Add(flood);
  log.Add(Record({.kind = LinkEventKind::kCheckFailed}));
  const std::vector<MonitorLine> lines = log.TakeNewLines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].length, 5000);
  EXPECT_EQ(lines[0].hex.count(QStringLiteral("A5")), 64);
  EXPECT_TRUE(lines[0].hex.endsWith(QStringLiteral("…")));
  EXPECT_EQ(lines[1].length, 0);
  EXPECT_TRUE(lines[1].hex.isEmpty());
}

TEST(LineLog, LinesNotTakenAreBoundedAndTheDropCounted) {
  LineLog log;
  for (int i = 0; i < 10'005; ++i) {
    log.Add(Record({.kind = LinkEventKind::kReadRequest}, "01", std::chrono::milliseconds(i)));
  }
  EXPECT_EQ(log.TakeNewLines().size(), 10'000U);
  EXPECT_EQ(log.LinesDroppedUnseen(), 5);
  EXPECT_EQ(log.Counters().requests, 10'005);
}

TEST(MonitorLineModel, KeepsTheLastLinesAndCountsThoseThatLeft) {
  MonitorLineModel model;
  std::vector<MonitorLine> batch(6'000);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].meaning = QString::number(i);
  }
  model.Append(batch);
  model.Append(batch);
  EXPECT_EQ(model.rowCount(), 10'000);
  EXPECT_EQ(model.Dropped(), 2'000);
  // The oldest left first: the list starts at the first batch's line 2000.
  EXPECT_EQ(model.data(model.index(0, MonitorLineModel::kMeaning), Qt::DisplayRole).toString(),
            QStringLiteral("2000"));
  EXPECT_EQ(model.data(model.index(9'999, MonitorLineModel::kMeaning), Qt::DisplayRole).toString(),
            QStringLiteral("5999"));
}

TEST(ResponseTimes, PercentilesAreTheSmallestTimeThatFractionCameWithin) {
  ResponseTimes times;
  for (int ms = 1; ms <= 100; ++ms) {
    times.Add(ms * 1000);
  }
  EXPECT_EQ(times.PercentileMs(0.5), 50);
  EXPECT_EQ(times.PercentileMs(0.95), 95);
  EXPECT_EQ(times.MaxMs(), 100);
  times.Add(60'000'000);  // a minute: beyond the histogram, still the maximum
  EXPECT_EQ(times.PercentileMs(0.95), 96);
  EXPECT_EQ(times.MaxMs(), 60'000);
}

}  // namespace
}  // namespace panel::tools
