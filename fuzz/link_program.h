// The little programs fuzz_link runs: what the window and the serial line do
// to the controller link, one operation after another. The fuzz target reads
// them; make_fuzz_seeds writes the seed programs with ProgramWriter.
//
// Byte 0 holds the options (bit 0: decimal separator ',' instead of '.').
// Then each operation is one code byte (taken modulo kLinkOpCount) and its
// arguments:
//   kDeliverAnswer   flags (bit 0: take the 3 header bytes from the input,
//                    else station/03/40; bit 1: an extra tail follows),
//                    [3 header bytes], 40 data bytes, [tail length, tail];
//                    sealed with the CRC and delivered as one chunk
//   kDeliverRaw      length (2 bytes, little endian, modulo 5001), that many
//                    bytes (zeros once the input runs out)
//   kTick            none: 500 ms pass, then the poll tick
//   kTickAfter       milliseconds (2 bytes), then the poll tick
//   kSwitch          bit 0: the communication check box
//   kStation         bit 0: a decimal number (2 bytes) as text, else a sized text
//   kCommit          entry, [selector], then the typed text: SET, type, ENTER;
//                    the SP entry (entry 0) has no menu and so no selector
//   kPress           entry (a sixth value presses a control with no entry)
//   kType            entry, sized text into its edit cell
//   kProgramCommand  index (0 to 4 are RUN to END; 5 to 7 are no command)
//   kMenuRefresh     none
//   kSelect          menu, selector: the selector changes
//   kPort            bit 0: the port accepts frames; with bit 0 clear the
//                    port is closed and the link told so (ResetLine), unless
//                    bit 1 is set (a port that vanished unnoticed)
//   kWait            milliseconds (2 bytes, modulo kWaitModulus) pass with
//                    no tick: a chunk after it comes between ticks. Kept
//                    below 4 s (past the late window) so that the fuzzer
//                    lands near the 20 ms edges of the line's times often
//                    enough
//   kChunkOpen       bit 0: the serial component is collecting a chunk,
//                    begun the milliseconds (2 bytes) before now that follow;
//                    else it collects none
// A selector is one byte: below 0x80 it names item (byte modulo the items);
// from 0x80 a sized text follows. A typed text is one byte: 0 keeps the
// value the SET press put in the edit cell, 1 refreshes the menus first and
// then keeps it, anything else is followed by a sized text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panel::fuzz {

enum class LinkOp : std::uint8_t {
  kDeliverAnswer,
  kDeliverRaw,
  kTick,
  kTickAfter,
  kSwitch,
  kStation,
  kCommit,
  kPress,
  kType,
  kProgramCommand,
  kMenuRefresh,
  kSelect,
  kPort,
  kWait,
  kChunkOpen,
};
inline constexpr std::uint8_t kLinkOpCount = static_cast<std::uint8_t>(LinkOp::kChunkOpen) + 1;

inline constexpr std::uint8_t kOptionCommaSeparator = 0x01;
inline constexpr std::uint8_t kAnswerOwnHeader = 0x01;
inline constexpr std::uint8_t kAnswerTail = 0x02;
inline constexpr std::size_t kMaxChunkLength = 5000;
inline constexpr std::uint16_t kWaitModulus = 4000;
inline constexpr std::size_t kMaxTextLength = 32;
inline constexpr std::uint8_t kSelectorText = 0x80;
inline constexpr std::uint8_t kTypedKeepsShown = 0;
inline constexpr std::uint8_t kTypedKeepsRefreshed = 1;
inline constexpr std::uint8_t kTypedText = 2;
inline constexpr std::uint8_t kSetValueEntry = 0;
inline constexpr std::uint8_t kPortOpen = 0x01;
inline constexpr std::uint8_t kPortCloseUnnoticed = 0x02;
inline constexpr std::uint8_t kChunkIsOpen = 0x01;

// Builds a program byte by byte.
class ProgramWriter {
 public:
  explicit ProgramWriter(std::uint8_t options = 0) { bytes.push_back(options); }

