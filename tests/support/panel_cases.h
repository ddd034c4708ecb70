// Case tables that the values tests (on the fake window) and the window tests
// (on the real one) both drive: what the menus show for a register value,
// which controls a selection shows and hides, the frames SET/ENTER and the
// program commands send, and the round trip of a shown value through
// SET/ENTER. Plain data: controls by their names in the window, registers by
// number, texts and frames as the operator and the line see them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/register_blocks.h"
#include "view/panel_view.h"

namespace panel::testing {

// A menu's selector shows `item`, the registers hold `registers` (two full
// poll cycles), and the refresh puts `text` into `target`.
struct RefreshCase {
  const char* name;
  view::Control selector;
  const char* item;
  std::vector<RegisterValue> registers;
  view::Control target;
  const char* text;
};

inline const std::vector<RefreshCase> kRefreshCases = [] {
  using C = view::Control;
  return std::vector<RefreshCase>{
      {"OUTL in tenths", C::ComboBox2, "OUTL", {{2, 456}}, C::Memo2, "45.6"},
      {"AT 1 is on", C::ComboBox2, "AT", {{3, 1}}, C::ComboBox9, "YES"},
      {"AT 2 is off", C::ComboBox2, "AT", {{3, 2}}, C::ComboBox9, "NO"},
      {"AT 0x0101 is off", C::ComboBox2, "AT", {{3, 0x0101}}, C::ComboBox9, "NO"},
      {"AL1 at DP 1", C::ComboBox2, "AL1", {{4, 255}, {26, 1}}, C::Memo2, "25.5"},
      {"AL1 at DP 0", C::ComboBox2, "AL1", {{4, 255}, {26, 0}}, C::Memo2, "255"},
      {"AL1 at DP 2", C::ComboBox2, "AL1", {{4, 255}, {26, 2}}, C::Memo2, "255"},
      {"CURR at DP 1", C::ComboBox2, "CURR", {{5, 123}, {26, 1}}, C::Memo2, "12.3"},
      {"CURR at DP 0", C::ComboBox2, "CURR", {{5, 123}, {26, 0}}, C::Memo2, "12.3"},
      {"AL3 negative at DP 1", C::ComboBox2, "AL3", {{7, 0xFFFB}, {26, 1}}, C::Memo2, "-0.5"},
      {"P1 signed", C::ComboBox3, "P1", {{8, 0xFFFF}}, C::Memo6, "-1"},
      {"HYS3 at DP 1", C::ComboBox3, "HYS3", {{23, 15}, {26, 1}}, C::Memo6, "1.5"},
      {"PID", C::ComboBox3, "PID", {{24, 3}}, C::Memo6, "3"},
      {"INP1 18", C::ComboBox7, "INP1", {{25, 18}}, C::ComboBox10, "PT1"},
      {"INP1 28", C::ComboBox7, "INP1", {{25, 28}}, C::ComboBox10, "AN5"},
      {"DP low byte", C::ComboBox7, "DP", {{26, 0x0103}}, C::Memo9, "3"},
      {"CT low byte unsigned", C::ComboBox7, "CT", {{27, 0xFFFE}}, C::Memo9, "254"},
      {"CT.TY 5", C::ComboBox7, "CT.TY", {{28, 5}}, C::ComboBox11, "5-150"},
      {"CT.TY 0", C::ComboBox7, "CT.TY", {{28, 0}}, C::ComboBox11, "5-5"},
      {"UNIT 1", C::ComboBox7, "UNIT", {{29, 1}}, C::ComboBox12, "F"},
      {"OUT 1", C::ComboBox7, "OUT", {{32, 1}}, C::ComboBox16, "COOL"},
      {"OUT 0", C::ComboBox7, "OUT", {{32, 0}}, C::ComboBox16, "HERT"},
      {"FILT", C::ComboBox7, "FILT", {{33, 20}}, C::Memo9, "20"},
      {"SOFT zero in tenths", C::ComboBox8, "SOFT", {{34, 0}}, C::Memo11, "0.0"},
      {"H.OUT in tenths", C::ComboBox8, "H.OUT", {{36, 1000}}, C::Memo11, "100.0"},
      {"ALD1", C::ComboBox8, "ALD1", {{37, 300}}, C::Memo11, "300"},
      {"ALT1 in hundredths", C::ComboBox8, "ALT1", {{38, 5}}, C::Memo11, "0.05"},
      {"ALT3 negative in hundredths", C::ComboBox8, "ALT3", {{42, 0xFF6A}}, C::Memo11, "-1.50"},
      {"RU.CY", C::ComboBox8, "RU.CY", {{43, 7}}, C::Memo11, "7"},
      {"PVOF at DP 1", C::ComboBox8, "PVOF", {{44, 0xFFF6}, {26, 1}}, C::Memo11, "-1.0"},
      {"L.PVR in tenths", C::ComboBox8, "L.PVR", {{45, 1}}, C::Memo11, "0.1"},
      {"H.PVR in tenths", C::ComboBox8, "H.PVR", {{46, 4000}}, C::Memo11, "400.0"},
  };
}();

// A menu's selector changes to `item`: these controls are shown, those hidden.
struct SelectionCase {
  const char* name;
  view::Control selector;
  const char* item;
  std::vector<view::Control> shown;
  std::vector<view::Control> hidden;
};

inline const std::vector<SelectionCase> kSelectionCases = [] {
  using C = view::Control;
  return std::vector<SelectionCase>{
      {"menu 1 AT", C::ComboBox2, "AT", {C::ComboBox9}, {C::Memo2, C::BitBtn1, C::Memo4}},
      {"menu 1 AL1", C::ComboBox2, "AL1", {C::Memo2, C::BitBtn1}, {C::ComboBox9, C::Memo4}},
      {"menu 1 at, no item", C::ComboBox2, "at", {C::Memo2, C::BitBtn1}, {C::ComboBox9, C::Memo4}},
      {"menu 3 OUT",
       C::ComboBox7,
       "OUT",
       {C::ComboBox16},
       {C::Memo9, C::BitBtn3, C::ComboBox10, C::ComboBox11, C::ComboBox12, C::Memo8}},
      {"menu 3 INP1",
       C::ComboBox7,
       "INP1",
       {C::ComboBox10},
       {C::Memo9, C::BitBtn3, C::ComboBox16, C::ComboBox11, C::ComboBox12, C::Memo8}},
      {"menu 3 CT.TY",
       C::ComboBox7,
       "CT.TY",
       {C::ComboBox11},
       {C::Memo9, C::BitBtn3, C::ComboBox10, C::ComboBox16, C::ComboBox12, C::Memo8}},
      {"menu 3 UNIT",
       C::ComboBox7,
       "UNIT",
       {C::ComboBox12},
       {C::Memo9, C::BitBtn3, C::ComboBox10, C::ComboBox16, C::ComboBox11, C::Memo8}},
      {"menu 3 FILT",
       C::ComboBox7,
       "FILT",
       {C::Memo9, C::BitBtn3},
       {C::ComboBox10, C::ComboBox11, C::ComboBox12, C::ComboBox16, C::Memo8}},
      {"menu 3 empty",
       C::ComboBox7,
       "",
       {C::Memo9, C::BitBtn3},
       {C::ComboBox10, C::ComboBox11, C::ComboBox12, C::ComboBox16, C::Memo8}},
  };
}();

// With DP `dp` loaded and menu 2 on `menu2Item`, `typed` committed through
// `button` goes out as `frame` (station 1).
struct CommitCase {
  const char* name;
  std::uint16_t dp;
  const char* menu2Item;
  view::Control button;
  const char* typed;
  const char* frame;
};

inline const std::vector<CommitCase> kCommitCases = [] {
  using C = view::Control;
  return std::vector<CommitCase>{
      {"SP 25.5 with DP 1", 1, "P1", C::BitBtn5, "25.5", "01 06 00 01 00 FF 98 4A"},
      {"SP 25.5 with DP 0, halves to even", 0, "P1", C::BitBtn5, "25.5", "01 06 00 01 00 1A 59 C1"},
      {"HYS2 1.5 with DP 1", 1, "HYS2", C::BitBtn2, "1.5", "01 06 00 12 00 0F 69 CB"},
      {"SP 500", 0, "P1", C::BitBtn5, "500", "01 06 00 01 01 F4 D8 1D"},
      {"SP 10000 clamps to 9999", 0, "P1", C::BitBtn5, "10000", "01 06 00 01 27 0F 83 FE"},
      {"SP -2500 clamps to -1999", 0, "P1", C::BitBtn5, "-2500", "01 06 00 01 F8 31 5A 1E"},
  };
}();

// RUN, UP, DOWN, STOP and END, in the order of their buttons.
struct ProgramCommandCase {
  const char* caption;
  const char* frame;
};
inline constexpr std::array<ProgramCommandCase, 5> kProgramCommandCases{{
    {"RUN", "01 06 00 30 00 01 48 05"},
    {"UP", "01 06 00 30 00 02 08 04"},
    {"DOWN", "01 06 00 30 00 04 88 06"},
    {"STOP", "01 06 00 30 00 08 88 03"},
    {"END", "01 06 00 30 00 10 88 09"},
}};

// A register the controller sends as `sent` is shown in `display` as
// `shown[dp]` at DP 0, 1 and 2; SET then ENTER with that text unchanged
// writes `written` to register `reg`: the register shown, clamped to
// -1999..9999. Writes convert by the scale the item is shown in, so the
// value goes back as it came whatever the decimal point.
struct RoundTripCase {
  const char* name;
  view::Control button;
  view::Control display;
  std::optional<view::Control> selector;  // none for the SP entry
  const char* item;
  std::uint8_t reg;
  std::uint16_t sent;
  std::array<const char*, 3> shown;
  std::uint16_t written;
};

inline const std::vector<RoundTripCase> kRoundTripCases = [] {
  using C = view::Control;
  constexpr C kMenu1[] = {C::BitBtn1, C::Memo2, C::ComboBox2};
  constexpr C kMenu2[] = {C::BitBtn2, C::Memo6, C::ComboBox3};
  constexpr C kMenu3[] = {C::BitBtn3, C::Memo9, C::ComboBox7};
  constexpr C kMenu4[] = {C::BitBtn4, C::Memo11, C::ComboBox8};
  const auto row = [](const char* name, const C(&menu)[3], const char* item, std::uint8_t reg,
                      std::uint16_t sent, std::array<const char*, 3> shown, std::uint16_t written) {
    return RoundTripCase{name, menu[0], menu[1], menu[2], item, reg, sent, shown, written};
  };
  const auto sp = [](const char* name, std::uint16_t sent, std::array<const char*, 3> shown,
                     std::uint16_t written) {
    return RoundTripCase{name, C::BitBtn5, C::Memo7, std::nullopt, "SP", 1, sent, shown, written};
  };
  return std::vector<RoundTripCase>{
      sp("SP", 253, {"253", "25.3", "253"}, 253),
      sp("SP negative", 0xFFFB, {"-5", "-0.5", "-5"}, 0xFFFB),
      sp("SP above 9999", 0x7FFF, {"32767", "3276.7", "32767"}, 0x270F),
      sp("SP below -1999", 0x8000, {"-32768", "-3276.8", "-32768"}, 0xF831),
      row("AL1", kMenu1, "AL1", 4, 1234, {"1234", "123.4", "1234"}, 1234),
      row("CURR in tenths", kMenu1, "CURR", 5, 123, {"12.3", "12.3", "12.3"}, 123),
      row("AL2 zero", kMenu1, "AL2", 6, 0, {"0", "0.0", "0"}, 0),
      row("AL3 at -1999", kMenu1, "AL3", 7, 0xF831, {"-1999", "-199.9", "-1999"}, 0xF831),
      row("P1", kMenu2, "P1", 8, 30, {"30", "30", "30"}, 30),
      row("ATVL", kMenu2, "ATVL", 11, 255, {"255", "25.5", "255"}, 255),
      row("HYS2", kMenu2, "HYS2", 18, 15, {"15", "1.5", "15"}, 15),
      row("P3 above 9999", kMenu2, "P3", 19, 12000, {"12000", "12000", "12000"}, 0x270F),
      row("PID", kMenu2, "PID", 24, 3, {"3", "3", "3"}, 3),
      row("CT low byte", kMenu3, "CT", 27, 0xFFFE, {"254", "254", "254"}, 254),
      row("FILT", kMenu3, "FILT", 33, 20, {"20", "20", "20"}, 20),
      row("SOFT zero in tenths", kMenu4, "SOFT", 34, 0, {"0.0", "0.0", "0.0"}, 0),
      row("H.OUT in tenths", kMenu4, "H.OUT", 36, 1000, {"100.0", "100.0", "100.0"}, 1000),
      row("ALD1", kMenu4, "ALD1", 37, 300, {"300", "300", "300"}, 300),
      row("ALT1 in hundredths", kMenu4, "ALT1", 38, 5, {"0.05", "0.05", "0.05"}, 5),
      row("ALT3 negative in hundredths", kMenu4, "ALT3", 42, 0xFF6A, {"-1.50", "-1.50", "-1.50"},
          0xFF6A),
      row("PVOF negative", kMenu4, "PVOF", 44, 0xFFF6, {"-10", "-1.0", "-10"}, 0xFFF6),
      row("L.PVR at -1999 in tenths", kMenu4, "L.PVR", 45, 0xF831, {"-199.9", "-199.9", "-199.9"},
          0xF831),
      row("H.PVR above 9999 in tenths", kMenu4, "H.PVR", 46, 0x7FFF, {"3276.7", "3276.7", "3276.7"},
          0x270F),
  };
}();

}  // namespace panel::testing
