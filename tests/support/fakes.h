// Test doubles for the window, the serial port and the clock: plain fields
// that record what the link and the entries do, an optional log that puts
// the calls of all three in one order, and hex helpers for frames.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/controller_link.h"
#include "link/modbus_crc.h"
#include "link/serial_writer.h"
#include "view/panel_view.h"

namespace panel::testing {

using view::Control;

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    static const char* kDigits = "0123456789ABCDEF";
    if (i > 0) {
      out << ' ';
    }
    out << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 0xF];
  }
  return out.str();
}

inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(hex);
  std::string pair;
  while (in >> pair) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

// Every call on the window, the line and the clock, in the order they came:
// "SetText Memo13 259", "SetVisible Image14 1", "ShowError ...",
// "write 01 03 ...", "pause 200 ms".
struct CallLog {
  std::vector<std::string> calls;
  void Add(std::string call) { calls.push_back(std::move(call)); }
};

class FakePanel : public view::PanelView {
 public:
  // What the control shows.
  std::string Text(Control control) const {
    const auto found = texts.find(control);
    return found == texts.end() ? std::string() : found->second;
  }
  void SetText(Control control, std::string_view text) override {
    Log("SetText " + Name(control) + " " + std::string(text));
    texts[control] = std::string(text);
  }
  void SetVisible(Control control, bool isVisible) override {
    Log("SetVisible " + Name(control) + (isVisible ? " 1" : " 0"));
    visible[control] = isVisible;
    visibilityLog.emplace_back(control, isVisible);
  }
  void ShowError(std::string_view message) override {
    Log("ShowError " + std::string(message));
    errors.emplace_back(message);
  }

  bool Shown(Control control) const {
    const auto found = visible.find(control);
    return found != visible.end() && found->second;
  }
  // A lamp is seen lit when its lit picture is shown; for the link lamp the
  // lit picture lies on top of the dark one.
  bool LinkLampLit() const { return Shown(Control::Image14); }

  std::map<Control, std::string> texts;
  std::map<Control, bool> visible;
  std::vector<std::pair<Control, bool>> visibilityLog;
  std::vector<std::string> errors;
  CallLog* log = nullptr;

 private:
  static std::string Name(Control control) { return std::string(view::ControlName(control)); }
  void Log(std::string call) const {
    if (log != nullptr) {
      log->Add(std::move(call));
    }
  }
};

class FakeSerial : public link::SerialWriter {
 public:
  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override {
    if (log != nullptr) {
      log->Add("write " + Hex({data, data + length}));
    }
    if (!open || length == 0) {
      ++refused;
      return false;
    }
    frames.emplace_back(data, data + length);
    return true;
  }
  std::optional<std::chrono::steady_clock::time_point> ChunkOpenSince() const override {
    return chunkOpenSince;
  }
  bool CutsFramesByLength() const override { return cutsFramesByLength; }
  bool open = true;
  // A socket's line: chunks end at their frame length.
  bool cutsFramesByLength = false;
  int refused = 0;
  // When the chunk still being collected began; none: none is.
  std::optional<std::chrono::steady_clock::time_point> chunkOpenSince;
  std::vector<std::vector<std::uint8_t>> frames;
  CallLog* log = nullptr;
};

// Pauses are recorded, not slept; the clock moves only when a test moves it
// (or by the pauses themselves, as on the real window thread).
struct FakeTiming {
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point now{};
  CallLog* log = nullptr;

  link::LinkTiming Timing() {
    return link::LinkTiming{
        [this](std::chrono::milliseconds pause) {
          if (log != nullptr) {
            log->Add("pause " + std::to_string(pause.count()) + " ms");
          }
          pauses.push_back(pause);
          now += pause;
        },
        [this] { return now; },
    };
  }
};

// A function-03 answer for twenty registers, sealed with its CRC.
inline std::vector<std::uint8_t> ReadResponse(const std::array<std::uint16_t, 20>& registers,
                                              std::uint8_t station = 1) {
  std::vector<std::uint8_t> bytes{station, 0x03, 40};
  for (const std::uint16_t value : registers) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  const std::uint16_t crc = link::ModbusCrc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

}  // namespace panel::testing
