// The panel's controls by name, and the few operations the controller link
// and the value entries show their results through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace panel::view {

// Every control the logic reads or drives, by its name in the window.
#define PANEL_CONTROLS(X)                                                                          \
  X(Memo1)                                                                                         \
  X(Memo2)                                                                                         \
  X(Memo3) X(Memo4) X(Memo5) X(Memo6) X(Memo7) X(Memo8) X(Memo9) X(Memo10) X(Memo11) X(Memo12)     \
      X(Memo13) X(ComboBox1) X(ComboBox2) X(ComboBox3) X(ComboBox7) X(ComboBox8) X(ComboBox9)      \
          X(ComboBox10) X(ComboBox11) X(ComboBox12) X(ComboBox16) X(BitBtn1) X(BitBtn2) X(BitBtn3) \
              X(BitBtn4) X(BitBtn5) X(CheckBox2) X(Image4) X(Image5) X(Image6) X(Image7) X(Image8) \
                  X(Image10) X(Image11) X(Image13) X(Image14) X(Image15) X(Image27) X(Image29)     \
                      X(Image30) X(Image31)

enum class Control : std::uint8_t {
#define PANEL_CONTROL_ENUMERATOR(name) name,
  PANEL_CONTROLS(PANEL_CONTROL_ENUMERATOR)
#undef PANEL_CONTROL_ENUMERATOR
};

inline constexpr std::string_view kControlNames[] = {
#define PANEL_CONTROL_NAME(name) #name,
    PANEL_CONTROLS(PANEL_CONTROL_NAME)
#undef PANEL_CONTROL_NAME
};
inline constexpr std::size_t kControlCount = std::size(kControlNames);

// The control's name in the window ("Memo3"), also its objectName.
constexpr std::string_view ControlName(Control control) {
  return kControlNames[static_cast<std::size_t>(control)];
}

// What the core shows on the panel. The window implements it on its
// widgets; the core's own record of the panel (values::PanelModel) and the
// tests implement it on plain fields. Nothing is read back through it: what
// the operator types or picks reaches the core as input, not as a widget's
// text.
class PanelView {
 public:
  virtual ~PanelView() = default;
  // The text of a cell or drop-down list, or a button's caption, in UTF-8.
  virtual void SetText(Control control, std::string_view text) = 0;
  // Shows or hides a control; lamps are pictures shown and hidden this way.
  virtual void SetVisible(Control control, bool visible) = 0;
  // A refused typed value: a modal error box with the message.
  virtual void ShowError(std::string_view message) = 0;
};

}  // namespace panel::view
