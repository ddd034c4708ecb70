// Writes the seed corpora of the three fuzz targets, one folder per target:
//   make_fuzz_seeds DIR   (the committed seeds live in fuzz/corpus)
// The seeds are real frames and texts: the three poll requests, a good answer
// for each block, write echoes, exception replies, typed values and station
// texts, and link programs that walk through a poll cycle, writes waiting in
// line for their echoes, exceptions, reads and writes given up, the hold
// and a late answer in it, noise, other stations, a closed port and the
// menus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "link_program.h"

namespace panel::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sealed(Bytes frame) {
  const std::uint16_t crc = BitwiseCrc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Bytes Answer(const std::vector<std::uint16_t>& registers, std::uint8_t station = 1) {
  Bytes frame{station, 0x03, 40};
  for (std::size_t i = 0; i < 20; ++i) {
    const std::uint16_t value = i < registers.size() ? registers[i] : 0;
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  }
  return Sealed(frame);
}

// Realistic blocks: PV 25.3 and SP 30.0 with DP 1, auto-tuning on, a few
// parameters, and AL1 and PRO lit in the status register (register 47).
const std::vector<std::uint16_t> kBlock0{253, 300, 456, 1, 255, 123, 500, 0xFFF6, 30, 240,
                                         60,  10,  20,  5, 30,  240, 60,  20,     5,  30};
const std::vector<std::uint16_t> kBlock1{240, 60,   20, 5, 1,  0x0102, 1,    3, 2, 0,
                                         0,   4000, 1,  5, 50, 0,      1000, 1, 5, 2};
const std::vector<std::uint16_t> kBlock2{0xFF6A, 3, 25, 1, 7, 0, 4000, 0x8800, 0, 0,
                                         0,      0, 0,  0, 0, 0, 0,    0,      0, 0};
// Error codes: RAMF with INIE, then CJCE and nnnl.
const std::vector<std::uint16_t> kBlock2RamFault{0, 0, 0, 0, 0, 0, 0, 0x0021};
const std::vector<std::uint16_t> kBlock2Errors{0, 0, 0, 0, 0, 0, 0, 0x040A};

const Bytes kReadBlock0{0x01, 0x03, 0x00, 0x00, 0x00, 0x14, 0x45, 0xC5};
const Bytes kReadBlock1{0x01, 0x03, 0x00, 0x14, 0x00, 0x14, 0x05, 0xC1};
const Bytes kReadBlock2{0x01, 0x03, 0x00, 0x28, 0x00, 0x14, 0xC5, 0xCD};
const Bytes kEchoRegister1{0x01, 0x06, 0x00, 0x01, 0x00, 0xFF, 0x98, 0x4A};
const Bytes kEchoRun{0x01, 0x06, 0x00, 0x30, 0x00, 0x01, 0x48, 0x05};
const Bytes kEchoStart = Sealed({0x01, 0x06, 0x00, 0x30, 0x00, 0x02});
const Bytes kEchoStop = Sealed({0x01, 0x06, 0x00, 0x30, 0x00, 0x08});
const Bytes kEchoEnd = Sealed({0x01, 0x06, 0x00, 0x30, 0x00, 0x10});
const Bytes kEchoSp30 = Sealed({0x01, 0x06, 0x00, 0x01, 0x00, 0x1E});
// Illegal data address, to a write and to a read.
const Bytes kWriteException{0x01, 0x86, 0x02, 0xC3, 0xA1};
const Bytes kReadException{0x01, 0x83, 0x02, 0xC0, 0xF1};

void Write(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Separator, scale kind (0 none, 1 unscaled, 2 DP-scaled, 3 tenths,
// 4 hundredths), DP, then the typed text.
Bytes SetValueSeed(char separator, std::uint8_t kind, std::uint8_t dp, std::string_view text) {
  return Concat(Bytes{static_cast<std::uint8_t>(separator), kind, dp}, Text(text));
}

void WriteSetValueSeeds(const std::filesystem::path& dir) {
  const struct {
    const char* name;
    Bytes seed;
  } seeds[] = {
      {"dp1_25.34", SetValueSeed('.', 2, 1, "25.34")},
      {"dp1_blanks_minus_1.5", SetValueSeed('.', 2, 1, " -1.5 ")},
      {"overflow_1E500", SetValueSeed('.', 2, 0, "1E500")},
      {"exponent_1.5e2", SetValueSeed('.', 1, 0, "1.5e2")},
      {"tiny_1E-499", SetValueSeed('.', 2, 0, "1E-499")},
      {"comma_25,5", SetValueSeed(',', 2, 1, "25,5")},
      {"hundredths_-19.99", SetValueSeed('.', 4, 0, "-19.99")},
      {"tenths_12.3", SetValueSeed('.', 3, 0, "12.3")},
      {"clamped_20000", SetValueSeed('.', 1, 0, "20000")},
      {"invalid_25.3a", SetValueSeed('.', 2, 0, "25.3a")},
      {"invalid_hex_0x10", SetValueSeed('.', 2, 0, "0x10")},
      {"lone_point", SetValueSeed('.', 2, 1, ".")},
      {"long_digits", SetValueSeed('.', 1, 0, std::string(320, '9'))},
      {"double_bits_0.1",
       Concat(Bytes{'.', 3, 1}, Bytes{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F})},
      {"double_bits_infinity",
       Concat(Bytes{'.', 3, 1}, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F})},
      {"double_bits_minus_infinity",
       Concat(Bytes{'.', 3, 1}, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF})},
      {"double_bits_nan",
       Concat(Bytes{'.', 3, 1}, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F})},
      {"double_bits_lowest",
       Concat(Bytes{'.', 3, 1}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF})},
  };
  for (const auto& seed : seeds) {
    Write(dir / seed.name, seed.seed);
  }
}

