/*
 * Builds a non-modal warning dialog: an icon beside a bold text and its detail, with an OK button
 * below. ShowNotice creates and shows it and returns without waiting; the dialog then lives until
 * it is closed and deletes itself.
 */
#include "tools/trend/trend_notice.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "box_text/box_text.h"

namespace panel::tools {

namespace {

constexpr int kIconSize = 32;
constexpr int kTextWidth = 420;

}  // namespace

TrendNotice::TrendNotice(const QString& title, const QString& text, const QString& detail,
                         QWidget* parent)
    : QDialog(parent), detail(detail) {
  setObjectName(QStringLiteral("TrendNotice"));
  // Taken over before the labels are built, as the bold font below is derived from it.
  if (parent != nullptr) {
    setFont(parent->font());
  }
  setWindowTitle(title);
  // OK ends in accept(), which also deletes the dialog, so a pointer from ShowNotice must not be
  // used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kIconSize));
  icon->setAlignment(Qt::AlignTop);
  textLabel = new QLabel(text, this);
  textLabel->setObjectName(QStringLiteral("NoticeText"));
  // Plain text, so a path or message holding markup characters is shown as it stands.
  textLabel->setTextFormat(Qt::PlainText);
  QFont bold = font();
  bold.setBold(true);
  textLabel->setFont(bold);
  detailLabel = new QLabel(this);
  detailLabel->setObjectName(QStringLiteral("NoticeDetail"));
  detailLabel->setTextFormat(Qt::PlainText);
  box_text::FitLabel(*detailLabel, detail, kTextWidth);
  detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detailLabel->setFixedWidth(kTextWidth);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(textLabel);
  texts->addWidget(detailLabel);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Size limits are settled before the notice exists.
  layout->activate();
}

QString TrendNotice::Text() const {
  return textLabel->text();
}

QString TrendNotice::Detail() const {
  return detail;
}

TrendNotice* ShowNotice(QObject* owner, const QString& title, const QString& text,
                        const QString& detail) {
  // An owner that is null or not a widget casts to null, and the notice becomes a window without a
  // parent.
  auto* notice = new TrendNotice(title, text, detail, qobject_cast<QWidget*>(owner));
  notice->show();
  return notice;
}

}  // namespace panel::tools
