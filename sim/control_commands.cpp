/*
 * Turns one line of text into a change of the running simulator, in two separate steps.
 * ParseControlCommand splits the line, finds its first word in a table, and lets the argument type
 * given there pick the word count and the number parser; it touches no simulator state.
 * ApplyControlCommand then writes the parsed value into the caller's FaultSettings or
 * ControllerModel and returns the text for the log. Range checks are made only in the first step,
 * so the second narrows values without checking them again. No state is kept between calls.
 */
#include "control_commands.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace sim {

namespace {

using Kind = ControlCommand::Kind;

// Decides both how many words a command must have and which parser and upper limit its value gets.
// Commands that share an entry share its limit, so changing the limit for one changes it for the
// others.
enum class Argument {
  kOnOff,
  kMilliseconds,
  kNoisePeriod,
  kMask,
  kBytes,
  kRegisterValue,
  // Off is the number 0 here; the word "off" is refused, unlike with kLengthOrOff, where 0 is a
  // usable length.
  kStationOrOff,
  kExceptionCode,
  kBaud,
  kLengthOrOff,
  kByteCount,
  kNone,
};

struct CommandEntry {
  std::string_view name;
  Kind kind;
  Argument argument;
};

// A new command needs a row here, a case in ApplyControlCommand and a paragraph in the help text.
// Names must be unique, because the lookup would silently take the last of two equal rows.
constexpr CommandEntry kCommands[] = {
    {"silent", Kind::kSilent, Argument::kOnOff},
    {"bad-crc", Kind::kBadCrc, Argument::kOnOff},
    {"no-echo", Kind::kNoEcho, Argument::kOnOff},
    {"locked", Kind::kLocked, Argument::kOnOff},
    {"manual", Kind::kManual, Argument::kOnOff},
    {"delay-ms", Kind::kDelayMs, Argument::kMilliseconds},
    {"noise-ms", Kind::kNoiseMs, Argument::kNoisePeriod},
    {"error-bits", Kind::kErrorBits, Argument::kMask},
    {"chunk-bytes", Kind::kChunkBytes, Argument::kBytes},
    {"set", Kind::kSet, Argument::kRegisterValue},
    {"foreign-station", Kind::kForeignStation, Argument::kStationOrOff},
    {"exception-write", Kind::kExceptionWrite, Argument::kExceptionCode},
    {"baud", Kind::kBaud, Argument::kBaud},
    {"flood", Kind::kFlood, Argument::kOnOff},
    {"garbage", Kind::kGarbage, Argument::kOnOff},
    {"mbap-length", Kind::kMbapLength, Argument::kLengthOrOff},
    {"wrong-tid", Kind::kWrongTid, Argument::kOnOff},
    {"close-mid-frame", Kind::kCloseMidFrame, Argument::kOnOff},
    {"burst", Kind::kBurst, Argument::kByteCount},
    {"drop", Kind::kDrop, Argument::kNone},
    {"segment-bytes", Kind::kSegmentBytes, Argument::kBytes},
    {"segment-ms", Kind::kSegmentMs, Argument::kMilliseconds},
    {"absent-exception", Kind::kAbsentException, Argument::kExceptionCode},
    {"echo-other", Kind::kEchoOther, Argument::kOnOff},
    {"wrong-protocol", Kind::kWrongProtocol, Argument::kOnOff},
};

// The rates a controller of this kind can be set to.
constexpr std::uint32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

constexpr char kCommentMark = '#';
// The carriage return counts as a blank so that a line ending in CR LF parses like one ending in
// LF.
constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kHexPrefix = "0x";
constexpr int kDecimal = 10;
constexpr int kHexadecimal = 16;
// The largest value that fits the 8-bit fields the exception codes are stored in.
constexpr std::uint32_t kMaxExceptionCode = 0xFF;

// Returns the words as views into the caller's buffer, without copying, so they are valid only as
// long as that buffer. Each word has at least one character: " set  1 5" gives "set", "1", "5",
// and a line of blanks gives an empty vector.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    const auto start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos)
      break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(kBlanks);
    // For the last word end is npos, and substr then takes everything that is left.
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos)
      break;
    line.remove_prefix(end);
  }
  return words;
}

// Matches exact lower-case text, so "ON" or "01" gives nothing.
std::optional<std::uint32_t> ParseOnOff(std::string_view text) {
  if (text == "on" || text == "1")
    return 1;
  if (text == "off" || text == "0")
    return 0;
  return std::nullopt;
}

