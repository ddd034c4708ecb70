// The controller link as a whole, driven by a little program (see
// link_program.h): chunks from the serial line, poll ticks, the
// communication switch, the station box, SET/ENTER entries, program commands,
// menu selections and refreshes, time passing between ticks, the serial
// component collecting a chunk, the port going away and coming back.
//
// Beside the link runs a model of what it must do: one request on the line
// at a time, the response time and the hold after a read that got no
// answer, the write queue, which chunk ends which request, which frames go
// out, what the link reports, the link lamp, what the register image holds,
// which text each cell shows and which value each entry writes. The model
// keeps its own clock, moved by the documented pauses, its own register
// table, and computes the answer checks, station texts, texts, scales,
// clamps and typed values by its own small code (fuzz_check.h,
// leading_text.h), so a fault in the shared code shows as a mismatch. After
// every operation the two are compared, and every frame on the wire is
// checked byte by byte against a CRC computed bit by bit.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "leading_text.h"
#include "link/controller_link.h"
#include "link/link_events.h"
#include "link/register_map.h"
#include "link_program.h"
#include "support/documented_figures.h"
#include "text_forms/leading_integer.h"
#include "view/panel_model.h"
#include "support/fakes.h"
#include "values/menu_panels.h"
#include "values/panel_presenter.h"
#include "values/parameter_entries.h"
#include "values/parameter_tables.h"
#include "text_forms/text_forms.h"

