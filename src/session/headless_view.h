// The panel's window operations on plain fields, for running the session
// where there is no window: the command line. The station text and the
// "通讯" switch are set by the caller; what the link and the menus show is
// kept, so it can be read back, and drawn nowhere.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "view/panel_view.h"

namespace panel::session {

class HeadlessView final : public view::PanelView {
 public:
  // The station box's text (ComboBox1) and the "通讯" switch (CheckBox2).
  void SetStation(std::string_view station) { SetText(view::Control::ComboBox1, station); }
  void SetCommunicationOn(bool on) { checked[Index(view::Control::CheckBox2)] = on; }

  std::string Text(view::Control control) const override { return texts[Index(control)]; }
  void SetText(view::Control control, std::string_view text) override {
    texts[Index(control)] = std::string(text);
  }
  void SetVisible(view::Control control, bool visible) override { shown[Index(control)] = visible; }
  bool IsChecked(view::Control control) const override { return checked[Index(control)]; }
  // Only a typed value is ever refused, and nothing is typed here; kept in
  // case.
  void ShowError(std::string_view message) override { errors.emplace_back(message); }

  bool IsShown(view::Control control) const { return shown[Index(control)]; }
  const std::vector<std::string>& Errors() const { return errors; }

 private:
  static std::size_t Index(view::Control control) { return static_cast<std::size_t>(control); }

  std::array<std::string, view::kControlCount> texts;
  std::array<bool, view::kControlCount> shown{};
  std::array<bool, view::kControlCount> checked{};
  std::vector<std::string> errors;
};

}  // namespace panel::session
