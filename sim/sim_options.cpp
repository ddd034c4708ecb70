/*
 * Turns the command line into an Options value or a single error text. ParseOptions splits each
 * argument into name and value, looks the name up in kOptionTable and hands the row to Apply,
 * which checks the value and stores it. Fault options are not stored as settings: Apply rewrites
 * them as control commands and queues them in startCommands, so both ways of switching a fault
 * share one parser. The first error ends the parsing. HelpText is separate, hand-written text with
 * the control command help at its end.
 */
#include "sim_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace sim {

namespace {

// Inclusive upper limit for --tau-s; the error text in Apply and its "at most 3600" have to change
// with it.
constexpr double kMaxTimeConstantSeconds = 3600.0;
constexpr std::string_view kOptionPrefix = "--";
constexpr char kListSeparator = ',';

// Says whether ParseOptions must find a value for the option or must refuse one. For a fault
// option it also decides whether Apply sends "on" or the value.
enum class Takes { kNothing, kValue };

// Ties a table row to its case in Apply. A new option needs an entry here, a row in kOptionTable,
// a case in Apply and a line in HelpText.
enum class Id {
  kHelp,
  kStation,
  kBaud,
  kTau,
  kSeed,
  kLink,
  kControl,
  kLog,
  kValuesLog,
  kSilent,
  kBadCrc,
  kNoEcho,
  kManual,
  kDelayMs,
  kNoiseMs,
  kErrorBits,
  kChunkBytes,
  kForeignStation,
  kExceptionWrite,
  kFlood,
  kTcp,
  kRtuTcp,
  kGarbage,
  kMbapLength,
  kWrongTid,
  kCloseMidFrame,
  kSegmentBytes,
  kSegmentMs,
  kAbsentException,
};

// The name is written without the leading "--", which ParseOptions strips before it compares.
struct OptionEntry {
  std::string_view name;
  Id id;
  Takes takes;
};

// Searched from the top for an exact name, so names must be unique. A fault option's name is also
// sent as the control command word, so renaming the row alone would break that option.
constexpr OptionEntry kOptionTable[] = {
    {"help", Id::kHelp, Takes::kNothing},
    {"station", Id::kStation, Takes::kValue},
    {"baud", Id::kBaud, Takes::kValue},
    {"tau-s", Id::kTau, Takes::kValue},
    {"seed", Id::kSeed, Takes::kValue},
    {"link", Id::kLink, Takes::kValue},
    {"control", Id::kControl, Takes::kValue},
    {"log", Id::kLog, Takes::kNothing},
    {"values-log", Id::kValuesLog, Takes::kValue},
    {"silent", Id::kSilent, Takes::kNothing},
    {"bad-crc", Id::kBadCrc, Takes::kNothing},
    {"no-echo", Id::kNoEcho, Takes::kNothing},
    {"manual", Id::kManual, Takes::kNothing},
    {"delay-ms", Id::kDelayMs, Takes::kValue},
    {"noise-ms", Id::kNoiseMs, Takes::kValue},
    {"error-bits", Id::kErrorBits, Takes::kValue},
    {"chunk-bytes", Id::kChunkBytes, Takes::kValue},
    {"foreign-station", Id::kForeignStation, Takes::kValue},
    {"exception-write", Id::kExceptionWrite, Takes::kValue},
    {"flood", Id::kFlood, Takes::kNothing},
    {"tcp", Id::kTcp, Takes::kValue},
    {"rtu-tcp", Id::kRtuTcp, Takes::kValue},
    {"garbage", Id::kGarbage, Takes::kNothing},
    {"mbap-length", Id::kMbapLength, Takes::kValue},
    {"wrong-tid", Id::kWrongTid, Takes::kNothing},
    {"close-mid-frame", Id::kCloseMidFrame, Takes::kNothing},
    {"segment-bytes", Id::kSegmentBytes, Takes::kValue},
    {"segment-ms", Id::kSegmentMs, Takes::kValue},
    {"absent-exception", Id::kAbsentException, Takes::kValue},
};

// Accepts a number only if it fills the whole text: "8" gives 8.0, while "8s" stops at the s and
// gives nothing.
std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Writing !(value > 0.0) instead of value <= 0.0 also turns away NaN, which from_chars can
  // produce and which compares false with everything. Infinity fails the upper limit.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value > 0.0) ||
      value > kMaxTimeConstantSeconds) {
    return std::nullopt;
  }
  return value;
}

