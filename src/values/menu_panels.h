// The four menu panels: each shows the parameter selected in it, refreshed
// from the register image, and menus 1 and 3 swap their lists with the
// display cell and the SET button as the selection changes.
#pragma once

#include <chrono>
#include <string>

#include "link/register_map.h"
#include "values/parameter_entries.h"
#include "values/parameter_tables.h"
#include "values/register_text.h"
#include "view/panel_model.h"

namespace panel::values {

inline constexpr std::chrono::milliseconds kMenuRefreshPeriod{200};

class MenuPanels {
 public:
  // Reads each menu's selection from `panel` and the values from `image`;
  // a selection change in a menu with lists drops its open entry.
  MenuPanels(view::PanelModel& panel, const link::RegisterImage& image,
             ParameterEntries& entries);

  // The refresh: each menu shows its selected parameter from the image.
  void Refresh();
  // A change of a menu's selector text (ComboBox2Change, ..., ComboBox8Change).
  void SelectionChange(const Menu& menu);

 private:
  view::PanelModel& panel;
  const link::RegisterImage& image;
  ParameterEntries& entries;
};

}  // namespace panel::values
