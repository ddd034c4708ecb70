#include "values/menu_panels.h"

#include <algorithm>

#include "values/parameter_entries.h"
#include "values/text_forms/text_forms.h"

namespace panel::values {

std::string RegisterText(const link::RegisterImage& image, std::uint8_t reg) {
  if (reg >= link::kImageRegisterCount) {
    return {};
  }
  const link::RegisterInfo& info = link::kRegisterMap[reg];
  if (link::HasDerivedValue(info)) {
    return FormatForDisplay(image.derived[reg], info.scale, image.Dp());
  }
  return FormatGeneral(image.Value(reg));
}

std::string_view EnumerationText(const Enumeration& enumeration, std::uint16_t value) {
  const auto found = std::find_if(enumeration.values.begin(), enumeration.values.end(),
                                  [value](const EnumValue& entry) { return entry.value == value; });
  return found != enumeration.values.end() ? found->text : enumeration.otherwise;
}

MenuPanels::MenuPanels(view::PanelView& view, const link::RegisterImage& image)
    : view(view), image(image) {}

void MenuPanels::Timer2Timer() {
  for (const Menu& menu : kMenus) {
    const MenuItem* item = FindItem(menu, view.Text(menu.selector));
    if (item == nullptr || !item->reg.has_value()) {
      continue;
    }
    const std::uint8_t reg = *item->reg;
    switch (item->presentation) {
      case Presentation::kCell:
        view.SetText(menu.display, RegisterText(image, reg));
        break;
      case Presentation::kList: {
        const std::string_view text = EnumerationText(*item->enumeration, image.registers[reg]);
        if (!text.empty()) {
          view.SetText(item->enumeration->list, text);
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
  const MenuItem* item = FindItem(menu, view.Text(menu.selector));
  const bool showsList = item != nullptr && item->presentation == Presentation::kList;
  for (const Control list : menu.lists) {
    view.SetVisible(list, showsList && list == item->enumeration->list);
  }
  view.SetVisible(menu.display, !showsList);
  view.SetVisible(menu.button, !showsList);
  // A selection change drops an entry in progress: nothing is sent.
  view.SetVisible(menu.edit, false);
  if (view.Text(menu.button) == kEnterCaption) {
    view.SetText(menu.button, kSetCaption);
  }
}

}  // namespace panel::values