namespace panel::fuzz {
namespace {

using link::AnswerFault;
using link::LinkEvent;
using link::LinkEventKind;
using link::NotSentReason;
using values::Entry;
using values::Menu;
using values::MenuItem;
using values::Presentation;
using text_forms::ScaleKind;
using view::Control;
using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;
namespace figures = testing::figures;

constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kWriteFunction = 0x06;
constexpr std::size_t kFrameLength = 8;
constexpr std::size_t kAnswerLength = 45;
constexpr std::size_t kAnswerHeaderLength = 3;
constexpr std::size_t kAnswerRegisters = 20;
constexpr std::uint8_t kAnswerByteCount = 2 * kAnswerRegisters;
// An exception reply: station, function with the top bit set, code, CRC.
constexpr std::size_t kExceptionLength = 5;
constexpr std::uint8_t kExceptionFlag = 0x80;
// The link looks at no more of a chunk than this.
constexpr std::size_t kReceiveBufferLength = 256;
constexpr std::size_t kMaxStationTextLength = 16;
constexpr std::size_t kMaxTailLength = 255;
constexpr std::size_t kChunkModulus = kMaxChunkLength + 1;
// The first register of each poll block, and the registers asked for.
constexpr std::array<std::uint8_t, 3> kBlockStarts{0x00, 0x14, 0x28};
constexpr std::uint8_t kBlockRegisterCount = 0x14;
constexpr std::uint8_t kProgramRegister = 0x30;
constexpr std::array<std::uint16_t, 5> kProgramValues{1, 2, 4, 8, 16};
constexpr std::uint8_t kProgramIndexModulus = 8;
constexpr std::size_t kPressModulus = values::kEntryCount + 1;
constexpr std::size_t kStatusRegister = 47;
constexpr std::size_t kMaxShownLength = 7;
constexpr std::uint8_t kPvRegister = 0;
constexpr std::uint8_t kSpRegister = 1;
constexpr std::uint8_t kDpRegister = 26;
constexpr std::size_t kDpBlock = 1;

// The registers 0 to 47 as the panel documents them: whether only the low
// byte is kept (read unsigned), the scale they are shown in, and how an
// entry treats them. Written out apart from the link's own register map.
enum class Entered : std::uint8_t {
  kNo,        // no cell, or not written (PV, status)
  kShown,     // shown in a cell and written by its entry (SP, the menu cells)
  kReadOnly,  // shown in a cell, never written (OUTL)
  kList,      // shown by name in a list, not written here
  kUnshown,   // written, shown nowhere: typed values keep the DP conversion
};
struct ModelRegister {
  bool lowByte;
  ScaleKind scale;
  Entered entered;
};
constexpr std::size_t kModelRegisterCount = 48;
constexpr std::array<ModelRegister, kModelRegisterCount> kModelRegisters = [] {
  constexpr ModelRegister kU{false, ScaleKind::kUnscaled, Entered::kShown};
  constexpr ModelRegister kD{false, ScaleKind::kDpScaled, Entered::kShown};
  constexpr ModelRegister kT{false, ScaleKind::kTenths, Entered::kShown};
  constexpr ModelRegister kH{false, ScaleKind::kHundredths, Entered::kShown};
  constexpr ModelRegister kByteList{true, ScaleKind::kUnscaled, Entered::kList};
  constexpr ModelRegister kByteCell{true, ScaleKind::kUnscaled, Entered::kShown};
  return std::array<ModelRegister, kModelRegisterCount>{{
      {false, ScaleKind::kDpScaled, Entered::kNo},      // 0 PV
      kD,                                               // 1 SP
      {false, ScaleKind::kTenths, Entered::kReadOnly},  // 2 OUTL
      {false, ScaleKind::kUnscaled, Entered::kList},    // 3 AT
      kD,
      kT,
      kD,
      kD,  // 4 AL1, 5 CURR, 6 AL2, 7 AL3
      kU,
      kU,
      kU,
      kD,
      kU,
      kD,  // 8 P1, I1, D1, 11 ATVL, 12 CYT1, 13 HYS1
      kU,
      kU,
      kU,
      kU,
      kD,  // 14 P2, I2, D2, 17 CYT2, 18 HYS2
      kU,
      kU,
      kU,
      kU,
      kD,
      kU,  // 19 P3, I3, D3, 22 CYT3, 23 HYS3, 24 PID
      kByteList,
      kByteCell,
      kByteCell,
      kByteList,
      kByteList,                                         // 25 INP1, DP, CT, CT.TY, UNIT
      {false, ScaleKind::kUnscaled, Entered::kUnshown},  // 30 L.LIN
      {false, ScaleKind::kUnscaled, Entered::kUnshown},  // 31 H.LIN
      {false, ScaleKind::kUnscaled, Entered::kList},     // 32 OUT
      kU,                                                // 33 FILT
      kT,
      kT,
      kT,  // 34 SOFT, L.OUT, H.OUT
      kU,
      kH,
      kU,
      kH,
      kU,
      kH,  // 37 ALD1, ALT1, ALD2, ALT2, ALD3, ALT3
      kU,
      kD,
      kT,
      kT,                                       // 43 RU.CY, 44 PVOF, 45 L.PVR, 46 H.PVR
      {false, ScaleKind::kNone, Entered::kNo},  // 47 status
  }};
}();

// Bits 0 to 4 of the status register name an error, the highest winning;
// bit 5 outranks them all.
constexpr std::array<std::string_view, 5> kErrorTexts{"INIE", "CJCE", "UUUL", "nnnl", "AdcF"};
constexpr unsigned kRamFaultBit = 5;
constexpr std::string_view kRamFaultText = "RAMF";
struct Lamp {
  unsigned bit;
  Control lit;
  Control dark;
};
constexpr std::array<Lamp, 6> kStatusLamps{{
    {10, Control::Image13, Control::Image4},
    {11, Control::Image15, Control::Image5},
    {12, Control::Image27, Control::Image6},
    {13, Control::Image29, Control::Image8},
    {14, Control::Image30, Control::Image10},
    {15, Control::Image31, Control::Image11},
}};

Frame SealedFrame(std::uint8_t station, std::uint8_t function, std::uint8_t address,
                  std::uint16_t word) {
  Frame frame{station,
              function,
              0x00,
              address,
              static_cast<std::uint8_t>(word >> 8),
              static_cast<std::uint8_t>(word & 0xFFU)};
  const std::uint16_t crc = BitwiseCrc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// Whether the chunk begins with a whole exception reply to `function`.
bool IsExceptionReply(const Frame& chunk, std::uint8_t function) {
  return chunk.size() >= kExceptionLength && chunk[1] == (function | kExceptionFlag) &&
         CrcSealed(chunk.data(), kExceptionLength);
}

// What the link reports, cut down to what each kind of report is about.
struct Report {
  LinkEventKind kind = LinkEventKind::kReadRequest;
  std::uint8_t station = 0;  // requests
  std::uint8_t block = 0;    // reads
  std::uint8_t reg = 0;      // writes
  std::uint16_t value = 0;
  bool clamped = false;
  bool took = false;  // requests: the port took the frame
  bool write = false;
  NotSentReason reason = NotSentReason::kNone;
  AnswerFault fault = AnswerFault::kNone;
  std::uint8_t exceptionCode = 0;
  std::int64_t lateMs = 0;
  std::size_t length = 0;  // chunks: the bytes reported
  std::uint16_t echoedValue = 0;  // an echo of another value

  bool operator==(const Report&) const = default;
};

Report Noted(const LinkEvent& event) {
  Report report{.kind = event.kind};
  const auto aboutWrite = [&] {
    report.reg = event.reg;
    report.value = event.value;
    report.clamped = event.clamped;
  };
  switch (event.kind) {
    case LinkEventKind::kReadRequest:
      report.station = event.station;
      report.block = event.block;
      report.took = event.portTookFrame;
      break;
    case LinkEventKind::kWriteRequest:
      report.station = event.station;
      report.took = event.portTookFrame;
      aboutWrite();
      break;
    case LinkEventKind::kAnswer:
      report.block = event.block;
      report.length = event.bytes.size();
      break;
    case LinkEventKind::kCheckFailed:
      report.block = event.block;
      report.fault = event.check.fault;
      report.exceptionCode = event.check.exceptionCode;
      report.length = event.bytes.size();
      break;
    case LinkEventKind::kWriteRefused:
      report.exceptionCode = event.check.exceptionCode;
      [[fallthrough]];
    case LinkEventKind::kEchoDiffers:
      report.echoedValue = event.check.echoedValue;
      [[fallthrough]];
    case LinkEventKind::kEcho:
    case LinkEventKind::kNotTheEcho:
      report.length = event.bytes.size();
      aboutWrite();
      break;
    case LinkEventKind::kEchoGivenUp:
      aboutWrite();
      break;
    case LinkEventKind::kTickWithoutAnswer:
    case LinkEventKind::kLostInNoise:
    case LinkEventKind::kReadTimedOut:
      report.block = event.block;
      break;
    case LinkEventKind::kLateAnswer:
      report.block = event.block;
      report.lateMs = event.late.count();
      report.length = event.bytes.size();
      break;
    case LinkEventKind::kUnsolicited:
      report.length = event.bytes.size();
      break;
    case LinkEventKind::kNotSent:
      report.write = event.write;
      report.reason = event.reason;
      if (event.write) {
        aboutWrite();
      }
      break;
    case LinkEventKind::kHandOffDropped:
      break;  // the serial component's report, never the link's
  }
  return report;
}

const char* KindName(LinkEventKind kind) {
  switch (kind) {
    case LinkEventKind::kReadRequest:
      return "read request";
    case LinkEventKind::kWriteRequest:
      return "write request";
    case LinkEventKind::kAnswer:
      return "answer";
    case LinkEventKind::kCheckFailed:
      return "check failed";
    case LinkEventKind::kEcho:
      return "echo";
    case LinkEventKind::kWriteRefused:
      return "write refused";
    case LinkEventKind::kNotTheEcho:
      return "not the echo";
    case LinkEventKind::kEchoDiffers:
      return "echo differs";
    case LinkEventKind::kTickWithoutAnswer:
      return "tick without answer";
    case LinkEventKind::kLostInNoise:
      return "lost in noise";
    case LinkEventKind::kReadTimedOut:
      return "read timed out";
    case LinkEventKind::kEchoGivenUp:
      return "echo given up";
    case LinkEventKind::kLateAnswer:
      return "late answer";
    case LinkEventKind::kUnsolicited:
      return "unsolicited";
    case LinkEventKind::kNotSent:
      return "not sent";
    case LinkEventKind::kHandOffDropped:
      return "hand-off dropped";
  }
  return "?";
}

void Print(const char* title, const std::vector<Report>& reports) {
  std::fprintf(stderr, "%s:\n", title);
  for (const Report& r : reports) {
    std::fprintf(stderr,
                 "  %s: station %d block %d reg %d value %d clamped %d took %d write %d "
                 "reason %d fault %d code %d late %lld length %zu\n",
                 KindName(r.kind), r.station, r.block, r.reg, r.value, r.clamped, r.took, r.write,
                 static_cast<int>(r.reason), static_cast<int>(r.fault), r.exceptionCode,
                 static_cast<long long>(r.lateMs), r.length);
  }
}

// A request on the line, as the model sent it.
struct Request {
  bool write = false;
  Frame frame;
  Clock::time_point sentAt{};
  std::uint8_t block = 0;  // reads: the block asked for
  bool clamped = false;    // writes

  std::uint8_t Reg() const { return frame[3]; }
  std::uint16_t Value() const { return static_cast<std::uint16_t>(frame[4] << 8 | frame[5]); }
};

struct QueuedWrite {
  std::uint8_t reg;
  std::uint16_t value;
  bool clamped;
};

// What the link must be doing, kept apart from the link.
struct Model {
  Clock::time_point now{};
  std::uint8_t blockIndex = 0;
  bool blockDecoded = false;
  std::optional<Request> outstanding;
  // The last read given up for want of an answer, while its answer may
  // still come late.
  std::optional<Request> unanswered;
  std::deque<QueuedWrite> queue;
  std::uint8_t pendingRegister = 0;
  std::uint16_t pendingValue = 0;
  std::optional<std::uint8_t> station = 1;
  std::uint8_t answerStation = 1;  // the header kDeliverAnswer puts on its answers
  bool lampLit = false;
  bool darkShown = false;
  std::optional<std::size_t> decodedBlock;  // the block the step's chunk was decoded as
  int refused = 0;
  std::array<std::uint16_t, kModelRegisterCount> registers{};
  // DP-scaled values are shown as they stood at the last block 1, when the
  // DP they follow arrives; the others as they stand.
  std::array<std::uint16_t, kModelRegisterCount> atLastDp{};
  std::vector<Frame> frames;    // expected since the last check
  std::vector<Report> reports;  // expected since the last check

  bool WritePending() const { return outstanding.has_value() && outstanding->write; }
  bool ReadOutstanding() const { return outstanding.has_value() && !outstanding->write; }
  // No request goes out while a read given up may still be answered.
  bool Holding() const {
    return unanswered.has_value() &&
           now - unanswered->sentAt < figures::kLateAnswerWindow - figures::kTickSlack;
  }
  std::uint8_t Dp() const { return static_cast<std::uint8_t>(registers[kDpRegister] & 0xFFU); }
  // The register as the number it is: the unsigned low byte, or signed 16 bits.
  std::int64_t Value(std::size_t reg) const {
    const ModelRegister& info = kModelRegisters[reg];
    const std::uint16_t word = info.scale == ScaleKind::kDpScaled ? atLastDp[reg] : registers[reg];
    return info.lowByte ? word : static_cast<std::int16_t>(word);
  }
  std::string Text(std::size_t reg, char separator) const {
    return ShownText(Value(reg), kModelRegisters[reg].scale, Dp(), separator);
  }
};

// The fault the model finds in a chunk taken as the answer to a read of
// `station` (only the bytes the link looks at), and the exception code of
// an exception reply.
struct ReadVerdict {
  AnswerFault fault = AnswerFault::kNone;
  std::uint8_t exceptionCode = 0;
};
ReadVerdict JudgeReadAnswer(const Frame& seen, std::uint8_t station) {
  if (IsExceptionReply(seen, kReadFunction)) {
    return {seen[0] == station ? AnswerFault::kException : AnswerFault::kOtherStation, seen[2]};
  }
  if (seen.size() < kAnswerLength) {
    return {AnswerFault::kTooShort};
  }
  if (!CrcSealed(seen.data(), kAnswerLength)) {
    return {AnswerFault::kBadCrc};
  }
  if (seen[0] != station) {
    return {AnswerFault::kOtherStation};
  }
  if (seen[1] != kReadFunction) {
    return {AnswerFault::kWrongFunction};
  }
  if (seen[2] != kAnswerByteCount) {
    return {AnswerFault::kWrongByteCount};
  }
  return {};
}

class LinkRun {
 public:
  LinkRun() {
    Type(Control::ComboBox1, "1");
    for (const Entry& entry : values::kEntries) {
      panel.texts[entry.button] = values::kSetCaption;
      Type(entry.display, "0");
      Type(entry.edit, "0");
    }
    Type(Control::ComboBox2, "AT");
    Type(Control::ComboBox3, "P1");
    Type(Control::ComboBox7, "INP1");
    Type(Control::ComboBox8, "SOFT");
    controller.AddObserver([this](const LinkEvent& event) { reports.push_back(Noted(event)); });
  }

  void Run(ByteReader& in) {
    while (!in.Empty()) {
      const auto imageBefore = controller.Image().registers;
      model.decodedBlock.reset();
      Step(in);
      presenter.Sync();
      CheckImageChange(imageBefore);
      CheckAgainstModel();
    }
  }

 private:
  void Step(ByteReader& in) {
    switch (static_cast<LinkOp>(in.Byte() % kLinkOpCount)) {
      case LinkOp::kDeliverAnswer:
        DeliverAnswer(in);
        break;
      case LinkOp::kDeliverRaw: {
        const std::size_t length = in.Word() % kChunkModulus;
        std::string bytes = in.Text(length);
        bytes.resize(length, '\0');
        Deliver(Frame(bytes.begin(), bytes.end()));
        break;
      }
      case LinkOp::kTick:
        TickAfter(figures::kPollTick);
        break;
      case LinkOp::kTickAfter:
        TickAfter(std::chrono::milliseconds(in.Word()));
        break;
      case LinkOp::kSwitch:
        controller.SetCommunicationOn((in.Byte() & 1U) != 0);
        break;
      case LinkOp::kStation:
        ChangeStation(in);
        break;
      case LinkOp::kCommit:
        CommitEntry(in);
        break;
      case LinkOp::kPress: {
        const std::size_t index = in.Byte() % kPressModulus;
        if (index < values::kEntryCount) {
          Press(values::kEntries[index]);
        } else {
          PressNoEntry();
        }
        break;
      }
      case LinkOp::kType:
        Type(values::kEntries[in.Byte() % values::kEntryCount].edit,
             in.SizedText(kMaxTextLength));
        break;
      case LinkOp::kProgramCommand:
        ProgramCommand(in.Byte() % kProgramIndexModulus);
        break;
      case LinkOp::kMenuRefresh:
        RefreshMenus();
        break;
      case LinkOp::kSelect: {
        const Menu& menu = values::kMenus[in.Byte() % values::kMenuCount];
        ChooseSelector(menu, in);
        SelectionChange(menu);
        break;
      }
      case LinkOp::kPort:
        SetPort(in.Byte());
        break;
      case LinkOp::kWait: {
        const std::chrono::milliseconds elapsed(in.Word() % kWaitModulus);
        timing.now += elapsed;
        model.now += elapsed;
        break;
      }
      case LinkOp::kChunkOpen: {
        const bool open = (in.Byte() & kChunkIsOpen) != 0;
        const std::chrono::milliseconds ago(in.Word());
        if (open) {
          serial.chunkOpenSince = model.now - ago;
        } else {
          serial.chunkOpenSince.reset();
        }
        break;
      }
    }
  }

  bool Checked() const { return controller.CommunicationOn(); }

  void LampOff() {
    model.lampLit = false;
    model.darkShown = true;
  }

  void Expect(const Report& report) { model.reports.push_back(report); }

  void ExpectNotSent(NotSentReason reason, const QueuedWrite& write) {
    Expect({.kind = LinkEventKind::kNotSent,
            .reg = write.reg,
            .value = write.value,
            .clamped = write.clamped,
            .write = true,
            .reason = reason});
  }

  void DropQueue(NotSentReason reason) {
    for (const QueuedWrite& write : model.queue) {
      ExpectNotSent(reason, write);
    }
    model.queue.clear();
  }

  // Gives up the request outstanding once its response time has passed (a
  // tick may come a little early), and ends the hold after a read given up
  // once its late window has.
  void ExpireOverdue(Clock::time_point at) {
    if (model.unanswered &&
        at - model.unanswered->sentAt >= figures::kLateAnswerWindow - figures::kTickSlack) {
      model.unanswered.reset();
    }
    if (!model.outstanding ||
        at - model.outstanding->sentAt < figures::kResponseTimeout - figures::kTickSlack) {
      return;
    }
    const Request expired = *model.outstanding;
    model.outstanding.reset();
    if (expired.write) {
      Expect({.kind = LinkEventKind::kEchoGivenUp,
              .reg = expired.Reg(),
              .value = expired.Value(),
              .clamped = expired.clamped});
    } else {
      model.unanswered = expired;
      Expect({.kind = LinkEventKind::kReadTimedOut, .block = expired.block});
    }
  }

  // Hands a frame to the fake port, as the link must; returns whether the
  // port took it.
  bool ExpectFrame(const Frame& frame) {
    if (!serial.open) {
      ++model.refused;
      return false;
    }
    model.frames.push_back(frame);
    return true;
  }

  void SendRead() {
    const std::uint8_t block = model.blockIndex;
    if (!model.station) {
      Expect({.kind = LinkEventKind::kNotSent, .reason = NotSentReason::kStationInvalid});
      LampOff();
      return;
    }
    const Frame frame =
        SealedFrame(*model.station, kReadFunction, kBlockStarts[block], kBlockRegisterCount);
    const bool took = ExpectFrame(frame);
    Expect({.kind = LinkEventKind::kReadRequest,
            .station = *model.station,
            .block = block,
            .took = took});
    if (took) {
      model.outstanding = Request{.frame = frame, .sentAt = model.now, .block = block};
    } else {
      LampOff();
    }
    model.now += figures::kReadRequestPause;
  }

  // Writes go out in order while the line is free.
  void SendQueuedWrites() {
    while (!model.outstanding && !model.Holding() && !model.queue.empty()) {
      if (!Checked()) {
        DropQueue(NotSentReason::kCommunicationOff);
        return;
      }
      const QueuedWrite next = model.queue.front();
      model.queue.pop_front();
      model.pendingRegister = next.reg;
      model.pendingValue = next.value;
      if (!model.station) {
        ExpectNotSent(NotSentReason::kStationInvalid, next);
        continue;
      }
      const Frame frame = SealedFrame(*model.station, kWriteFunction, next.reg, next.value);
      const bool took = ExpectFrame(frame);
      Expect({.kind = LinkEventKind::kWriteRequest,
              .station = *model.station,
              .reg = next.reg,
              .value = next.value,
              .clamped = next.clamped,
              .took = took});
      if (took) {
        model.outstanding =
            Request{.write = true, .frame = frame, .sentAt = model.now, .clamped = next.clamped};
      }
      model.now += figures::kWriteRequestPause;
      if (!took) {
        DropQueue(NotSentReason::kPortClosed);  // the writes behind it cannot go either
      }
    }
  }

  // A value committed or a program command: kept as the pending write, and
  // queued for the line when communication is on and the station valid.
  void ExpectWrite(std::uint8_t reg, std::uint16_t value, bool clamped) {
    model.pendingRegister = reg;
    model.pendingValue = value;
    const QueuedWrite write{reg, value, clamped};
    if (!Checked()) {
      ExpectNotSent(NotSentReason::kCommunicationOff, write);
    } else if (!model.station) {
      ExpectNotSent(NotSentReason::kStationInvalid, write);
    } else if (model.queue.size() >= figures::kWriteQueueLimit) {
      ExpectNotSent(NotSentReason::kQueueFull, write);
    } else {
      model.queue.push_back(write);
      SendQueuedWrites();
    }
  }

  void DeliverAnswer(ByteReader& in) {
    const std::uint8_t flags = in.Byte();
    Frame chunk;
    if ((flags & kAnswerOwnHeader) != 0) {
      for (std::size_t i = 0; i < kAnswerHeaderLength; ++i) {
        chunk.push_back(in.Byte());
      }
    } else {
      chunk = {model.answerStation, kReadFunction, kAnswerByteCount};
    }
    for (std::size_t i = 0; i < 2 * kAnswerRegisters; ++i) {
      chunk.push_back(in.Byte());
    }
    const std::uint16_t crc = BitwiseCrc16(chunk.data(), chunk.size());
    chunk.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    chunk.push_back(static_cast<std::uint8_t>(crc >> 8));
    if ((flags & kAnswerTail) != 0) {
      const std::string tail = in.SizedText(kMaxTailLength);
      chunk.insert(chunk.end(), tail.begin(), tail.end());
    }
    Deliver(chunk);
  }

  void Deliver(const Frame& chunk) {
    const Clock::time_point arrivedAt = model.now;
    model.now += figures::kReceivePause;
    ExpireOverdue(arrivedAt);
    const std::string headerBefore = panel.Text(Control::Memo13);
    controller.ReceiveChunk(chunk);
    if (model.WritePending()) {
      TakeAsEcho(chunk);
      Require(panel.Text(Control::Memo13) == headerBefore, "a write's answer is not shown");
      return;
    }
    const auto byteAt = [&chunk](std::size_t i) -> unsigned {
      return i < chunk.size() ? chunk[i] : 0;
    };
    Require(panel.Text(Control::Memo13) == std::to_string(byteAt(0) << 8 | byteAt(1)),
            "the first two bytes are shown as one number");
    const Frame seen(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                        chunk.size(), kReceiveBufferLength)));
    if (model.outstanding) {
      TakeAsReadAnswer(seen);
    } else if (model.unanswered &&
               arrivedAt - model.unanswered->sentAt < figures::kLateAnswerWindow) {
      Expect({.kind = LinkEventKind::kLateAnswer,
              .block = model.unanswered->block,
              .lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            arrivedAt - model.unanswered->sentAt)
                            .count(),
              .length = seen.size()});
    } else {
      Expect({.kind = LinkEventKind::kUnsolicited, .length = seen.size()});
    }
  }

