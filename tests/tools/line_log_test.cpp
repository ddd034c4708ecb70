// The line monitor's log: what each kind of line says, the counters and
// response times, and the bounds that keep a day-long session small.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "link/request_frames.h"
#include "session/line_texts.h"
#include "support/fakes.h"
#include "tools/line_monitor/line_log.h"
#include "tools/line_monitor/line_monitor_window.h"

namespace panel::tools {
namespace {

using link::LinkEvent;
using link::LinkEventKind;
using namespace std::chrono_literals;

// Offsets the steady and the wall clock by the same amount from fixed starting points, so times
// between lines come out exact and no test depends on the real clock. At(350ms) is 350 ms past the
// steady epoch and 350 ms past the wall base, which is what the checks on sincePreviousUs and
// wallMs compare.
session::LineTime At(std::chrono::milliseconds since) {
  return {std::chrono::steady_clock::time_point{} + since, 1'765'000'000'000 + since.count()};
}

// Builds what the log is fed: an event, the bytes that go with it and a time. Without hex the
// record carries no bytes, as for events such as a silent tick or a write given up. The event and
// the bytes are set independently, so a row may pair an event with only the start of a frame.
session::LineRecord Record(LinkEvent event, const std::string& hex = {},
                           std::chrono::milliseconds at = 0ms) {
  const std::vector<std::uint8_t> bytes = testing::Bytes(hex);
  session::LineRecord record;
  record.at = At(at);
  // QByteArray copies the data here, so the record stays valid after the local vector is gone.
  record.bytes =
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  record.event = event;
  return record;
}

// The two CRCs matter to the text only for kBadCrc, where the line names both. Callers with
// kTooShort pass zeros, since that text gives the lengths instead.
link::AnswerCheck Failed(link::AnswerFault fault, std::uint16_t expected, std::uint16_t received) {
  link::AnswerCheck check;
  check.fault = fault;
  check.expectedCrc = expected;
  check.receivedCrc = received;
  return check;
}

// The function code is given as it stands in the reply, with the exception bit set: a refused
// write of function 06 comes as 0x86, and the expected text shows 86.
link::AnswerCheck Exception(std::uint8_t function, std::uint8_t code) {
  link::AnswerCheck check;
  check.fault = link::AnswerFault::kException;
  check.function = function;
  check.exceptionCode = code;
  return check;
}

// The station here is the one that answered, not the one asked. The row that uses it has 7,
// matching the first byte of its frame.
link::AnswerCheck OtherStation(std::uint8_t station) {
  link::AnswerCheck check;
  check.fault = link::AnswerFault::kOtherStation;
  check.station = station;
  return check;
}

// One record and the line it must become. The name is also the suffix of the generated test's
// name, so it has to be unique and made of letters and digits only.
struct LineRow {
  const char* name;
  session::LineRecord record;
  LineDirection direction;
  const char* meaning;
  // Whether the line is marked as a fault. This does not follow from the direction: sent, received
  // and note lines can each be faults, such as a request that a closed port did not take.
  bool fault;
};

class LineTable : public ::testing::TestWithParam<LineRow> {};

// Each row gets a log of its own, so neither counters nor earlier lines can influence the text
// under test.
TEST_P(LineTable, SaysWhatTheLineIs) {
  const LineRow& row = GetParam();
  LineLog log;
  log.Add(row.record);
  const std::vector<MonitorLine> lines = log.TakeNewLines();
  // Stops the test here if there is no line, because the checks below index the first one.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].direction, row.direction);
  EXPECT_EQ(lines[0].meaning.toStdString(), row.meaning);
  EXPECT_EQ(lines[0].fault, row.fault);
  EXPECT_EQ(lines[0].length, row.record.bytes.size());
  // Holds only for rows short enough to be shown whole: the log cuts the hex after 64 bytes, which
  // a test further down covers. Keep the frames in the table below that length.
  EXPECT_EQ(lines[0].hex, QString::fromLatin1(row.record.bytes.toHex(' ').toUpper()));
}

// The expected texts follow from the event's fields, not from a second look at the bytes:
// GoodAnswer passes with just three bytes. A block is 20 registers, so block 1 is 20–39, and the
// request bytes agree, with start 0x0014 = 20 and count 0x14 = 20. Its answer is 5 + 2 × 20 = 45
// bytes, the length TooShort quotes. Written values are read as signed: 0xFFFB is 65531 − 65536 =
// −5. Register 48 is named by the command its value stands for, so 16 reads END and 1 reads RUN.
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
                LineDirection::kReceived, "写回显：HYS2（寄存器 18）= 15，已写入", false},
        LineRow{"SilentTick", Record({.kind = LinkEventKind::kTickWithoutAnswer, .block = 1}),
                LineDirection::kNote, "无应答：块 1 的读请求在一个周期内没有应答", true},
        LineRow{"EchoGivenUp", Record({.kind = LinkEventKind::kEchoGivenUp, .reg = 48, .value = 1}),
                LineDirection::kNote, "写无回显，不再等待：RUN（寄存器 48）= 1", true},
        LineRow{"WriteRefused",
                Record({.kind = LinkEventKind::kWriteRefused,
                        .reg = 1,
                        .value = 255,
                        .check = Exception(0x86, 0x02)},
                       "01 86 02 C3 A1"),
                LineDirection::kReceived,
                "写被拒绝：SP（寄存器 1）= 255；异常应答：功能码 86，异常 02（非法数据地址）",
                true},
        LineRow{"AnswerOfAnotherStation",
                Record({.kind = LinkEventKind::kCheckFailed, .check = OtherStation(7)}, "07 03 28"),
                LineDirection::kReceived, "校验失败：站 7 的应答，不是所问的站", true},
        LineRow{
            "LateAnswer",
            Record({.kind = LinkEventKind::kLateAnswer, .block = 1, .late = 2650ms}, "01 03 28"),
            LineDirection::kReceived, "迟到的应答（请求后 2650 ms），已丢弃：块 1 的读请求已超时",
            true},
        LineRow{"ReadTimedOut", Record({.kind = LinkEventKind::kReadTimedOut, .block = 2}),
                LineDirection::kNote, "应答超时：块 2 的读请求 1.5 s 内没有应答", true},
        LineRow{"StationInvalid",
                Record({.kind = LinkEventKind::kNotSent,
                        .reason = link::NotSentReason::kStationInvalid}),
                LineDirection::kNote, "读请求未发送：站号无效，应为 1–247", true},
        LineRow{"DroppedBeforeTheWindowTookThem",
                Record({.kind = LinkEventKind::kHandOffDropped,
                        .droppedChunks = 3,
                        .droppedBytes = 9000}),
                LineDirection::kNote, "窗口线程繁忙，丢弃了 3 块共 9000 字节", true}),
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
  // This request restarts the timing: the answer at 1410 ms counts as 410 ms, not as 910 ms from
  // the request at 500 ms.
  log.Add(Record(read, "01", 1000ms));
  log.Add(Record({.kind = LinkEventKind::kAnswer}, "01", 1410ms));
  log.Add(Record(write, "01", 1500ms));
  log.Add(Record({.kind = LinkEventKind::kEcho}, "01", 1800ms));
  log.Add(Record(read, "01", 2000ms));
  log.Add(Record({.kind = LinkEventKind::kTickWithoutAnswer}, {}, 2500ms));
  log.Add(Record(write, "01", 3000ms));
  // A write given up adds to echoTimeouts but yields no response time, so its 2000 ms must not
  // show up in the maximum below.
  log.Add(Record({.kind = LinkEventKind::kEchoGivenUp}, {}, 5000ms));
  log.Add(Record(
      {.kind = LinkEventKind::kCheckFailed, .check = Failed(link::AnswerFault::kTooShort, 0, 0)},
      "00", 5100ms));
  // A request the port did not take counts under notSent and not under requests, which therefore
  // stays at the four reads sent at 0, 500, 1000 and 2000 ms.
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
  // Two of the three times lie within 350 ms, which covers half of them. For 95 percent all three
  // are needed, hence 410 on the next line.
  EXPECT_EQ(log.Responses().PercentileMs(0.5), 350);
  EXPECT_EQ(log.Responses().PercentileMs(0.95), 410);
  EXPECT_EQ(log.Responses().MaxMs(), 410);

  const std::vector<MonitorLine> lines = log.TakeNewLines();
  // One line for each record added, including those that carry no bytes.
  ASSERT_EQ(lines.size(), 14U);
  // The first line has no predecessor, and -1 marks that, so it cannot be mistaken for a gap of
  // zero. The gaps are in microseconds, the wall times in milliseconds.
  EXPECT_EQ(lines[0].sincePreviousUs, -1);
  EXPECT_EQ(lines[1].sincePreviousUs, 350'000);
  EXPECT_EQ(lines[1].wallMs - lines[0].wallMs, 350);

  log.ResetCounters();
  EXPECT_EQ(log.Counters().requests, 0);
  EXPECT_EQ(log.Responses().Count(), 0);
  // With no times left there is no percentile at all, rather than one of 0 ms.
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
  // The length reports the whole chunk even though the hex stops after 64 bytes and ends in an
  // ellipsis.
  EXPECT_EQ(lines[0].length, 5000);
  EXPECT_EQ(lines[0].hex.count(QStringLiteral("A5")), 64);
  EXPECT_TRUE(lines[0].hex.endsWith(QStringLiteral("…")));
  // An empty chunk still makes a line, with length 0.
  EXPECT_EQ(lines[1].length, 0);
  EXPECT_TRUE(lines[1].hex.isEmpty());
}

