/*
 * Looks up each menu's item by its selector text and brings the menu's cells in line with it.
 * Refresh writes values only and leaves visibility alone; SelectionChange switches visibility
 * only, so a newly shown cell gets its value at the next Refresh.
 */
#include "values/menu_panels.h"

#include <algorithm>

#include "values/register_text.h"

namespace panel::values {

MenuPanels::MenuPanels(view::PanelModel& panel, const link::RegisterImage& image,
                       ParameterEntries& entries)
    : panel(panel), image(image), entries(entries) {}

void MenuPanels::Refresh() {
  for (const Menu& menu : kMenus) {
    const MenuItem* item = FindItem(menu, panel.Text(menu.selector));
    // An unknown selection, or an item without a register, leaves the menu's cells with their last
    // text.
    if (item == nullptr || !item->reg.has_value()) {
      continue;
    }
    const std::uint8_t reg = *item->reg;
    switch (item->presentation) {
      case Presentation::kCell:
        panel.SetText(menu.display, RegisterText(image, reg));
        break;
      case Presentation::kList: {
        const std::string_view text = EnumerationText(*item->enumeration, image.registers[reg]);
        // A register value without a text in the enumeration keeps the list's former text.
        if (!text.empty()) {
          panel.SetText(item->enumeration->list, text);
        }
        break;
      }
      case Presentation::kNone:
        break;
    }
  }
}

void MenuPanels::SelectionChange(const Menu& menu) {
  if (menu.lists.empty()) {
    return;  // menus without lists keep an open entry across selections
  }
  const MenuItem* item = FindItem(menu, panel.Text(menu.selector));
  const bool showsList = item != nullptr && item->presentation == Presentation::kList;
  for (const Control list : menu.lists) {
    // showsList is tested first because item may be null; at most the selected item's own list
    // stays visible.
    panel.SetVisible(list, showsList && list == item->enumeration->list);
  }
  panel.SetVisible(menu.display, !showsList);
  panel.SetVisible(menu.button, !showsList);
  // A selection change drops an entry in progress: nothing is sent.
  entries.Close(menu.button);
}

}  // namespace panel::values