  ProgramWriter& Op(LinkOp op) {
    bytes.push_back(static_cast<std::uint8_t>(op));
    return *this;
  }
  ProgramWriter& Byte(std::uint8_t byte) {
    bytes.push_back(byte);
    return *this;
  }
  ProgramWriter& Word(std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    return *this;
  }
  ProgramWriter& Raw(const std::vector<std::uint8_t>& raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
  }
  ProgramWriter& SizedText(std::string_view text) {
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }

  // Twenty registers as a block answer with the real header.
  ProgramWriter& Answer(const std::vector<std::uint16_t>& registers) {
    Op(LinkOp::kDeliverAnswer).Byte(0);
    return Registers(registers);
  }
  // Twenty registers behind this header: station, function, byte count.
  ProgramWriter& AnswerWithHeader(std::uint8_t station, std::uint8_t function,
                                  std::uint8_t byteCount,
                                  const std::vector<std::uint16_t>& registers) {
    Op(LinkOp::kDeliverAnswer).Byte(kAnswerOwnHeader).Byte(station).Byte(function).Byte(byteCount);
    return Registers(registers);
  }
  ProgramWriter& Registers(const std::vector<std::uint16_t>& registers) {
    for (std::size_t i = 0; i < 20; ++i) {
      const std::uint16_t value = i < registers.size() ? registers[i] : 0;
      Byte(static_cast<std::uint8_t>(value >> 8)).Byte(static_cast<std::uint8_t>(value & 0xFFU));
    }
    return *this;
  }
  ProgramWriter& Chunk(const std::vector<std::uint8_t>& chunk) {
    return Op(LinkOp::kDeliverRaw).Word(static_cast<std::uint16_t>(chunk.size())).Raw(chunk);
  }
  ProgramWriter& Tick() { return Op(LinkOp::kTick); }
  ProgramWriter& TickAfter(std::uint16_t milliseconds) {
    return Op(LinkOp::kTickAfter).Word(milliseconds);
  }
  ProgramWriter& Wait(std::uint16_t milliseconds) { return Op(LinkOp::kWait).Word(milliseconds); }
  ProgramWriter& Port(std::uint8_t flags) { return Op(LinkOp::kPort).Byte(flags); }
  // A chunk begun `milliseconds` ago is still being collected.
  ProgramWriter& ChunkOpen(std::uint16_t milliseconds) {
    return Op(LinkOp::kChunkOpen).Byte(kChunkIsOpen).Word(milliseconds);
  }
  ProgramWriter& ChunkClosed() { return Op(LinkOp::kChunkOpen).Byte(0); }
  ProgramWriter& ProgramCommand(std::uint8_t index) {
    return Op(LinkOp::kProgramCommand).Byte(index);
  }
  ProgramWriter& Switch(bool on) { return Op(LinkOp::kSwitch).Byte(on ? 1 : 0); }
  ProgramWriter& StationNumber(std::uint16_t number) {
    return Op(LinkOp::kStation).Byte(1).Word(number);
  }
  ProgramWriter& StationText(std::string_view text) {
    return Op(LinkOp::kStation).Byte(0).SizedText(text);
  }
  // Commits `typed` through entry `entry` with the menu's item `item`.
  ProgramWriter& Commit(std::uint8_t entry, std::uint8_t item, std::string_view typed) {
    return CommitThrough(entry, item).Byte(kTypedText).SizedText(typed);
  }
  ProgramWriter& CommitShown(std::uint8_t entry, std::uint8_t item) {
    return CommitThrough(entry, item).Byte(kTypedKeepsRefreshed);
  }
  // Commits `typed` as the SP.
  ProgramWriter& CommitSetValue(std::string_view typed) {
    return CommitThrough(kSetValueEntry, 0).Byte(kTypedText).SizedText(typed);
  }

  std::vector<std::uint8_t> bytes;

 private:
  ProgramWriter& CommitThrough(std::uint8_t entry, std::uint8_t item) {
    Op(LinkOp::kCommit).Byte(entry);
    return entry == kSetValueEntry ? *this : Byte(item);
  }
};

}  // namespace panel::fuzz