TEST(LineLog, LinesNotTakenAreBoundedAndTheDropCounted) {
  LineLog log;
  // Five more than the 10,000 lines the log holds for a reader that has not fetched them.
  for (int i = 0; i < 10'005; ++i) {
    log.Add(Record({.kind = LinkEventKind::kReadRequest}, "01", std::chrono::milliseconds(i)));
  }
  EXPECT_EQ(log.TakeNewLines().size(), 10'000U);
  EXPECT_EQ(log.LinesDroppedUnseen(), 5);
  // Counting happens as records are added, so dropping unseen lines does not lower the counters.
  EXPECT_EQ(log.Counters().requests, 10'005);
}

TEST(MonitorLineModel, KeepsTheLastLinesAndCountsThoseThatLeft) {
  MonitorLineModel model;
  // Only the meaning is filled in, with the line's index in the batch, so that the rows left in
  // the model can be recognised.
  std::vector<MonitorLine> batch(6'000);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].meaning = QString::number(i);
  }
  model.Append(batch);
  // 12,000 lines in all, of which 2,000 must leave. The same batch goes in twice, so row 0 comes
  // from the first and row 9,999 is the last line of the second.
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
    // Add takes microseconds while the results are in milliseconds, hence the factor.
    times.Add(ms * 1000);
  }
  EXPECT_EQ(times.PercentileMs(0.5), 50);
  EXPECT_EQ(times.PercentileMs(0.95), 95);
  EXPECT_EQ(times.MaxMs(), 100);
  times.Add(60'000'000);  // a minute: beyond the histogram, still the maximum
  // Now there are 101 times, and 0.95 × 101 = 95.95, so 96 of them must lie within the answer: 96
  // ms.
  EXPECT_EQ(times.PercentileMs(0.95), 96);
  EXPECT_EQ(times.MaxMs(), 60'000);
}

}  // namespace
}  // namespace panel::tools