  // Only the echo byte for byte, or an exception reply from the station
  // written to, ends a write; anything else leaves it waiting.
  void TakeAsEcho(const Frame& chunk) {
    const Request& write = *model.outstanding;
    Report report{.reg = write.Reg(),
                  .value = write.Value(),
                  .clamped = write.clamped,
                  .length = chunk.size()};
    const bool exception = IsExceptionReply(chunk, kWriteFunction);
    if (exception && chunk[0] == write.frame[0]) {
      report.kind = LinkEventKind::kWriteRefused;
      report.exceptionCode = chunk[2];
    } else if (!exception && chunk.size() >= kFrameLength &&
               std::equal(write.frame.begin(), write.frame.end(), chunk.begin())) {
      report.kind = LinkEventKind::kEcho;
    } else if (!exception && chunk.size() >= kFrameLength && chunk[0] == write.frame[0] &&
               chunk[1] == kWriteFunction && CrcSealed(chunk.data(), kFrameLength)) {
      // The controller's own answer, echoing another register or value.
      report.kind = LinkEventKind::kEchoDiffers;
      report.echoedValue = static_cast<std::uint16_t>(chunk[4] << 8 | chunk[5]);
    } else {
      report.kind = LinkEventKind::kNotTheEcho;
      Expect(report);
      return;
    }
    model.outstanding.reset();
    Expect(report);
    SendQueuedWrites();
  }

