/*
 * Shortens texts in two stages: first the whole text by characters, then each word by its width in
 * pixels. FitMessageBox and FitLabel both rely on FitText and then turn on word wrap, which breaks
 * the lines at the blanks that were kept.
 */
#include "box_text/box_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>

namespace panel::box_text {

namespace {

const QString kLeftOut = QStringLiteral("…");

QString KeepStartAndEnd(const QString& text, qsizetype longest) {
  if (text.size() <= longest) {
    return text;
  }
  // The mark counts towards the limit: for 600 characters each half gets (600 - 1) / 2 = 299,
  // which gives 599 in all.
  const qsizetype half = (longest - kLeftOut.size()) / 2;
  return text.left(half) + kLeftOut + text.right(half);
}

}  // namespace

QString FitText(const QString& text, const QFontMetrics& metrics, int width) {
  static const QRegularExpression kBlanks(QStringLiteral("(\\s+)"));
  const QString shortened = KeepStartAndEnd(text, kLongestText);
  QString fitted;
  qsizetype from = 0;
  // Word by word, the blanks between them kept as they are.
  QRegularExpressionMatchIterator blanks = kBlanks.globalMatch(shortened);
  // Equality is allowed so that a text ending in blanks gets one last round with an empty word,
  // which then leaves the loop.
  while (from <= shortened.size()) {
    const QRegularExpressionMatch blank = blanks.hasNext() ? blanks.next() : QRegularExpressionMatch();
    const qsizetype end = blank.hasMatch() ? blank.capturedStart() : shortened.size();
    const QString word = shortened.mid(from, end - from);
    fitted += metrics.horizontalAdvance(word) > width
                  ? metrics.elidedText(word, Qt::ElideMiddle, width)
                  : word;
    if (!blank.hasMatch()) {
      break;
    }
    fitted += blank.captured(1);
    from = blank.capturedEnd();
  }
  return fitted;
}

void FitMessageBox(QMessageBox& box) {
  const QFontMetrics metrics(box.font());
  // The whole texts are read before the setters below replace them, as the details need them.
  const QString text = box.text();
  const QString informative = box.informativeText();
  const QString fittedText = FitText(text, metrics);
  const QString fittedInformative = FitText(informative, metrics);
  box.setText(fittedText);
  box.setInformativeText(fittedInformative);
  for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
    if (auto* label = box.findChild<QLabel*>(QString::fromLatin1(name))) {
      label->setWordWrap(true);
      // Quoted names may contain characters that look like markup; plain text shows them as typed.
      label->setTextFormat(Qt::PlainText);
    }
  }
  if (fittedText != text || fittedInformative != informative) {
    box.setDetailedText(informative.isEmpty() ? text : text + u'\n' + informative);
  }
}

void FitLabel(QLabel& label, const QString& text, int width) {
  label.setText(FitText(text, label.fontMetrics(), width));
  label.setWordWrap(true);
}

}  // namespace panel::box_text