namespace panel::session {
namespace {

using link::LinkEventKind;
using link::NotSentReason;

// The status line's words for each way a write can end.
TEST(LineTexts, EveryWriteEndsInOneOutcomeTheOperatorReads) {
  // Only the fault and the code are set, since the outcome text names the exception code and not
  // the function.
  link::AnswerCheck refused;
  refused.fault = link::AnswerFault::kException;
  refused.exceptionCode = 0x03;
  const struct {
    const char* name;
    link::LinkEvent event;
    // Decimal places for values such as SP: 805 with 1 reads 80.5, and 255 with 0 reads 255. SOFT
    // does not follow it, as 55 reads 5.5 with 0 here, and a command on register 48 shows its name
    // instead of a number.
    std::uint8_t dp;
    const char* outcome;
  } rows[] = {
      {"written", {.kind = LinkEventKind::kEcho, .reg = 1, .value = 805}, 1, "已写入：SP = 80.5"},
      {"written, clamped",
       {.kind = LinkEventKind::kEcho, .reg = 1, .value = 9999, .clamped = true},
       1,
       "已写入：SP = 999.9（输入值超出范围，已限制为 999.9）"},
      {"a command", {.kind = LinkEventKind::kEcho, .reg = 48, .value = 8}, 0, "已写入：STOP"},
      {"refused",
       {.kind = LinkEventKind::kWriteRefused, .reg = 8, .value = 30, .check = refused},
       0,
       "被拒绝：P1 = 30，异常 03（非法数据值）"},
      {"no answer",
       {.kind = LinkEventKind::kEchoGivenUp, .reg = 34, .value = 55},
       0,
       "无应答：SOFT = 5.5 没有回显"},
      {"switch off",
       {.kind = LinkEventKind::kNotSent,
        .reg = 1,
        .value = 255,
        .write = true,
        .reason = NotSentReason::kCommunicationOff},
       0,
       "未发送：SP = 255（通讯未开启）"},
      {"port closed",
       {.kind = LinkEventKind::kWriteRequest, .portTookFrame = false, .reg = 48, .value = 1},
       0,
       "未发送：RUN（串口未打开）"},
      {"a read is no write", {.kind = LinkEventKind::kAnswer}, 0, ""},
      {"a read not sent",
       {.kind = LinkEventKind::kNotSent, .reason = NotSentReason::kStationInvalid},
       0,
       ""},
  };
  for (const auto& row : rows) {
    // The checks in the loop do not stop it, so the trace tells which row a failure belongs to.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LineTexts::WriteOutcome(row.event, row.dp).toStdString(), row.outcome);
  }
}

}  // namespace
}  // namespace panel::session