// "1" or "1,2,17": every entry a unicast station address.
std::optional<std::vector<std::uint8_t>> ParseStationList(std::string_view text) {
  std::vector<std::uint8_t> stations;
  while (true) {
    // Each pass takes the text up to the next comma, or all of it when find returns npos. "1,2,17"
    // yields 1, then 2, then 17, and the last pass returns the list.
    const auto comma = text.find(kListSeparator);
    const auto station = ParseUnsigned(text.substr(0, comma), kMaxStation);
    // The upper bound went into ParseUnsigned; this adds the lower one, which keeps out 0, the
    // broadcast address. One bad entry rejects the whole list.
    if (!station || *station < kMinStation)
      return std::nullopt;
    stations.push_back(static_cast<std::uint8_t>(*station));
    if (comma == std::string_view::npos)
      return stations;
    // Drops the entry and its comma. After "1," an empty text remains, and it is parsed as one
    // more entry rather than skipped.
    text.remove_prefix(comma + 1);
  }
}

// Applies one option to `options`; returns an error text or nothing.
// `stationGiven` says whether a --station came before.
std::optional<std::string> Apply(const OptionEntry& entry, std::string_view value, Options& options,
                                 bool& stationGiven) {
  // Built before the switch so that every case can return it as it is or with the permitted range
  // added.
  const std::string bad =
      "--" + std::string(entry.name) + ": bad value '" + std::string(value) + "'";
  switch (entry.id) {
    case Id::kHelp:
      options.help = true;
      return std::nullopt;
    case Id::kStation: {
      // The first --station replaces the default; later ones add to it.
      if (!stationGiven)
        options.stations.clear();
      stationGiven = true;
      const auto stations = ParseStationList(value);
      if (!stations)
        return bad + " (1..247, or a comma list of them)";
      // Keeps the addresses unique and in the order given: --station 1 followed by --station 2,1
      // clears the default, adds 1, then adds 2 and skips the second 1.
      for (const std::uint8_t station : *stations) {
        if (std::find(options.stations.begin(), options.stations.end(), station) ==
            options.stations.end()) {
          options.stations.push_back(station);
        }
      }
      return std::nullopt;
    }
    case Id::kBaud: {
      const auto baud = ParseBaud(value);
      if (!baud)
        return bad + " (1200..115200, a standard rate)";
      options.baud = *baud;
      return std::nullopt;
    }
    case Id::kTau: {
      const auto seconds = ParseSeconds(value);
      if (!seconds)
        return bad + " (seconds, above 0, at most 3600)";
      options.model.timeConstant = std::chrono::duration<double>(*seconds);
      return std::nullopt;
    }
    case Id::kSeed: {
      const auto seed = ParseUnsigned(value, std::numeric_limits<std::uint32_t>::max());
      if (!seed)
        return bad;
      options.model.seed = *seed;
      return std::nullopt;
    }
    case Id::kTcp:
    case Id::kRtuTcp: {
      // The port is limited to what 16 bits hold, which is what lets the cast below keep its
      // value.
      const auto port = ParseUnsigned(value, 0xFFFF);
      if (!port)
        return bad + " (a TCP port, 0..65535; 0 for a free one)";
      (entry.id == Id::kTcp ? options.modbusTcpPort : options.rtuTcpPort) =
          static_cast<std::uint16_t>(*port);
      return std::nullopt;
    }
    case Id::kLink:
      // An empty value gets this far through "--link=", where ParseOptions sees a value that is
      // present but empty.
      if (value.empty())
        return bad;
      options.linkPath = value;
      return std::nullopt;
    case Id::kControl:
      if (value.empty())
        return bad;
      options.controlPath = value;
      return std::nullopt;
    case Id::kLog:
      options.log = true;
      return std::nullopt;
    case Id::kValuesLog:
      if (value.empty())
        return bad;
      options.valuesLogPath = value;
      return std::nullopt;
    case Id::kSilent:
    case Id::kBadCrc:
    case Id::kNoEcho:
    case Id::kManual:
    case Id::kDelayMs:
    case Id::kNoiseMs:
    case Id::kErrorBits:
    case Id::kChunkBytes:
    case Id::kForeignStation:
    case Id::kExceptionWrite:
    case Id::kFlood:
    case Id::kGarbage:
    case Id::kMbapLength:
    case Id::kWrongTid:
    case Id::kCloseMidFrame:
    case Id::kSegmentBytes:
    case Id::kSegmentMs:
    case Id::kAbsentException: {
      // A fault option is the control command of the same name.
      const std::string line =
          std::string(entry.name) + " " +
          (entry.takes == Takes::kNothing ? std::string("on") : std::string(value));
      // "--delay-ms 50" becomes the command "delay-ms 50" and "--silent" becomes "silent on".
      // Parsing it here makes a bad value stop the program at startup, before any simulator
      // exists.
      const ParsedControl parsed = ParseControlCommand(line);
      if (!parsed.command)
        return bad;
      // Commands keep the order of the command line, and a repeated option is queued again rather
      // than replacing the earlier one.
      options.startCommands.push_back(*parsed.command);
      return std::nullopt;
    }
  }
  // Every Id returns from its case above; this serves a value outside the enumeration and gives
  // the function a return on all paths.
  return bad;
}

}  // namespace

