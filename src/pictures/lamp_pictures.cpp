/*
 * Paints the lamp images on fresh pixmaps and returns them by value, keeping nothing between
 * calls. The round pair shares one canvas size and centre, so swapping lit for dark in place
 * shifts nothing, while the small pair takes the caller's size. Because they create pixmaps, they
 * need a running QGuiApplication.
 */
#include "pictures/lamp_pictures.h"

#include <QPainter>
#include <QPen>
#include <QtMath>

namespace panel::pictures {
namespace {

const QColor kLampRed(255, 0, 0);
const QColor kDottedEdgeGrey(128, 128, 128);

QPixmap TransparentSquare(int size) {
  QPixmap pixmap(size, size);
  // A new QPixmap holds undefined pixels, so the fill must come before any painting.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QPixmap RoundLampLit() {
  QPixmap pixmap = TransparentSquare(kRoundLampSize);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kRoundLampSize / 2.0, kRoundLampSize / 2.0);
  // Eight short rays around the disc.
  painter.setPen(QPen(kLampRed, 2, Qt::SolidLine, Qt::RoundCap));
  for (int ray = 0; ray < 8; ++ray) {
    const double angle = ray * M_PI / 4.0;
    const QPointF direction(qCos(angle), qSin(angle));
    // The round cap adds 1 at each end, so a ray spans 11 to 16 from the centre: clear of the
    // ring, which ends at 10, and just within the 32-pixel canvas.
    painter.drawLine(centre + direction * 12.0, centre + direction * 15.0);
  }
  painter.setPen(QPen(Qt::black, 2));
  painter.setBrush(kLampRed);
  painter.drawEllipse(centre, 9.0, 9.0);
  return pixmap;
}

QPixmap RoundLampDark() {
  QPixmap pixmap = TransparentSquare(kRoundLampSize);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kRoundLampSize / 2.0, kRoundLampSize / 2.0);
  painter.setPen(QPen(QColor(96, 96, 96), 1));
  painter.setBrush(Qt::white);
  painter.drawEllipse(centre, 11.5, 11.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(centre, 8.5, 8.5);
  return pixmap;
}

QPixmap SmallLampLit(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(kLampRed);
  return pixmap;
}

QPixmap SmallLampDark(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setPen(QPen(kDottedEdgeGrey, 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  // A 1-pixel outline covers one pixel more than the given width and height, so a 10 by 6 lamp
  // draws 9 by 5 to keep its right and bottom edges.
  painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
  return pixmap;
}

}  // namespace panel::pictures
