// The SET/ENTER entries of SP and the four menus, and the five program
// commands. A first press opens the entry's edit cell with the value shown;
// the second converts the typed text and writes it to the controller.
#pragma once

#include <array>
#include <cstddef>

#include "link/register_map.h"
#include "link/register_writer.h"
#include "values/parameter_tables.h"
#include "view/panel_model.h"

namespace panel::values {

inline constexpr std::string_view kSetCaption = "SET";
inline constexpr std::string_view kEnterCaption = "ENTER";

// Where an entry stands: closed (its button reads SET) or open for typing
// (its edit cell shows, its button reads ENTER).
enum class EntryState : std::uint8_t { kClosed, kEditing };

class ParameterEntries {
 public:
  // Reads what is shown and typed from `panel`, the DP from `image`, and
  // sends writes to `writer`.
  ParameterEntries(view::PanelModel& panel, link::RegisterWriter& writer,
                   const link::RegisterImage& image);

  // A press of an entry's button: BitBtn5 (SP) or BitBtn1 to BitBtn4.
  void EntryButtonClick(Control button);
  // A press of program command button `index` (0 for RUN ... 4 for END).
  void ProgramCommandClick(std::size_t index);
  // Drops the entry of `button` if it is open: nothing is sent.
  void Close(Control button);

  EntryState State(Control button) const;

 private:
  const MenuItem* SelectedItem(const Entry& entry) const;
  void Commit(const Entry& entry);
  void SetState(const Entry& entry, EntryState next);

  view::PanelModel& panel;
  link::RegisterWriter& writer;
  const link::RegisterImage& image;
  std::array<EntryState, kEntryCount> states{};
};

}  // namespace panel::values
