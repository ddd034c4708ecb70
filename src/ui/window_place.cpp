/*
 * Adds up the areas of the caption strip's parts on the given screens; a sum of half the strip or
 * more keeps the remembered place.
 */
#include "ui/window_place.h"

namespace panel::ui {

namespace {

qint64 Area(const QRect& rect) {
  return rect.isEmpty() ? 0 : static_cast<qint64>(rect.width()) * rect.height();
}

}  // namespace

QPoint WindowPlace(const QPoint& remembered, const QSize& frame, int captionHeight,
                   const QList<QRect>& screens, const QRect& primary) {
  const QRect caption(remembered, QSize(frame.width(), captionHeight));
  // Screens do not overlap: the parts on each add up.
  qint64 shown = 0;
  for (const QRect& screen : screens) {
    shown += Area(caption.intersected(screen));
  }
  // Without the first test a strip of no area would pass, as 0 >= 0.
  if (Area(caption) > 0 && 2 * shown >= Area(caption)) {
    return remembered;
  }
  const QRect centred(QPoint(0, 0), frame);
  // A 1920x1080 primary at (0, 0) and an 800x600 frame give (959, 539) - (399, 299) = (560, 240).
  return primary.center() - centred.center();
}

}  // namespace panel::ui