  // The chunk ends the read either way: decoded as the block asked for, or
  // failed.
  void TakeAsReadAnswer(const Frame& seen) {
    const Request read = *model.outstanding;
    model.outstanding.reset();
    const ReadVerdict verdict = JudgeReadAnswer(seen, read.frame[0]);
    if (verdict.fault != AnswerFault::kNone) {
      LampOff();
      Expect({.kind = LinkEventKind::kCheckFailed,
              .block = read.block,
              .fault = verdict.fault,
              .exceptionCode = verdict.exceptionCode,
              .length = seen.size()});
    } else {
      model.lampLit = true;
      Decode(seen, read.block);
      Expect({.kind = LinkEventKind::kAnswer, .block = read.block, .length = seen.size()});
    }
    SendQueuedWrites();
  }

  void Decode(const Frame& answer, std::size_t block) {
    const auto wordAt = [&answer](std::size_t index) {
      const std::size_t high = kAnswerHeaderLength + 2 * index;
      return static_cast<std::uint16_t>(answer[high] << 8 | answer[high + 1]);
    };
    for (std::size_t j = 0; j < kAnswerRegisters; ++j) {
      const std::size_t reg = kBlockStarts[block] + j;
      if (reg < kModelRegisterCount) {
        const bool lowByte = kModelRegisters[reg].lowByte;
        model.registers[reg] = lowByte ? static_cast<std::uint16_t>(wordAt(j) & 0xFFU) : wordAt(j);
      }
    }
    if (block == kDpBlock) {
      model.atLastDp = model.registers;
    }
    model.blockDecoded = true;
    model.decodedBlock = block;
    if (block == 0) {
      Require(panel.Text(Control::Memo12) == std::to_string(wordAt(kSpRegister)),
              "block 0 shows the raw SP unsigned");
    } else if (block == kDpBlock) {
      Require(panel.Text(Control::Memo3) == model.Text(kPvRegister, Separator()) &&
                  panel.Text(Control::Memo7) == model.Text(kSpRegister, Separator()),
              "block 1 shows PV and SP by the new DP");
    } else {
      CheckStatus(wordAt(kStatusRegister - kBlockStarts[2]));
    }
  }

