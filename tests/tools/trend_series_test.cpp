// The trend's plain parts: the sample ring, the gap rule, the DP rule and
// what the sampler takes from each decoded block.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "tools/trend/trend_sampler.h"
#include "tools/trend/trend_series.h"

namespace panel::tools {
namespace {

using namespace std::chrono_literals;
using text_forms::ScaleKind;

// Checks the trend's ring, joining rule, scaling, sampler and status marks on made-up times and a
// register image filled by hand, so nothing waits for a clock or a device. The plain rules are run
// from tables. For the sampler, the fixture's Decode passes one block to TrendSampler::Take and
// adds the latest reading of each register returned to the series that follows it. The sampler
// remembers the DP and the status between calls, so the order and times of the blocks are part of
// each test.
constexpr qint64 kSomeWallMs = 1'765'000'000'000;

// Both clocks move by the same offset, so one argument fixes the distance between samples and the
// wall time that a mark must carry.
session::LineTime At(std::chrono::milliseconds since) {
  return {std::chrono::steady_clock::time_point{} + since, kSomeWallMs + since.count()};
}

// --- The ring ---------------------------------------------------------------

struct RingCase {
  const char* name;
  std::size_t capacity;
  int pushes;  // 1, 2, 3, ... pushed in turn
  std::vector<int> kept;
  // Counts the pushes beyond the capacity: 8 pushes into 3 places drop 5.
  std::uint64_t dropped;
};

const RingCase kRingCases[] = {
    {"empty", 3, 0, {}, 0},
    {"below capacity", 3, 2, {1, 2}, 0},
    {"exactly full", 3, 3, {1, 2, 3}, 0},
    {"one over: the oldest leaves", 3, 4, {2, 3, 4}, 1},
    {"wrapped more than once", 3, 8, {6, 7, 8}, 5},
    {"capacity one", 1, 5, {5}, 4},
};

TEST(SampleRing, KeepsTheNewestInOrder) {
  for (const RingCase& c : kRingCases) {
    SCOPED_TRACE(c.name);
    SampleRing<int> ring(c.capacity);
    // Each value is its own push number, so the kept values show which pushes survived; index 0
    // must be the oldest, 6 after 8 pushes into 3 places.
    for (int value = 1; value <= c.pushes; ++value) {
      ring.Push(value);
    }
    std::vector<int> kept;
    for (std::size_t i = 0; i < ring.Size(); ++i) {
      kept.push_back(ring[i]);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(ring.Dropped(), c.dropped);
    // Front and Back are asked only when something was kept; an empty ring has no such element.
    if (!c.kept.empty()) {
      EXPECT_EQ(ring.Front(), c.kept.front());
      EXPECT_EQ(ring.Back(), c.kept.back());
    }
  }
}

TEST(SampleRing, HoldsADayOfSamplesAndNoMore) {
  EXPECT_EQ(kTrendCapacity, 57'600U);  // 24 h at one sample per 1.5 s cycle
  TrendSeries series(link::kPvRegister);
  // Ten samples more than fit: values 0 to 9 leave, so the front is 10 and the back is 57,609. The
  // 1500 ms spacing keeps neighbours joined even after the ring has wrapped.
  for (std::size_t i = 0; i < kTrendCapacity + 10; ++i) {
    series.Add(At(std::chrono::milliseconds(static_cast<long long>(i) * 1500)),
               static_cast<double>(i), 0);
  }
  EXPECT_EQ(series.Samples().Size(), kTrendCapacity);
  EXPECT_EQ(series.Samples().Front().value, 10.0);
  EXPECT_EQ(series.Samples().Back().value, static_cast<double>(kTrendCapacity + 9));
  EXPECT_TRUE(series.Samples().Back().joined);
}

// --- The gap rule -----------------------------------------------------------

struct GapCase {
  const char* name;
  std::chrono::milliseconds after;
  bool joined;
};

// The limit itself still joins: 2625 ms does and 2626 ms does not. It lies between two missed
// ticks, 2500 ms, and a whole missed cycle, 3000 ms.
const GapCase kGapCases[] = {
    {"the next cycle", 1500ms, true},
    {"a cycle with jitter", 1503ms, true},
    {"one missed tick", 2000ms, true},
    {"a write's pause", 2000ms, true},
    {"two missed ticks", 2500ms, true},
    {"at the join limit", 2625ms, true},
    {"just past the join limit", 2626ms, false},
    {"a whole cycle's sample missing", 3000ms, false},
    {"port closed for a minute", 60s, false},
};

TEST(GapRule, JoinsOnlyWhenNoCycleWasMissed) {
  for (const GapCase& c : kGapCases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::time_point{} + 10s;
    EXPECT_EQ(JoinsPrevious(start, start + c.after), c.joined);
  }
  // A negative distance is below the join limit as well, so a check of the upper limit alone would
  // wrongly join these two.
  const auto start = std::chrono::steady_clock::time_point{} + 10s;
  EXPECT_FALSE(JoinsPrevious(start, start - 1ms)) << "a clock that ran backwards";
}

TEST(GapRule, SeriesBreaksTheLineWhereNoFreshValueCame) {
  // Samples every cycle, then communication off for 30 s, then back.
  TrendSeries series(link::kSpRegister);
  // The distances are 1500, 1500, 30000, 1500, 2000 and 3500 ms. The third and the last exceed the
  // limit and break the line; the first sample has no predecessor and is not joined either.
  const std::vector<std::chrono::milliseconds> times{0ms,     1500ms,  3000ms, 33000ms,
                                                     34500ms, 36500ms, 40000ms};
  for (const auto t : times) {
    series.Add(At(t), 1.0, 0);
  }
  std::vector<bool> joined;
  for (std::size_t i = 0; i < series.Samples().Size(); ++i) {
    joined.push_back(series.Samples()[i].joined);
  }
  EXPECT_EQ(joined, (std::vector<bool>{false, true, true, false, true, true, false}));
}

// --- The DP rule ------------------------------------------------------------

struct ScaleCase {
  const char* name;
  int raw;
  ScaleKind scale;
  std::uint8_t dp;
  double value;
  const char* text;
};

// Only a DP of 1 gives a decimal among the DP-scaled rows; 0 and 2 both read as whole numbers. The
// other scales ignore the DP. In "-0.5" and "-1.05" the sign must survive splitting the raw
// number, since -5 / 10 is 0 in integers.
const ScaleCase kScaleCases[] = {
    {"DP-scaled, DP 1", 1234, ScaleKind::kDpScaled, 1, 123.4, "123.4"},
    {"DP-scaled, DP 0", 1234, ScaleKind::kDpScaled, 0, 1234.0, "1234"},
    {"DP-scaled, DP 2 reads as whole", 1234, ScaleKind::kDpScaled, 2, 1234.0, "1234"},
    {"DP-scaled, negative below one", -5, ScaleKind::kDpScaled, 1, -0.5, "-0.5"},
    {"DP-scaled, lowest", -1999, ScaleKind::kDpScaled, 1, -199.9, "-199.9"},
    {"DP-scaled, zero", 0, ScaleKind::kDpScaled, 1, 0.0, "0.0"},
    {"tenths whatever the DP", 452, ScaleKind::kTenths, 0, 45.2, "45.2"},
    {"tenths, whole number", 450, ScaleKind::kTenths, 1, 45.0, "45.0"},
    {"hundredths", 5, ScaleKind::kHundredths, 1, 0.05, "0.05"},
    {"hundredths, negative", -105, ScaleKind::kHundredths, 0, -1.05, "-1.05"},
    {"unscaled whatever the DP", 250, ScaleKind::kUnscaled, 1, 250.0, "250"},
    {"unscaled, negative", -32768, ScaleKind::kUnscaled, 0, -32768.0, "-32768"},
};

TEST(DpRule, ScalesWithTheDpGiven) {
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(c.name);
    // Values such as 123.4 have no exact binary form, so a few units in the last place are allowed
    // here, while the text has to match exactly.
    EXPECT_DOUBLE_EQ(DisplayValue(c.raw, c.scale, c.dp), c.value);
    EXPECT_EQ(DecimalText(c.raw, c.scale, c.dp), c.text);
  }
}

// --- The sampler ------------------------------------------------------------

class SamplerTest : public ::testing::Test {
 protected:
  // Adds a sample only for registers that Take reports as fresh, so a value the sampler holds back
  // leaves no sample. Fresh registers that no series follows are passed over.
  void Decode(std::uint8_t block, std::chrono::milliseconds at) {
    const std::vector<std::uint8_t> fresh = sampler.Take(block, image, At(at));
    for (const std::uint8_t reg : fresh) {
      for (TrendSeries& one : series) {
        if (one.Register() == reg) {
          const RegisterReading& reading = sampler.Latest(reg);
          one.Add(At(at), reading.value, reading.decimals);
        }
      }
    }
  }
  // One full cycle: blocks 0, 1, 2 a tick apart, starting at `at`.
  void Cycle(std::chrono::milliseconds at) {
    Decode(0, at);
    Decode(1, at + link::kPollPeriod);
    Decode(2, at + 2 * link::kPollPeriod);
  }
  // The index is the position in the series list below: 0 for the PV register, 1 for OUTL, 2 for
  // PVOF.
  std::vector<double> Values(std::size_t index) const {
    std::vector<double> values;
    for (std::size_t i = 0; i < series[index].Samples().Size(); ++i) {
      values.push_back(series[index].Samples()[i].value);
    }
    return values;
  }

  link::RegisterImage image;
  TrendSampler sampler;
  std::vector<TrendSeries> series{TrendSeries(link::kPvRegister),
                                  TrendSeries(RegisterByMnemonic("OUTL")),
                                  TrendSeries(RegisterByMnemonic("PVOF"))};
};

TEST_F(SamplerTest, TakesEachRegisterWithItsOwnBlock) {
  image.registers[link::kPvRegister] = 250;
  image.registers[link::kDpRegister] = 1;
  image.registers[RegisterByMnemonic("OUTL")] = 452;
  // Registers are unsigned 16-bit words, so -12 is stored as 65524 and has to be read back as
  // signed.
  image.registers[RegisterByMnemonic("PVOF")] = static_cast<std::uint16_t>(-12);

  // The whole image is filled, but only block 2 is announced; the sampler must not take up
  // registers of blocks it was not told about.
  const std::vector<std::uint8_t> fresh = sampler.Take(2, image, At(0ms));
  EXPECT_EQ(fresh.front(), RegisterByMnemonic("ALT2")) << "block 2 starts at register 40";
  EXPECT_FALSE(sampler.Latest(link::kPvRegister).known) << "block 0 was not decoded yet";
  EXPECT_FALSE(sampler.Latest(RegisterByMnemonic("PVOF")).known) << "DP not read yet";
  EXPECT_TRUE(sampler.Latest(link::kStatusRegister).known);
}

TEST_F(SamplerTest, DpScaledValuesWaitForTheDp) {
  image.registers[link::kPvRegister] = 250;
  image.registers[link::kDpRegister] = 1;
  image.registers[RegisterByMnemonic("OUTL")] = 452;

  Decode(0, 0ms);  // before block 1: the DP is not known
  EXPECT_TRUE(series[0].Samples().Empty());
  EXPECT_EQ(Values(1), std::vector<double>{45.2}) << "a fixed scale needs no DP";
  Decode(1, 500ms);
  // Only this second block 0 yields a sample, 250 with DP 1 giving 25.0. The raw value seen before
  // the DP was known is not added afterwards.
  Decode(0, 1500ms);
  EXPECT_EQ(Values(0), std::vector<double>{25.0});
}

// The PV register comes with block 0 and the DP with block 1, so block 0 is scaled by the DP of
// the cycle before. Samples at 1500 and 3000 ms read 25.0, and the one at 4500 ms reads 250.
TEST_F(SamplerTest, ADpChangeRescalesFromThatSampleOnNeverBack) {
  image.registers[link::kPvRegister] = 250;
  image.registers[link::kDpRegister] = 1;
  image.registers[RegisterByMnemonic("PVOF")] = 15;
  Cycle(0ms);
  Cycle(1500ms);
  // The operator sets DP to 0: block 0 comes before block 1 brings it.
  Decode(0, 3000ms);
  image.registers[link::kDpRegister] = 0;
  Decode(1, 3500ms);
  Decode(2, 4000ms);
  Decode(0, 4500ms);

  EXPECT_EQ(Values(0), (std::vector<double>{25.0, 25.0, 250.0})) << "the first cycle had no DP";
  EXPECT_EQ(Values(2), (std::vector<double>{1.5, 1.5, 15.0}));
  // Each sample keeps the decimals it was taken with, so older ones are still shown with one
  // decimal after the DP has changed.
  EXPECT_EQ(series[0].Samples().Back().decimals, 0);
  EXPECT_EQ(series[0].Samples().Front().decimals, 1);
}

// The last block before the silence comes at 2500 ms and the next at 13000 ms. What was read
// before then no longer counts as known, the DP included, and each value has to come anew with its
// block.
TEST_F(SamplerTest, AfterASilenceEveryValueWaitsForItsBlock) {
  image.registers[link::kPvRegister] = 250;
  image.registers[link::kDpRegister] = 1;
  Cycle(0ms);
  Cycle(1500ms);
  ASSERT_TRUE(sampler.Latest(link::kStatusRegister).known);

  // The controller falls silent for ten seconds; block 0 comes back first.
  Decode(0, 13000ms);
  EXPECT_FALSE(sampler.DpKnown());
  EXPECT_FALSE(sampler.Latest(link::kPvRegister).known);
  EXPECT_FALSE(sampler.Latest(link::kStatusRegister).known);
  // OUTL arrives in block 0 itself and has a fixed scale, so it is known at once, without waiting
  // for the DP.
  EXPECT_TRUE(sampler.Latest(RegisterByMnemonic("OUTL")).known);
  Decode(1, 13500ms);
  Decode(2, 14000ms);
  Decode(0, 14500ms);
  EXPECT_TRUE(sampler.Latest(link::kPvRegister).known);
  // The two samples are those of 1500 and 14500 ms: block 0 at 0 and at 13000 ms came while the DP
  // was unknown.
  EXPECT_EQ(series[0].Samples().Size(), 2U);
  EXPECT_FALSE(series[0].Samples().Back().joined) << "no line across the silence";
}

// --- Status marks -----------------------------------------------------------

struct MarkCase {
  const char* name;
  std::uint16_t before;
  std::uint16_t after;
  std::vector<const char*> marks;
};

// The order of the marks counts, since whole lists are compared. Of several error bits only the
// highest is named: 0x0002 to 0x0022 reports the new higher bit, while 0x0010 to 0x0011 reports
// nothing because the higher one still stands.
const MarkCase kMarkCases[] = {
    {"no change", 0x0000, 0x0000, {}},
    {"AL1 lights", 0x0000, 0x0800, {"AL1 亮"}},
    {"AL1 goes dark", 0x0800, 0x0000, {"AL1 灭"}},
    {"MAN and PRO at once", 0x0000, 0xC000, {"MAN 亮", "PRO 亮"}},
    {"AT off, AL3 on", 0x0400, 0x2000, {"AT 灭", "AL3 亮"}},
    {"an error comes", 0x0000, 0x0002, {"错误 CJCE"}},
    {"RAMF outranks the rest", 0x0002, 0x0022, {"错误 RAMF"}},
    {"a lower error bit under a higher one", 0x0010, 0x0011, {}},
    {"the error clears", 0x0010, 0x0000, {"错误消除"}},
    {"a bit that names nothing", 0x0000, 0x0100, {}},
};

TEST(StatusMarks, NameEachChangeOfLampAndErrorCode) {
  for (const MarkCase& c : kMarkCases) {
    SCOPED_TRACE(c.name);
    TrendSampler sampler;
    link::RegisterImage image;
    image.registers[link::kStatusRegister] = c.before;
    sampler.Take(2, image, At(0ms));
    // The first status is only the base for later comparisons, so a lamp already lit in it, as
    // with 0x0800, gives no mark.
    EXPECT_TRUE(sampler.TakeMarks().empty()) << "the first status seen is no change";
    image.registers[link::kStatusRegister] = c.after;
    sampler.Take(2, image, At(1500ms));
    std::vector<QString> texts;
    for (const StatusMark& mark : sampler.TakeMarks()) {
      texts.push_back(MarkText(mark));
      // A mark carries the time of the block that showed the change, not that of the status before
      // it.
      EXPECT_EQ(mark.at.wallMs, At(1500ms).wallMs);
    }
    std::vector<QString> expected;
    for (const char* text : c.marks) {
      expected.push_back(QString::fromUtf8(text));
    }
    EXPECT_EQ(texts, expected);
  }
}

// The status from before the silence stays the base for marks, though after a silence it no longer
// counts as a known reading. Were it dropped, the status at 60 s would be taken as a first one and
// the lit lamp would go unmarked.
TEST(StatusMarks, AChangeDuringASilenceShowsWhenTheLineIsBack) {
  TrendSampler sampler;
  link::RegisterImage image;
  sampler.Take(2, image, At(0ms));
  image.registers[link::kStatusRegister] = 0x0800;
  sampler.Take(2, image, At(60s));
  const std::vector<StatusMark> marks = sampler.TakeMarks();
  ASSERT_EQ(marks.size(), 1U);
  EXPECT_EQ(MarkText(marks[0]), QStringLiteral("AL1 亮"));
}

}  // namespace
}  // namespace panel::tools
