// controller_sim: the temperature controller as a Modbus RTU slave on a
// pseudo-terminal (and, if asked, behind TCP sockets), for the operator
// panel's tests and demo.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "sim_options.h"
#include "simulator.h"

namespace {
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
}  // namespace

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "controller_sim";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);

  const sim::ParsedOptions parsed = sim::ParseOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "controller_sim: %s (try --help)\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options->help) {
    const std::string help = sim::HelpText(program);
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }

  try {
    sim::Simulator simulator(*parsed.options);
    // The slave path and the listeners' addresses are all that is ever
    // written to stdout.
    std::printf("%s\n", simulator.SlavePath().c_str());
    for (const std::string& address : simulator.Addresses())
      std::printf("%s\n", address.c_str());
    std::fflush(stdout);
    simulator.Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "controller_sim: %s\n", error.what());
    return kExitFailure;
  }
  return 0;
}
