// The SET/ENTER entries of SP and the four menus, and the five program
// commands. A first press opens the entry's edit cell with the value shown;
// the second converts the typed text and writes it to the controller.
#pragma once

#include <cstddef>

#include "link/controller_link.h"
#include "values/parameter_tables.h"
#include "view/panel_view.h"

namespace panel::values {

inline constexpr std::string_view kSetCaption = "SET";
inline constexpr std::string_view kEnterCaption = "ENTER";

class ParameterEntries {
 public:
  ParameterEntries(view::PanelView& view, link::ControllerLink& link);

  // A press of an entry's button: BitBtn5 (SP) or BitBtn1 to BitBtn4.
  void EntryButtonClick(Control button);
  // A press of program command button `index` (0 for RUN ... 4 for END).
  void ProgramCommandClick(std::size_t index);

 private:
  const MenuItem* SelectedItem(const Entry& entry) const;
  void Commit(const Entry& entry);

  view::PanelView& view;
  link::ControllerLink& controller;
};

}  // namespace panel::values
