/*
 * Turns the link's events into cell texts and lamp pictures. Show runs as the link's observer and
 * passes the block of an answer on to ShowBlock; Sync is called from outside and covers lamp
 * changes that came without such an event. Both go through ShowLinkLamp, and lampShown and
 * lampOffsShown record what was last drawn, so that Sync redraws only on a difference.
 */
#include "values/panel_presenter.h"

#include <string_view>

#include "link/register_map.h"
#include "text_forms/text_forms.h"
#include "values/register_text.h"

namespace panel::values {

using link::LinkEventKind;
using text_forms::FormatGeneral;
using view::Control;

PanelPresenter::PanelPresenter(view::PanelView& view, link::ControllerLink& link)
    : view(view), link(link) {
  link.AddObserver([this](const link::LinkEvent& event) { Show(event); });
}

void PanelPresenter::Sync() {
  // Must be compared before the next line takes over the new count.
  const bool putOut = link.LampOffs() != lampOffsShown;
  lampOffsShown = link.LampOffs();
  // A lit lamp is drawn only if it was dark. A dark one is drawn if it was lit, or if the count
  // moved: from 3 to 4 offs with lampShown already false still puts the pictures out again.
  if (link.LampLit() ? !lampShown : putOut || lampShown) {
    ShowLinkLamp(link.LampLit());
  }
}

void PanelPresenter::Show(const link::LinkEvent& event) {
  switch (event.kind) {
    case LinkEventKind::kAnswer:
      view.SetText(Control::Memo13, FormatGeneral(link.HeaderWord()));
      ShowLinkLamp(true);
      ShowBlock(event.block);
      return;
    case LinkEventKind::kCheckFailed:
      view.SetText(Control::Memo13, FormatGeneral(link.HeaderWord()));
      ShowLinkLamp(false);
      // Takes over the count as it stands, so Sync does not put the lamp out a second time for
      // this failure.
      lampOffsShown = link.LampOffs();
      return;
    case LinkEventKind::kLateAnswer:
    case LinkEventKind::kUnsolicited:
      // Every chunk that is not taken for a write's answer shows its first
      // two bytes, checked or not.
      view.SetText(Control::Memo13, FormatGeneral(link.HeaderWord()));
      return;
    default:
      return;
  }
}

void PanelPresenter::ShowLinkLamp(bool lit) {
  lampShown = lit;
  if (lit) {
    // The lit picture lies over the dark one; showing it is enough.
    view.SetVisible(kLinkLampPictures.lit, true);
  } else {
    view.SetVisible(kLinkLampPictures.lit, false);
    view.SetVisible(kLinkLampPictures.dark, true);
  }
}

// The tests are independent because one block may hold several of these registers. The status part
// comes last: its error text goes to Memo3, the cell the PV is written to, and has to replace it.
void PanelPresenter::ShowBlock(std::uint8_t block) {
  const link::RegisterImage& image = link.Image();
  if (block == link::kRegisterMap[link::kSpRegister].block) {
    // Diagnostic: the raw SP as received, unsigned.
    view.SetText(Control::Memo12, FormatGeneral(image.registers[link::kSpRegister]));
  }
  if (block == link::kRegisterMap[link::kDpRegister].block) {
    view.SetText(Control::Memo3, RegisterText(image, link::kPvRegister));
    view.SetText(Control::Memo7, RegisterText(image, link::kSpRegister));
  }
  if (block != link::kRegisterMap[link::kStatusRegister].block) {
    return;
  }
  const std::uint16_t status = image.registers[link::kStatusRegister];
  // With no error bit set the PV cell keeps the PV.
  if (const std::string_view error = link::ErrorCodeText(status); !error.empty()) {
    view.SetText(Control::Memo3, error);
  }
  for (std::size_t i = 0; i < link::kStatusLamps.size(); ++i) {
    // Both pictures are set each time, so exactly one of a status lamp's two is visible, unlike
    // the link lamp, whose dark picture stays on beneath the lit one.
    const bool lit = link::LampLit(link::kStatusLamps[i], status);
    view.SetVisible(kStatusLampPictures[i].lit, lit);
    view.SetVisible(kStatusLampPictures[i].dark, !lit);
  }
}

}  // namespace panel::values