// A register value: 0..65535, or -32768..-1 for its 16-bit pattern.
std::optional<std::uint16_t> ParseRegisterValue(std::string_view text) {
  if (!text.empty() && text.front() == '-') {
    // Held in a long because the magnitude of the lowest value, 32768, does not fit a signed
    // 16-bit integer.
    long magnitude = 0;
    const auto digits = text.substr(1);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, kDecimal);
    // from_chars stops quietly at the first character it can't use, so the end pointer must be
    // compared as well: "-12x" parses 12 and is refused here. The limit works out to 32768.
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
        magnitude > -static_cast<long>(std::numeric_limits<std::int16_t>::min())) {
      return std::nullopt;
    }
    // Converting through the signed type gives the two's complement pattern: "-1" becomes 65535
    // and "-32768" becomes 32768.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(-magnitude));
  }
  // Text without a minus sign may also be hexadecimal, which the negative branch doesn't accept.
  const auto value = ParseUnsigned(text, std::numeric_limits<std::uint16_t>::max());
  if (!value)
    return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

const char* OnOffText(std::uint32_t value) {
  return value != 0 ? "on" : "off";
}

}  // namespace

// Accepts the text only if all of it is one number. A sign or a blank makes it fail, since
// from_chars skips no blanks and takes no minus for an unsigned type.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max) {
  int base = kDecimal;
  // The text must be longer than the prefix, so a bare "0x" stays decimal, stops at the "x" and is
  // refused.
  if (text.size() > kHexPrefix.size() &&
      (text.substr(0, 2) == kHexPrefix || text.substr(0, 2) == "0X")) {
    text.remove_prefix(kHexPrefix.size());
    base = kHexadecimal;
  }
  // Wider than the result, so that a number just past 32 bits, such as 4294967296, still reaches
  // the comparison with max; one past 64 bits is caught by the error code.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Compares the number and not its spelling, so "0x2580" is accepted as 9600, while 9601 gives
// nothing.
std::optional<std::uint32_t> ParseBaud(std::string_view text) {
  const auto baud = ParseUnsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!baud ||
      std::find(std::begin(kBaudRates), std::end(kBaudRates), *baud) == std::end(kBaudRates))
    return std::nullopt;
  return baud;
}

ParsedControl ParseControlCommand(std::string_view line) {
  ParsedControl parsed;
  const auto words = SplitWords(line);
  // Taking the first character needs no length check because SplitWords returns no empty words.
  // Only the first word is tested for the mark: in "silent on # note" the rest counts as extra
  // words and the line is refused.
  if (words.empty() || words.front().front() == kCommentMark)
    return parsed;

  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : kCommands) {
    if (candidate.name == words.front())
      entry = &candidate;
  }
  if (entry == nullptr) {
    parsed.error = "unknown command '" + std::string(words.front()) + "'";
    return parsed;
  }
  // The counts include the command name itself: "set 1 500" is three words, "drop" is one, and the
  // others take two.
  const std::size_t wanted = entry->argument == Argument::kRegisterValue ? 3
                             : entry->argument == Argument::kNone        ? 1
                                                                         : 2;
  if (words.size() != wanted) {
    parsed.error = std::string(entry->name) + ": wrong number of arguments";
    return parsed;
  }

  ControlCommand command;
  command.kind = entry->kind;
  // Stays empty until a parser succeeds, which lets every argument type share the single refusal
  // after the switch.
  std::optional<std::uint32_t> value;
  switch (entry->argument) {
    case Argument::kOnOff:
      value = ParseOnOff(words[1]);
      break;
    case Argument::kMilliseconds:
      value = ParseUnsigned(words[1], static_cast<std::uint32_t>(kMaxAnswerDelay.count()));
      break;
    case Argument::kNoisePeriod:
      value = ParseUnsigned(words[1], static_cast<std::uint32_t>(kMaxNoisePeriod.count()));
      break;
    case Argument::kMask:
      value = ParseUnsigned(words[1], status::kErrorMask);
      break;
    case Argument::kBytes:
      value = ParseUnsigned(words[1], kMaxChunkBytes);
      break;
    case Argument::kStationOrOff:
      value = ParseUnsigned(words[1], kMaxStation);
      break;
    case Argument::kExceptionCode:
      value = ParseUnsigned(words[1], kMaxExceptionCode);
      break;
    case Argument::kBaud:
      value = ParseBaud(words[1]);
      break;
    case Argument::kLengthOrOff:
      // The value for "off" is one above the largest length accepted as a number, so the two can't
      // be confused; typing 65536 is refused.
      value = words[1] == "off" ? std::optional<std::uint32_t>(kNoMbapLength)
                                : ParseUnsigned(words[1], 0xFFFF);
      break;
    case Argument::kByteCount:
      value = ParseUnsigned(words[1], kMaxBurstBytes);
      break;
    case Argument::kNone:
      // The command has no argument, but an empty value would be reported as a bad argument.
      value = 0;
      break;
    case Argument::kRegisterValue: {
      const auto address = ParseUnsigned(words[1], kRegisterCount - 1);
      const auto registerValue = ParseRegisterValue(words[2]);
      // Both words must parse; if either fails, value stays empty and the line is refused as a
      // whole.
      if (address && registerValue) {
        command.address = static_cast<std::uint16_t>(*address);
        value = *registerValue;
      }
      break;
    }
  }
  if (!value) {
    parsed.error = std::string(entry->name) + ": bad argument";
    return parsed;
  }
  command.value = *value;
  // Set only after every check has passed, so a refused line has an error and no command.
  parsed.command = command;
  return parsed;
}