void WriteLeadingIntegerSeeds(const std::filesystem::path& dir) {
  const struct {
    const char* name;
    const char* text;
  } seeds[] = {
      {"station_1", "1"}, {"station_247", "247"},  {"blanks_17", "  17"}, {"dollar_1F", "$1F"},
      {"0x10", "0x10"},   {"x_ff", "xff"},         {"minus_3", "-3"},     {"minus_3x", "-3x"},
      {"plus_12", "+12"}, {"wraps", "4294967297"}, {"empty", ""},         {"word", "COM1"},
  };
  for (const auto& seed : seeds) {
    Write(dir / seed.name, Text(seed.text));
  }
}

void WriteLinkSeeds(const std::filesystem::path& dir) {
  const auto pollCycle = [](ProgramWriter& p) {
    p.Tick().Answer(kBlock0).Tick().Answer(kBlock1).Tick().Answer(kBlock2);
  };
  std::vector<std::pair<std::string, ProgramWriter>> seeds;

  ProgramWriter cycle;
  cycle.Switch(true);
  pollCycle(cycle);
  pollCycle(cycle);
  cycle.Op(LinkOp::kMenuRefresh).Tick();
  seeds.emplace_back("poll_cycles", cycle);

  ProgramWriter errors;
  errors.Switch(true).Tick().Answer(kBlock0).Tick().Answer(kBlock1).Tick().Answer(kBlock2RamFault);
  errors.Tick().Answer(kBlock0).Tick().Answer(kBlock1).Tick().Answer(kBlock2Errors);
  seeds.emplace_back("error_codes", errors);

  // Each request sent back fails the check, and the block is asked again.
  ProgramWriter requests;
  requests.Switch(true)
      .Tick()
      .Chunk(kReadBlock0)
      .Tick()
      .Chunk(kReadBlock1)
      .Tick()
      .Chunk(kReadBlock2);
  seeds.emplace_back("requests_as_chunks", requests);

  ProgramWriter answers;
  answers.Switch(true)
      .Tick()
      .Chunk(Answer(kBlock0))
      .Tick()
      .Chunk(Answer(kBlock1))
      .Tick()
      .Chunk(Answer(kBlock2));
  seeds.emplace_back("answers_as_chunks", answers);

  ProgramWriter setValue;
  setValue.Switch(true);
  pollCycle(setValue);
  setValue.CommitSetValue("25.5").Chunk(kEchoRegister1).Tick().Answer(kBlock0);
  seeds.emplace_back("sp_write_and_echo", setValue);

  // RUN is echoed; STOP gets no echo and is given up at the third tick.
  ProgramWriter program;
  program.Switch(true).Tick().Answer(kBlock0).ProgramCommand(0).Chunk(kEchoRun);
  program.Tick().Answer(kBlock1).ProgramCommand(3).Tick().Tick().Tick().Answer(kBlock2);
  program.TickAfter(2500).Tick();
  seeds.emplace_back("program_commands_echo_and_timeout", program);

  // A write refused with an exception, then a read refused with one.
  ProgramWriter exception;
  exception.Switch(true).Tick().Answer(kBlock0).CommitSetValue("25.5").Chunk(kWriteException);
  exception.Tick().Chunk(kReadException).Tick().Answer(kBlock1).Tick();
  seeds.emplace_back("exception_reply", exception);

  // Noise, another station's echo, another station's exception and a wrong
  // value leave the write waiting; the echo with noise after it ends it.
  ProgramWriter notTheEcho;
  notTheEcho.Switch(true).Tick().Answer(kBlock0).ProgramCommand(1);
  notTheEcho.Chunk({0xA5})
      .Chunk(Sealed({0x07, 0x06, 0x00, 0x30, 0x00, 0x02}))
      .Chunk(Sealed({0x02, 0x86, 0x02}))
      .Chunk(Sealed({0x01, 0x06, 0x00, 0x30, 0x00, 0x03}))
      .Tick()
      .Chunk(Concat(kEchoStart, Bytes{0x00, 0x00}))
      .Tick()
      .Answer(kBlock1);
  seeds.emplace_back("not_the_echo", notTheEcho);

  // Chunks that are not the echo keep coming until the write's response
  // time has passed at one of them: that one is unsolicited.
  ProgramWriter echoGivenUp;
  echoGivenUp.Switch(true).Tick().Answer(kBlock0).ProgramCommand(4);
  for (int i = 0; i < 9; ++i) {
    echoGivenUp.Chunk({0x5A, 0xA5});
  }
  echoGivenUp.Tick().Answer(kBlock1);
  seeds.emplace_back("echo_given_up_at_a_chunk", echoGivenUp);

  // Commands clicked while a read is out wait in line, each for the echo
  // of the one before; then more than the queue holds, dropped with the
  // switch off.
  ProgramWriter queue;
  queue.Switch(true).Tick().ProgramCommand(0).ProgramCommand(3).ProgramCommand(4);
  queue.Answer(kBlock0).Chunk(kEchoRun).Chunk(kEchoStop).Tick().Chunk(kEchoEnd).Tick();
  for (int i = 0; i < 34; ++i) {
    queue.ProgramCommand(static_cast<std::uint8_t>(i % 5));
  }
  queue.Switch(false).Tick().Switch(true).Tick().Tick().Tick().Tick();
  seeds.emplace_back("write_queue", queue);

  // Block 1 gets no answer: given up at the response time, its late answer
  // dropped during the hold, the block asked again once the hold is over.
  ProgramWriter late;
  late.Switch(true).Tick().Answer(kBlock0).Tick().Tick().Tick().Tick().Answer(kBlock1);
  late.Tick().Tick().Tick().Answer(kBlock1).Tick().Answer(kBlock2);
  seeds.emplace_back("timeout_hold_late_answer", late);

  // Answers and echoes between ticks: in time, and past the response time
  // (the request is given up at the chunk, which is then late or
  // unsolicited).
  ProgramWriter between;
  between.Switch(true).Tick().Wait(300).Answer(kBlock0).Tick().Wait(1490).Answer(kBlock1);
  between.Tick().Tick().Tick().Tick().Wait(200).Answer(kBlock1).ProgramCommand(0).Wait(1000);
  between.Chunk(kEchoRun).ProgramCommand(3).Wait(1600).Chunk(kEchoStop).Tick().Answer(kBlock2);
  seeds.emplace_back("answers_between_ticks", between);

  // A value committed during the hold goes out before the next read.
  ProgramWriter heldWrite;
  heldWrite.Switch(true).Tick().Answer(kBlock0).Tick().Tick().Tick().Tick();
  heldWrite.CommitSetValue("30").Tick().Tick().Tick().Chunk(kEchoSp30).Tick().Answer(kBlock1);
  seeds.emplace_back("write_during_hold", heldWrite);

  // A line that never falls silent: the read is given up at each tick and
  // asked again; a slow answer still being collected is waited for.
  ProgramWriter noise;
  noise.Switch(true).ChunkOpen(0).Tick().Tick().Tick().ChunkClosed().Tick().Answer(kBlock0);
  noise.Tick().ChunkOpen(100).Tick().ChunkClosed().Answer(kBlock1);
  seeds.emplace_back("noise_on_the_line", noise);

  // Whole answers from another station, of another function, with another
  // byte count: none is decoded.
  ProgramWriter foreign;
  foreign.Switch(true).Tick().AnswerWithHeader(2, 0x03, 40, kBlock0);
  foreign.Tick().AnswerWithHeader(1, 0x04, 40, kBlock0);
  foreign.Tick().AnswerWithHeader(1, 0x03, 38, kBlock0).Tick().Answer(kBlock0);
  seeds.emplace_back("foreign_answers", foreign);

  // A spoilt answer ends the read; the block is asked again.
  ProgramWriter badCrc;
  Bytes corrupted = Answer(kBlock0);
  corrupted[44] ^= 0x80;
  badCrc.Switch(true).Tick().Chunk(corrupted).Tick().Chunk(
      Bytes(corrupted.begin(), corrupted.begin() + 20));
  seeds.emplace_back("bad_crc_and_split", badCrc);

  ProgramWriter station;
  station.StationNumber(17).Switch(true).Tick().Answer(kBlock0);
  station.StationText(" $1F").Tick().StationText("0x10").Tick().StationText("-3x").Tick();
  station.StationText("COM").Tick().StationNumber(247).Tick().StationNumber(261).Tick();
  station.CommitSetValue("5").StationNumber(1).Tick().ProgramCommand(0).StationText("0");
  station.Answer(kBlock1).StationText("4294967297").Tick().StationNumber(1).Tick();
  seeds.emplace_back("station_texts", station);

  // Refused frames, a write forgotten when the port closes, a port that
  // vanished unnoticed.
  ProgramWriter port;
  port.Port(0).Switch(true).Tick().CommitSetValue("10");
  port.Port(kPortOpen).TickAfter(2000).Tick().Answer(kBlock0).ProgramCommand(0).Port(0);
  port.Port(kPortOpen).Tick().Port(kPortCloseUnnoticed);
  for (int i = 0; i < 7; ++i) {
    port.Tick();
  }
  port.Port(kPortOpen).Tick().Answer(kBlock1);
  seeds.emplace_back("port_closed_then_open", port);

  ProgramWriter menus;
  menus.Switch(true);
  pollCycle(menus);
  pollCycle(menus);
  menus.Op(LinkOp::kSelect).Byte(0).Byte(1);  // menu 1: AT, a list
  menus.Op(LinkOp::kSelect).Byte(2).Byte(1);  // menu 3: DP, a cell
  menus.Op(LinkOp::kMenuRefresh);
  menus.CommitShown(1, 2).CommitShown(2, 0).CommitShown(4, 4).CommitShown(3, 1);
  menus.Commit(4, 0, "12.5").Commit(2, 17, "1").Commit(3, 5, "100");
  menus.Op(LinkOp::kPress).Byte(2).Op(LinkOp::kSelect).Byte(1).Byte(5);
  menus.Op(LinkOp::kType).Byte(2).SizedText("7").Op(LinkOp::kPress).Byte(2);
  seeds.emplace_back("menus_and_entries", menus);

  ProgramWriter refused;
  refused.Switch(true).CommitSetValue("1E500").CommitSetValue("abc").Commit(1, 0, "5");
  refused.Op(LinkOp::kPress).Byte(5).ProgramCommand(7);
  seeds.emplace_back("refused_texts", refused);

  ProgramWriter comma(kOptionCommaSeparator);
  comma.Switch(true);
  pollCycle(comma);
  comma.CommitSetValue("25,5").CommitSetValue("25.5").Op(LinkOp::kMenuRefresh).CommitShown(4, 0);
  seeds.emplace_back("comma_separator", comma);

  ProgramWriter longChunks;
  longChunks.Switch(true).Tick().Chunk(Concat(Answer(kBlock0), Bytes(255, 0x5A)));
  longChunks.Tick().Op(LinkOp::kDeliverRaw).Word(5000).Tick();
  longChunks.Op(LinkOp::kDeliverAnswer)
      .Byte(kAnswerOwnHeader | kAnswerTail)
      .Raw(Bytes(43, 0x11))
      .Byte(3)
      .Raw({1, 2, 3});
  seeds.emplace_back("long_chunks", longChunks);

  for (const auto& [name, writer] : seeds) {
    Write(dir / name, writer.bytes);
  }
}

}  // namespace
}  // namespace panel::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  const std::pair<const char*, void (*)(const std::filesystem::path&)> targets[] = {
      {"fuzz_parse_set_value", panel::fuzz::WriteSetValueSeeds},
      {"fuzz_leading_integer", panel::fuzz::WriteLeadingIntegerSeeds},
      {"fuzz_link", panel::fuzz::WriteLinkSeeds},
  };
  for (const auto& [name, write] : targets) {
    std::filesystem::create_directories(root / name);
    write(root / name);
  }
  return 0;
}
