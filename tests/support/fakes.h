// Test doubles for the window and the serial port: plain fields that record
// what the link and the entries do, and hex helpers for frames.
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

class FakePanel : public view::PanelView {
 public:
  std::string Text(Control control) const override {
    const auto found = texts.find(control);
    return found == texts.end() ? std::string() : found->second;
  }
  void SetText(Control control, std::string_view text) override {
    texts[control] = std::string(text);
  }
  void SetVisible(Control control, bool isVisible) override {
    visible[control] = isVisible;
    visibilityLog.emplace_back(control, isVisible);
  }
  bool IsChecked(Control control) const override {
    const auto found = checked.find(control);
    return found != checked.end() && found->second;
  }
  void ShowError(std::string_view message) override { errors.emplace_back(message); }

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
  std::map<Control, bool> checked;
  std::vector<std::string> errors;
};

class FakeSerial : public link::SerialWriter {
 public:
  bool WriteBytes(const std::uint8_t* data, std::uint16_t length) override {
    if (!open || length == 0) {
      ++refused;
      return false;
    }
    frames.emplace_back(data, data + length);
    return true;
  }
  bool open = true;
  int refused = 0;
  std::vector<std::vector<std::uint8_t>> frames;
};

// Pauses are recorded, not slept; the clock moves only when a test moves it
// (or by the pauses themselves, as on the real window thread).
struct FakeTiming {
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point now{};

  link::LinkTiming Timing() {
    return link::LinkTiming{
        [this](std::chrono::milliseconds pause) {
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

}  // namespace panel::testing
