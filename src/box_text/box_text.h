// Texts fitted to a message box. A box quotes what the operator typed or
// picked (a port name, a file's path), and a name of thousands of
// characters, or one long word, would make it wider or taller than the
// screen. A word too wide for the box is shortened in its middle, keeping
// its start and its end (a path's folder and its file name); a text too
// long for a box keeps its start and its end. The lines then wrap at their
// blanks, and a box whose text was shortened keeps the whole of it under
// its details.
#pragma once

#include <QFontMetrics>
#include <QString>

class QLabel;
class QMessageBox;

namespace panel::box_text {

// The widest line of a box's text, in pixels, and the most characters a
// box shows.
inline constexpr int kLineWidth = 480;
inline constexpr qsizetype kLongestText = 600;

// `text` with each word fitted to `width` pixels and the whole to
// kLongestText characters; "…" marks what was left out.
QString FitText(const QString& text, const QFontMetrics& metrics, int width = kLineWidth);

// Fits the box's text and informative text, wraps them at blanks, and puts
// the whole texts under the details when either was shortened.
void FitMessageBox(QMessageBox& box);

// Fits a label's text and wraps it at blanks.
void FitLabel(QLabel& label, const QString& text, int width = kLineWidth);

}  // namespace panel::box_text