// The caller tells success from failure by parsed.options: each error path returns with only the
// error text filled in.
ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  Options options;
  // Lives outside the loop because Apply must remember across arguments whether the default
  // station has already been cleared.
  bool stationGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Neither bare words nor single-dash forms such as "-h" are accepted.
    if (!arg.starts_with(kOptionPrefix)) {
      parsed.error = "unexpected argument '" + std::string(arg) + "'";
      return parsed;
    }
    arg.remove_prefix(kOptionPrefix.size());
    // An optional keeps "--link=", which has an empty value, apart from "--link", which takes the
    // next argument.
    std::optional<std::string_view> inlineValue;
    // Splits at the first equals sign only, so "--link=a=b" is the option link with the value
    // "a=b".
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const auto entry = std::find_if(std::begin(kOptionTable), std::end(kOptionTable),
                                    [arg](const OptionEntry& s) { return s.name == arg; });
    if (entry == std::end(kOptionTable)) {
      parsed.error = "unknown option '--" + std::string(arg) + "'";
      return parsed;
    }
    std::string_view value;
    if (entry->takes == Takes::kValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // Advancing i consumes the value, so the loop does not read it again as an option. The
        // next argument is taken whatever it looks like: in "--link --log" the path is "--log".
        value = args[++i];
      } else {
        parsed.error = "--" + std::string(arg) + " needs a value";
        return parsed;
      }
    } else if (inlineValue) {
      // "--log=yes" ends here instead of having its value silently ignored.
      parsed.error = "--" + std::string(arg) + " takes no value";
      return parsed;
    }
    // Apply may have changed options before it fails; that does not matter, because options is a
    // local that is left behind on an error.
    if (auto error = Apply(*entry, value, options, stationGiven)) {
      parsed.error = std::move(*error);
      return parsed;
    }
  }
  // Set only after the last argument has passed. --help does not cut the loop short, so a bad
  // option after it still gives an error instead of the help.
  parsed.options = std::move(options);
  return parsed;
}

