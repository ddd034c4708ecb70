// Where the window opens when a place was remembered: there, when its
// caption strip would be at least half on the screens present now (so it
// can be seen and dragged); else in the middle of the primary screen. A
// place remembered on a screen since unplugged, or one that leaves only a
// corner of the window in sight, is not used.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace panel::ui {

// `remembered` is the frame's top left; `frame` the window's size with its
// frame, `captionHeight` the height of the caption strip at its top;
// `screens` the free areas of the screens present, `primary` that of the
// primary screen.
QPoint WindowPlace(const QPoint& remembered, const QSize& frame, int captionHeight,
                   const QList<QRect>& screens, const QRect& primary);

}  // namespace panel::ui
