// The lamp pictures, drawn in code: round lamps for the link and the port,
// small rectangular ones for the status, upright and segment lamps. The
// panel and the tools that show a controller's lamps (the bus overview)
// draw them alike.
#pragma once

#include <QPixmap>
#include <QSize>

namespace panel::pictures {

inline constexpr int kRoundLampSize = 32;

// A red disc in a black ring with short red rays; transparent around it.
QPixmap RoundLampLit();
// A black disc in a white ring; transparent around it.
QPixmap RoundLampDark();
// Plain red.
QPixmap SmallLampLit(QSize size);
// White with a grey dotted edge.
QPixmap SmallLampDark(QSize size);

}  // namespace panel::pictures