// Defaults and ranges are spelled out in the text and not taken from the constants or the table,
// so a change to either has to be repeated here by hand.
std::string HelpText(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [options]\n";
  text +=
      "Simulates the temperature controller as a Modbus RTU slave on a new\n"
      "pseudo-terminal and, if asked, behind TCP sockets on 127.0.0.1: as a\n"
      "Modbus TCP server (libmodbus), and as a serial device server that\n"
      "passes RTU frames through a socket. The first line on stdout is the\n"
      "pty's slave path; then one line for each socket, the port text a\n"
      "panel opens (tcp://127.0.0.1:PORT, rtu+tcp://127.0.0.1:PORT); nothing\n"
      "else is written to stdout. SIGTERM, SIGINT or SIGHUP ends it and\n"
      "removes the link and the control FIFO.\n"
      "\n"
      "Options:\n"
      "  --station N[,N...] station address(es) answered, 1..247 (default 1);\n"
      "                     repeat the option or give a comma list for\n"
      "                     several controllers on one bus (they share one\n"
      "                     controller model: same registers, same faults)\n"
      "  --baud N           line speed in bit/s, a standard rate 1200..115200\n"
      "                     (default 9600): requests are heard only while the\n"
      "                     program on the slave side has set the pty to this\n"
      "                     speed; the pty starts at it\n"
      "  --tau-s X          PV time constant in seconds (default 8)\n"
      "  --seed N           seed of the PV noise and line noise (default 1)\n"
      "  --tcp PORT         also serve Modbus TCP on 127.0.0.1:PORT (0: a free\n"
      "                     port); the unit identifier is the station\n"
      "  --rtu-tcp PORT     also take RTU frames through a socket on\n"
      "                     127.0.0.1:PORT (0: a free port)\n"
      "  --link PATH        also make PATH a symlink to the slave path\n"
      "                     (a stale symlink is replaced; removed at exit)\n"
      "  --control PATH     read control commands from the FIFO PATH\n"
      "                     (created if missing; removed at exit)\n"
      "  --log              log frames and fault actions on stderr, one line\n"
      "                     each: <monotonic s> <kind> <text>, kind one of\n"
      "                     rx tx drop fault note control option info\n"
      "  --values-log PATH  write to PATH (truncated at start) one line for each\n"
      "                     answer to a read from register 0 (block 0), as it\n"
      "                     goes out: <monotonic s> <wall-clock s> station=N\n"
      "                     pv=PV sp=SP crc=ok|bad; PV and SP as signed register\n"
      "                     values, crc=bad when spoiled by bad-crc\n"
      "  --silent           never answer (same as control 'silent on')\n"
      "  --bad-crc          answer with the last CRC byte inverted\n"
      "  --no-echo          apply writes but do not echo them\n"
      "  --manual           set the MAN bit of the status register\n"
      "  --delay-ms N       wait N ms before each answer\n"
      "  --noise-ms N       every N ms send a burst of random bytes\n"
      "  --error-bits MASK  OR MASK (0..0x3F) into status register bits 0..5\n"
      "  --chunk-bytes N    send N filler bytes right after each answer\n"
      "  --foreign-station N\n"
      "                     answer as station N (1..247) instead of the asked one\n"
      "  --exception-write CODE\n"
      "                     refuse writes with Modbus exception CODE (1..255)\n"
      "  --flood            random bytes on the line as fast as the pty takes them\n"
      "  --garbage          answer with random bytes\n"
      "  --mbap-length N    Modbus TCP answers carry the MBAP length field N\n"
      "  --wrong-tid        Modbus TCP answers carry another transaction identifier\n"
      "  --close-mid-frame  close a TCP connection halfway through its next answer\n"
      "  --segment-bytes N  send each answer in pieces of N bytes\n"
      "  --segment-ms N     the time between those pieces (default 80)\n"
      "  --absent-exception CODE\n"
      "                     answer the stations it is not with exception CODE\n"
      "  --help             print this text\n"
      "Each fault option is the control command of the same name, applied\n"
      "before the first request.\n"
      "\n";
  text += ControlCommandHelp();
  return text;
}

}  // namespace sim