  void CheckStatus(std::uint16_t status) {
    const auto bit = [status](unsigned n) { return ((status >> n) & 1U) != 0; };
    if (bit(kRamFaultBit)) {
      Require(panel.Text(Control::Memo3) == kRamFaultText, "RAMF outranks the other error codes");
    } else {
      for (std::size_t n = kErrorTexts.size(); n-- > 0;) {
        if (bit(static_cast<unsigned>(n))) {
          Require(panel.Text(Control::Memo3) == kErrorTexts[n], "the highest error bit is shown");
          break;
        }
      }
    }
    for (const Lamp& lamp : kStatusLamps) {
      Require(panel.Shown(lamp.lit) == bit(lamp.bit) && panel.Shown(lamp.dark) == !bit(lamp.bit),
              "each status lamp follows its bit");
    }
  }

  void TickAfter(std::chrono::milliseconds elapsed) {
    timing.now += elapsed;
    model.now += elapsed;
    if (model.blockDecoded) {
      model.blockIndex = model.blockIndex >= 2 ? 0 : model.blockIndex + 1;
      model.blockDecoded = false;
    }
    ExpireOverdue(model.now);
    if (!Checked()) {
      LampOff();
      DropQueue(NotSentReason::kCommunicationOff);
    } else {
      if (model.ReadOutstanding() && serial.chunkOpenSince &&
          model.now - *serial.chunkOpenSince >= figures::kOpenChunkLimit) {
        // Bytes have kept coming longer than any answer takes: noise.
        LampOff();
        Expect({.kind = LinkEventKind::kLostInNoise, .block = model.outstanding->block});
        model.outstanding.reset();
      }
      if (model.outstanding) {
        LampOff();
        if (!model.outstanding->write) {
          Expect({.kind = LinkEventKind::kTickWithoutAnswer, .block = model.outstanding->block});
        }
      } else if (model.Holding()) {
        LampOff();
      } else if (!model.queue.empty()) {
        SendQueuedWrites();
        LampOff();
      } else {
        SendRead();
      }
    }
    controller.PollTick();
  }

