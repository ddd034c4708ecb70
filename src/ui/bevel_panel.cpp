/*
 * Paints the panel in one pass: the fill, then up to two nested bevel rings, then the caption
 * centred in what they leave.
 */
#include "ui/bevel_panel.h"

#include <QPainter>

namespace panel::ui {
namespace {

const QColor kHighlight(255, 255, 255);
const QColor kShadow(160, 160, 160);

// One 1-pixel bevel ring inside `rect`; returns the rect inside it.
QRect DrawBevel(QPainter& painter, QRect rect, Bevel bevel) {
  if (bevel == Bevel::kNone) {
    return rect;
  }
  const QColor topLeft = bevel == Bevel::kRaised ? kHighlight : kShadow;
  const QColor bottomRight = bevel == Bevel::kRaised ? kShadow : kHighlight;
  painter.setPen(topLeft);
  painter.drawLine(rect.topLeft(), rect.topRight());
  painter.drawLine(rect.topLeft(), rect.bottomLeft());
  // Drawn second, so the top-right and bottom-left corner pixels, shared with the first pair, take
  // this colour.
  painter.setPen(bottomRight);
  painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  painter.drawLine(rect.topRight(), rect.bottomRight());
  return rect.adjusted(1, 1, -1, -1);
}

}  // namespace

BevelPanel::BevelPanel(QWidget* parent, Bevel outer, Bevel inner, QColor fill)
    : QWidget(parent), outer(outer), inner(inner), fill(fill) {
  // Qt no longer erases the background first, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void BevelPanel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), fill);
  // The outer ring's result bounds the inner one: two rings leave 96 x 46 of 100 x 50.
  const QRect inside = DrawBevel(painter, DrawBevel(painter, rect(), outer), inner);
  if (!caption.isEmpty()) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(inside, Qt::AlignCenter, caption);
  }
}

}  // namespace panel::ui