// The returned text is rebuilt from the parsed value, not copied from the line: "silent 1" is
// reported as "silent on" and "delay-ms 0x10" as "delay-ms 16".
std::string ApplyControlCommand(const ControlCommand& command, FaultSettings& faults,
                                ControllerModel& model) {
  const std::string number = std::to_string(command.value);
  switch (command.kind) {
    case Kind::kSilent:
      faults.silent = command.value != 0;
      return std::string("silent ") + OnOffText(command.value);
    case Kind::kBadCrc:
      faults.badCrc = command.value != 0;
      return std::string("bad-crc ") + OnOffText(command.value);
    case Kind::kNoEcho:
      faults.noEcho = command.value != 0;
      return std::string("no-echo ") + OnOffText(command.value);
    case Kind::kLocked:
      faults.locked = command.value != 0;
      return std::string("locked ") + OnOffText(command.value);
    case Kind::kManual:
      // Manual mode, the error bits and register writes go to the model, which recomputes its
      // status register at once; the other commands only change the fault settings.
      model.SetManual(command.value != 0);
      return std::string("manual ") + OnOffText(command.value);
    case Kind::kDelayMs:
      faults.answerDelay = std::chrono::milliseconds(command.value);
      return "delay-ms " + number;
    case Kind::kNoiseMs:
      faults.noisePeriod = std::chrono::milliseconds(command.value);
      return "noise-ms " + number;
    case Kind::kErrorBits:
      model.SetErrorBits(static_cast<std::uint16_t>(command.value));
      return "error-bits " + number;
    case Kind::kChunkBytes:
      faults.chunkBytes = command.value;
      return "chunk-bytes " + number;
    case Kind::kSet:
      // The result can be ignored because the parser has limited the address to 0..59. The model
      // may treat the value specially: writing register 0 moves the process value, and writes to 2
      // and 47 are acknowledged without effect.
      model.Write(command.address, static_cast<std::uint16_t>(command.value));
      // Negative values appear as their unsigned pattern: "set 1 -5" is reported as "set 1 65531".
      return "set " + std::to_string(command.address) + " " + number;
    case Kind::kForeignStation:
      faults.foreignStation = static_cast<std::uint8_t>(command.value);
      return "foreign-station " + number;
    case Kind::kExceptionWrite:
      faults.writeException = static_cast<std::uint8_t>(command.value);
      return "exception-write " + number;
    case Kind::kBaud:
      faults.baud = command.value;
      return "baud " + number;
    case Kind::kFlood:
      faults.flood = command.value != 0;
      return std::string("flood ") + OnOffText(command.value);
    case Kind::kGarbage:
      faults.garbage = command.value != 0;
      return std::string("garbage ") + OnOffText(command.value);
    case Kind::kMbapLength:
      // Must be tested before the cast below, which would cut 0x10000 down to 0 and send a length
      // of 0 instead of switching the fault off.
      if (command.value == kNoMbapLength) {
        faults.mbapLength.reset();
        return "mbap-length off";
      }
      faults.mbapLength = static_cast<std::uint16_t>(command.value);
      return "mbap-length " + number;
    case Kind::kWrongTid:
      faults.wrongTransaction = command.value != 0;
      return std::string("wrong-tid ") + OnOffText(command.value);
    case Kind::kCloseMidFrame:
      faults.closeMidFrame = command.value != 0;
      return std::string("close-mid-frame ") + OnOffText(command.value);
    case Kind::kBurst:
      // Added rather than assigned, so bursts pile up: 100 followed by 50 leaves 150 if nothing
      // has been taken off in between.
      faults.burstBytes += command.value;
      return "burst " + number;
    case Kind::kDrop:
      // A one-way request: no command sets this back to false.
      faults.dropConnections = true;
      return "drop";
    case Kind::kSegmentBytes:
      faults.segmentBytes = command.value;
      return "segment-bytes " + number;
    case Kind::kSegmentMs:
      faults.segmentGap = std::chrono::milliseconds(command.value);
      return "segment-ms " + number;
    case Kind::kAbsentException:
      faults.absentException = static_cast<std::uint8_t>(command.value);
      return "absent-exception " + number;
    case Kind::kEchoOther:
      faults.echoOther = command.value != 0;
      return std::string("echo-other ") + OnOffText(command.value);
    case Kind::kWrongProtocol:
      faults.wrongProtocol = command.value != 0;
      return std::string("wrong-protocol ") + OnOffText(command.value);
  }
  // Reached only for a kind that has no case above. Without a default label, compilers can warn
  // when a new Kind is left out of the switch.
  return {};
}