  // The port closed: reported to the link unless it went unnoticed.
  void SetPort(std::uint8_t flags) {
    serial.open = (flags & kPortOpen) != 0;
    if (serial.open || (flags & kPortCloseUnnoticed) != 0) {
      return;
    }
    if (model.WritePending()) {
      const Request& write = *model.outstanding;
      Expect({.kind = LinkEventKind::kEchoGivenUp,
              .reg = write.Reg(),
              .value = write.Value(),
              .clamped = write.clamped});
    }
    model.outstanding.reset();
    model.unanswered.reset();
    DropQueue(NotSentReason::kLineReset);
    controller.ResetLine();
  }

  void ChangeStation(ByteReader& in) {
    std::string text;
    if ((in.Byte() & 1U) != 0) {
      const std::uint16_t number = in.Word();
      text = std::to_string(number);
    } else {
      text = in.SizedText(kMaxStationTextLength);
    }
    Type(Control::ComboBox1, text);
    controller.SetStation(text_forms::StationFromText(text));
    model.station = ModelStation(text);
    // Answers put together by the program carry the station the text names,
    // or for any other text the low byte of its digits.
    const LeadingParts parts = SplitLeading(text);
    unsigned lowByte = 0;
    for (const char c : parts.digits) {
      lowByte = (lowByte * parts.Base() + *HexDigit(c)) & 0xFFU;
    }
    model.answerStation = model.station.value_or(static_cast<std::uint8_t>(lowByte));
  }

