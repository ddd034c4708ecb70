// Writes the seed corpora of the three fuzz targets, one folder per target:
//   make_fuzz_seeds DIR   (the committed seeds live in fuzz/corpus)
// The seeds are real frames and texts: the three poll requests, a good answer
// for each block, write echoes, an exception reply, typed values and station
// texts, and link programs that walk through a poll cycle, writes, echoes,
// timeouts, a closed port and the menus.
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
const Bytes kException{0x01, 0x83, 0x02, 0xC0, 0xF1};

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
  setValue.Commit(0, 0, "25.5").Chunk(kEchoRegister1).Tick().Answer(kBlock0);
  seeds.emplace_back("sp_write_and_echo", setValue);

  ProgramWriter program;
  program.Switch(true).Tick().Op(LinkOp::kProgramCommand).Byte(0).Chunk(kEchoRun).Tick();
  program.Op(LinkOp::kProgramCommand).Byte(3).Tick().Op(LinkOp::kTickAfter).Word(2500).Tick();
  seeds.emplace_back("program_commands_echo_and_timeout", program);

  ProgramWriter exception;
  exception.Switch(true).Tick().Chunk(kException).Tick().Tick();
  seeds.emplace_back("exception_reply", exception);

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
  seeds.emplace_back("station_texts", station);

  ProgramWriter port;
  port.Op(LinkOp::kPort).Byte(0).Switch(true).Tick().Commit(0, 0, "10");
  port.Op(LinkOp::kPort).Byte(1).Op(LinkOp::kTickAfter).Word(2000).Tick().Answer(kBlock0);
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
  refused.Switch(true).Commit(0, 0, "1E500").Commit(0, 0, "abc").Commit(1, 0, "5");
  refused.Op(LinkOp::kPress).Byte(5).Op(LinkOp::kProgramCommand).Byte(7);
  seeds.emplace_back("refused_texts", refused);

  ProgramWriter comma(kOptionCommaSeparator);
  comma.Switch(true);
  pollCycle(comma);
  comma.Commit(0, 0, "25,5").Commit(0, 0, "25.5").Op(LinkOp::kMenuRefresh).CommitShown(4, 0);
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
