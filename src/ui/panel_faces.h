// The panel's Chinese text is set in AR PL UMing, a Ming face of 21 MB that
// holds some 30,000 glyphs, of which the panel shows about two hundred.
// Rendering straight from the system's file maps megabytes of it into the
// process (every glyph read faults in the 64 KiB around it). So the panel
// cuts the face down to printable ASCII and the characters of its own
// texts, and registers that small face under a name of its own; the system
// face stays behind it as the fallback for any other character. The cut
// takes tens of milliseconds, so it is kept in the user's cache folder and
// read from there at the next start.
#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

namespace panel::ui {

// The system face the panel's Song/Ming text is cut from.
inline constexpr char kSystemMingFamily[] = "AR PL UMing CN";
// The name the cut-down face is registered under. It keeps "AR PL UMing" so
// the system's font rules for that face (spacing, synthetic bold) apply.
inline constexpr char kPanelMingFamily[] = "AR PL UMing Panel";

// Registers the cut-down face once, for `text` (UTF-8) and printable ASCII.
// Returns whether it is registered; false when the system face or the
// subsetter is missing, and the panel then uses the system face as it is.
bool RegisterPanelMingFace(std::string_view text);

// Every character the panel's own sources and translations hold beyond
// ASCII, gathered at build time.
std::string_view PanelCharacters();

// The cut-down face for `text` (without registering it): read from
// `cacheFolder` when a cut of the same system face and characters is kept
// there, else cut and kept there. Empty when the system face or the
// subsetter is missing.
QByteArray CutDownPanelFace(std::string_view text, const QString& cacheFolder);
// Where the panel keeps its cut: the user's cache folder for the program.
QString PanelFaceCacheFolder();

}  // namespace panel::ui