  void ChooseSelector(const Menu& menu, ByteReader& in) {
    const std::uint8_t choice = in.Byte();
    Type(menu.selector, choice < kSelectorText
                            ? std::string(menu.items[choice % menu.items.size()].text)
                            : in.SizedText(kMaxTextLength));
  }

  void CommitEntry(ByteReader& in) {
    const Entry& entry = values::kEntries[in.Byte() % values::kEntryCount];
    if (entry.menu != nullptr) {
      ChooseSelector(*entry.menu, in);
      SelectionChange(*entry.menu);
    }
    const std::uint8_t typedMode = in.Byte();
    const std::string typed =
        typedMode >= kTypedText ? in.SizedText(kMaxTextLength) : std::string();
    if (typedMode == kTypedKeepsRefreshed) {
      RefreshMenus();
    }
    const bool opens = panel.Text(entry.button) == values::kSetCaption;
    Press(entry);
    if (!opens) {
      return;  // that press was already the ENTER
    }
    if (typedMode >= kTypedText) {
      Type(entry.edit, typed);
    }
    Press(entry);
  }

  void Press(const Entry& entry) {
    if (panel.Text(entry.button) != values::kSetCaption) {
      Commit(entry);
      return;
    }
    const std::string shown = panel.Text(entry.display);
    entries.EntryButtonClick(entry.button);
    Require(panel.Text(entry.button) == values::kEnterCaption && panel.Shown(entry.edit) &&
                panel.Text(entry.edit) == shown,
            "SET opens the edit cell with the value shown");
  }

  void Commit(const Entry& entry) {
    const MenuItem* item = entry.fixedItem != nullptr
                               ? entry.fixedItem
                               : values::FindItem(*entry.menu, panel.Text(entry.menu->selector));
    const std::string typed = panel.Text(entry.edit);
    const bool editShown = panel.Shown(entry.edit);
    const std::size_t errorsBefore = panel.errors.size();

    const std::optional<std::uint8_t> reg =
        item != nullptr && item->reg.has_value() && *item->reg < kModelRegisterCount ? item->reg
                                                                                     : std::nullopt;
    const Entered entered = reg ? kModelRegisters[*reg].entered : Entered::kNo;
    if (entered != Entered::kShown && entered != Entered::kUnshown) {
      entries.EntryButtonClick(entry.button);
      Require(!panel.Shown(entry.edit) && panel.errors.size() == errorsBefore,
              "an entry with nothing to write closes quietly");
      Require(panel.Text(entry.button) == values::kSetCaption, "ENTER turns back into SET");
      return;
    }
    // Typed values are converted by the scale they are shown in; values that
    // are shown nowhere keep the DP conversion.
    const ScaleKind scale =
        entered == Entered::kShown ? kModelRegisters[*reg].scale : ScaleKind::kDpScaled;
    bool clamped = false;
    const std::optional<std::uint16_t> plain =
        PlainSetValue(typed, scale, model.Dp(), Separator(), &clamped);
    const bool foreign = HasForeignCharacter(typed);
    // The text shown for a register, committed unchanged, writes the
    // register value back (clamped to what may be set).
    if (entered == Entered::kShown && typed == model.Text(*reg, Separator())) {
      Require(plain.has_value() && *plain == ClampedSetValue(model.Value(*reg)),
              "a shown value committed unchanged writes it back");
    }
    // Texts outside the plain decimal form (exponents, a lone separator) are
    // the set-value target's to check; here the link's reading of them is
    // taken as it comes.
    const text_forms::ParseResult parsed = text_forms::ParseSetValue(typed, scale, model.Dp());
    std::optional<std::uint16_t> written = plain;
    if (!plain.has_value() && !foreign) {
      if (const auto* value = std::get_if<std::uint16_t>(&parsed)) {
        written = *value;
        clamped = text_forms::SetValueClamped(typed, scale, model.Dp());
      }
    }
    if (written.has_value()) {
      ExpectWrite(*reg, *written, clamped);
    }
    entries.EntryButtonClick(entry.button);
    Require(panel.Text(entry.button) == values::kSetCaption, "ENTER turns back into SET");
    if (written.has_value()) {
      Require(!panel.Shown(entry.edit) && panel.errors.size() == errorsBefore,
              "an accepted text closes the edit cell");
      return;
    }
    Require(panel.errors.size() == errorsBefore + 1, "a refused text shows one error box");
    if (foreign) {
      Require(panel.errors.back() == "'" + typed + "' is not a valid floating point value.",
              "a text with a character outside the number syntax is refused as typed");
    } else {
      Require(panel.errors.back() == "'" + typed + "' is not a valid floating point value." ||
                  panel.errors.back() == "Floating point overflow.",
              "the error box quotes the text as typed, or tells the overflow");
    }
    Require(panel.Shown(entry.edit) == editShown, "a refused text leaves the edit cell as it was");
  }

  char Separator() const { return text_forms::DecimalSeparator(); }

  // A character no number is written with.
  bool HasForeignCharacter(std::string_view text) const {
    for (const char c : text) {
      if (!IsDecimalDigit(c) && c != ' ' && c != '+' && c != '-' && c != 'e' && c != 'E' &&
          c != Separator()) {
        return true;
      }
    }
    return false;
  }

  void PressNoEntry() {
    const std::map<Control, std::string> textsBefore = panel.texts;
    entries.EntryButtonClick(Control::Memo1);
    Require(panel.texts == textsBefore, "a control with no entry changes nothing");
  }

  void ProgramCommand(std::uint8_t index) {
    if (index < kProgramValues.size()) {
      ExpectWrite(kProgramRegister, kProgramValues[index], false);
    }
    entries.ProgramCommandClick(index);
  }

