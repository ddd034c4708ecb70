// A notice the trend and the recorder show without holding the window
// thread: the poll runs on while the operator reads it. Its size is
// settled before it is shown, so showing it sets no size limits afterwards.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace panel::tools {

class TrendNotice : public QDialog {
  Q_OBJECT

 public:
  TrendNotice(const QString& title, const QString& text, const QString& detail, QWidget* parent);

  QString Text() const;
  // The detail as given (the notice shows a long one shortened).
  QString Detail() const;

 private:
  QLabel* textLabel = nullptr;
  QLabel* detailLabel = nullptr;
  QString detail;  // whole, as the label may show it shortened
};

// Shows a notice under `owner` (a widget, or nothing) and returns at once.
TrendNotice* ShowNotice(QObject* owner, const QString& title, const QString& text,
                        const QString& detail);

}  // namespace panel::tools