// Returns a view of one string literal, valid for the whole run. The ranges in the text are typed
// by hand and don't follow the constants used for parsing, so change them together.
std::string_view ControlCommandHelp() {
  return "Control commands, one per line, written into the --control FIFO:\n"
         "  silent on|off      neither apply nor answer any request\n"
         "  bad-crc on|off     send answers with the last CRC byte inverted\n"
         "  no-echo on|off     apply writes without echoing them\n"
         "  locked on|off      echo writes without applying them (parameters\n"
         "                     locked on the controller)\n"
         "  manual on|off      MAN bit (14) of the status register\n"
         "  delay-ms N         hold each answer N ms (0..60000)\n"
         "  noise-ms N         a burst of 1..8 random bytes every N ms\n"
         "                     (0 = off, max 60000)\n"
         "  error-bits MASK    error bits 0..5 of register 47 (0..0x3F, 0 = none)\n"
         "  chunk-bytes N      N filler bytes (0x00) after each answer (0..65536)\n"
         "  set REG VALUE      write a register as function 06 would\n"
         "                     (REG 0..59, VALUE 0..65535 or -32768..-1)\n"
         "  foreign-station N  answers carry station N instead of the asked one,\n"
         "                     with a CRC to match, as from another controller\n"
         "                     (1..247, 0 = off)\n"
         "  exception-write CODE\n"
         "                     answer writes (function 06) with Modbus exception\n"
         "                     CODE and do not apply them (1..255, 0 = off)\n"
         "  flood on|off       random bytes on the line as fast as the pty takes\n"
         "                     them; answers still go out whole between them\n"
         "  baud N             the simulator's own line speed (a standard rate,\n"
         "                     1200..115200): requests that arrive while the pty\n"
         "                     is set to another speed are neither applied nor\n"
         "                     answered\n"
         "  garbage on|off     every answer replaced by random bytes of its length\n"
         "  mbap-length N|off  Modbus TCP answers carry the MBAP length field N\n"
         "                     (0..65535) instead of their own\n"
         "  wrong-tid on|off   Modbus TCP answers carry a transaction identifier\n"
         "                     one above the request's\n"
         "  close-mid-frame on|off\n"
         "                     a TCP connection is closed halfway through its\n"
         "                     next answer\n"
         "  burst N            N random bytes (up to 64 MiB) now, on the pty if it\n"
         "                     is open and on every TCP connection\n"
         "  drop               close every TCP connection now (the listeners stay)\n"
         "  segment-bytes N    answers go out in pieces of N bytes (0 = whole),\n"
         "                     as a serial device server passes them on\n"
         "  segment-ms N       the time between those pieces (default 80 ms)\n"
         "  absent-exception CODE\n"
         "                     answer requests to the stations it is not with\n"
         "                     exception CODE, as a Modbus gateway answers for a\n"
         "                     device it cannot reach (0A, 0B; 0 = ignore them)\n"
         "  echo-other on|off  writes take the value one above the one asked, and\n"
         "                     their echo carries it\n"
         "  wrong-protocol on|off\n"
         "                     Modbus TCP answers carry protocol identifier 1\n"
         "Numbers are decimal or 0x-prefixed hexadecimal; '#' starts a comment\n"
         "line. A line is applied before any request that the master writes after\n"
         "the line is in the FIFO; with --log it is logged as 'control <command>'\n"
         "once applied, and a refused line is reported on stderr.\n";
}

}  // namespace sim