  void RefreshMenus() {
    menus.Refresh();
    for (const Menu& menu : values::kMenus) {
      const MenuItem* item = values::FindItem(menu, panel.Text(menu.selector));
      if (item == nullptr || !item->reg.has_value()) {
        continue;
      }
      if (item->presentation == Presentation::kCell) {
        const std::string shown = panel.Text(menu.display);
        Require(!shown.empty() && shown.size() <= kMaxShownLength,
                "a menu cell shows 1 to 7 characters");
        Require(shown == model.Text(*item->reg, Separator()), "a menu cell shows its register");
      }
    }
    CheckLists();
  }

  // A list only ever shows one of its own items, or nothing yet.
  void CheckLists() {
    for (const Menu& menu : values::kMenus) {
      for (const MenuItem& item : menu.items) {
        if (item.enumeration == nullptr) {
          continue;
        }
        const std::string shown = panel.Text(item.enumeration->list);
        bool known = shown.empty();
        for (const std::string_view listItem : item.enumeration->items) {
          known = known || shown == listItem;
        }
        Require(known, "a list shows one of its items");
      }
    }
  }

  void SelectionChange(const Menu& menu) {
    const std::string captionBefore = panel.Text(menu.button);
    menus.SelectionChange(menu);
    if (menu.lists.empty()) {
      Require(panel.Text(menu.button) == captionBefore, "a menu without lists keeps its entry");
      return;
    }
    const MenuItem* item = values::FindItem(menu, panel.Text(menu.selector));
    const bool showsList = item != nullptr && item->presentation == Presentation::kList;
    for (const Control list : menu.lists) {
      Require(panel.Shown(list) == (showsList && item->enumeration->list == list),
              "only the selected item's list is shown");
    }
    Require(panel.Shown(menu.display) == !showsList && panel.Shown(menu.button) == !showsList,
            "the cell and the button stand where no list is");
    Require(!panel.Shown(menu.edit) && panel.Text(menu.button) != values::kEnterCaption,
            "a new selection drops an entry in progress");
  }

  // A step changes at most the registers of the block a chunk in it was
  // decoded as: no register ever holds a word from another block.
  void CheckImageChange(const std::array<std::uint16_t, kModelRegisterCount>& before) {
    const auto& after = controller.Image().registers;
    for (std::size_t reg = 0; reg < kModelRegisterCount; ++reg) {
      if (after[reg] == before[reg]) {
        continue;
      }
      Require(model.decodedBlock.has_value() && reg >= kBlockStarts[*model.decodedBlock] &&
                  reg < kBlockStarts[*model.decodedBlock] + kAnswerRegisters,
              "a register changes only with an answer to its own block");
    }
  }

  void CheckAgainstModel() {
    const link::LinkFlags& flags = controller.Flags();
    Require(flags.blockIndex <= 2, "the block index stays 0 to 2");
    Require(flags.blockIndex == model.blockIndex && flags.blockDecoded == model.blockDecoded,
            "the poll stands where the model says");
    Require(flags.writePending == model.WritePending() &&
                controller.Waiting() == model.outstanding.has_value(),
            "a request is on the line exactly when the model has one out");
    Require(controller.QueuedWrites() == model.queue.size(), "the writes waiting are the model's");
    Require(controller.PendingRegister() == model.pendingRegister &&
                controller.PendingValue() == model.pendingValue,
            "the pending write is the last one taken");
    Require(timing.now == model.now, "the link pauses exactly as documented");
    Require(panel.Shown(Control::Image14) == model.lampLit &&
                panel.Shown(Control::Image7) == model.darkShown,
            "the link lamp is lit and dark as the model says");
    Require(controller.Image().registers == model.registers, "the image holds what was decoded");
    Require(serial.refused == model.refused, "a closed port refuses exactly the frames sent to it");
    for (const Frame& frame : serial.frames) {
      Require(frame.size() == kFrameLength && CrcSealed(frame.data(), frame.size()),
              "every frame is 8 bytes sealed with its CRC");
      Require(frame[1] == kReadFunction || frame[1] == kWriteFunction,
              "every frame reads (03) or writes (06)");
    }
    Require(serial.frames == model.frames, "the frames on the wire are the ones expected");
    if (reports != model.reports) {
      Print("the link reported", reports);
      Print("the model expected", model.reports);
    }
    Require(reports == model.reports, "the link reports what happened");
    serial.frames.clear();
    model.frames.clear();
    reports.clear();
    model.reports.clear();
  }

  // The operator types into a cell: the cell shows it and the panel model
  // keeps it.
  void Type(Control cell, const std::string& text) {
    panel.texts[cell] = text;
    shown.Typed(cell, text);
  }

  testing::FakePanel panel;
  view::PanelModel shown{&panel};
  testing::FakeSerial serial;
  testing::FakeTiming timing;
  link::ControllerLink controller{serial, timing.Timing()};
  values::PanelPresenter presenter{shown, controller};
  values::ParameterEntries entries{shown, controller, controller.Image()};
  values::MenuPanels menus{shown, controller.Image(), entries};
  Model model;
  std::vector<Report> reports;  // what the link reported since the last check
};

}  // namespace
}  // namespace panel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  panel::fuzz::ByteReader in(data, size);
  const std::uint8_t options = in.Byte();
  panel::text_forms::SetDecimalSeparator((options & panel::fuzz::kOptionCommaSeparator) != 0 ? ','
                                                                                         : '.');
  panel::fuzz::LinkRun run;
  run.Run(in);
  return 0;
}
