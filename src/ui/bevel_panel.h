// A flat panel with the classic 3-D bevels: a raised or lowered outer edge
// and an optional inner one, an optional centred caption, and a fill colour.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace panel::ui {

enum class Bevel : unsigned char { kNone, kRaised, kLowered };

class BevelPanel : public QWidget {
 public:
  BevelPanel(QWidget* parent, Bevel outer, Bevel inner, QColor fill);

  void SetCaption(const QString& text) {
    caption = text;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Bevel outer;
  Bevel inner;
  QColor fill;
  QString caption;
};

}  // namespace panel::ui
