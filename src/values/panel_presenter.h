// What the panel shows of the controller link: the link lamp, the header
// word of each chunk, the raw SP of block 0, the PV and SP once the DP's
// block is decoded, and the error code and status lamps once the status
// word's. The link knows no screen; this turns what it reports and holds
// into the panel's cells and pictures, in the order the link did it.
#pragma once

#include <array>
#include <cstdint>

#include "link/controller_link.h"
#include "link/link_events.h"
#include "link/status_word.h"
#include "view/panel_view.h"

namespace panel::values {

// A lamp shows its lit picture over its dark one.
struct LampPictures {
  view::Control lit;
  view::Control dark;
};
// The link lamp, and the status lamps of the strip in the order of
// link::kStatusLamps.
inline constexpr LampPictures kLinkLampPictures{view::Control::Image14, view::Control::Image7};
inline constexpr std::array<LampPictures, link::kStatusLamps.size()> kStatusLampPictures{{
    {view::Control::Image13, view::Control::Image4},
    {view::Control::Image15, view::Control::Image5},
    {view::Control::Image27, view::Control::Image6},
    {view::Control::Image29, view::Control::Image8},
    {view::Control::Image30, view::Control::Image10},
    {view::Control::Image31, view::Control::Image11},
}};

class PanelPresenter {
 public:
  // Shows `link` on `view`; the link must outlive the presenter, which
  // observes it from now on.
  PanelPresenter(view::PanelView& view, link::ControllerLink& link);

  // After each input the link handled (a tick, a chunk, a setting): the
  // link lamp as the link left it, put out again when the link put it out.
  void Sync();

 private:
  void Show(const link::LinkEvent& event);
  void ShowBlock(std::uint8_t block);
  void ShowLinkLamp(bool lit);

  view::PanelView& view;
  const link::ControllerLink& link;
  bool lampShown = false;  // the panel starts with the lamp dark
  std::uint32_t lampOffsShown = 0;
};

}  // namespace panel::values
