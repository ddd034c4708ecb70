// On Windows the panel uses the system's Song face (SimSun) as it is: the
// system's font engine reads a face's glyphs as they are drawn, without
// mapping the whole file, so there is nothing to gain from a cut-down face
// and no subsetter to make one.

#include <QStandardPaths>

#include "ui/panel_characters.h"
#include "ui/panel_faces.h"

namespace panel::ui {

std::string_view PanelCharacters() {
  return kPanelCharacters;
}

QString PanelFaceCacheFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QByteArray CutDownPanelFace(std::string_view, const QString&) {
  return {};
}

bool RegisterPanelMingFace(std::string_view) {
  return false;
}

}  // namespace panel::ui
