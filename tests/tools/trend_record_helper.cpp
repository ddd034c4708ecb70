// A recording writer for the kill test: records PV, SP and OUTL to the file
// named on the command line, a row per simulated poll cycle and as fast as
// it can, until it is killed.

#include <cstdio>
#include <string>

#include "tools/trend/csv_file.h"
#include "tools/trend/csv_row.h"
#include "tools/trend/trend_recorder.h"
#include "tools/trend/trend_series.h"

int main(int argc, char** argv) {
  using namespace panel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> columns =
      tools::RecordingColumns({tools::RegisterByMnemonic("OUTL")});
  tools::CsvFile file;
  if (!file.Open(argv[1], tools::CsvHeader(columns))) {
    std::perror(argv[1]);
    return 1;
  }
  link::RegisterImage image;
  image.registers[link::kDpRegister] = 1;
  tools::TrendSampler sampler;
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 0;; ++cycle) {
    const auto at = start + cycle * tools::kPollCycle;
    const qint64 wallMs = 1'765'000'000'000 + cycle * tools::kPollCycle.count();
    image.registers[link::kPvRegister] = static_cast<std::uint16_t>(250 + cycle % 750);
    image.registers[link::kSpRegister] = 1000;
    image.registers[tools::RegisterByMnemonic("OUTL")] = static_cast<std::uint16_t>(cycle % 1001);
    sampler.Take(1, image, {at - 2 * link::kPollPeriod, wallMs - 1000});
    sampler.Take(2, image, {at - link::kPollPeriod, wallMs - 500});
    sampler.Take(0, image, {at, wallMs});
    if (file.Append(tools::CsvRow({at, wallMs}, start, columns, sampler)) != 0) {
      return 1;
    }
  }
}
