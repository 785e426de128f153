// Driving the real Qt message boxes of platform::Dialogs in a test: the box that comes up, its
// buttons and labels, and how tall a text is in a label like one of them.
//
//   testsupport::whenMessageBoxShows([&](QMessageBox* box) {
//       QLabel* label = testsupport::boxLabel(box, testsupport::kInformativeLabel);
//       ... look at the box ...
//       box->buttons().first()->click();
//   });
//   platform::Dialogs::current().messageDialog(dialog);
#pragma once

#include <QString>
#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;

namespace testsupport {

// Qt's object names of the two text labels of a message box.
inline constexpr char kTextLabel[] = "qt_msgbox_label";
inline constexpr char kInformativeLabel[] = "qt_msgbox_informativelabel";

// Runs `act` on the first QMessageBox that becomes the active modal widget.
void whenMessageBoxShows(std::function<void(QMessageBox*)> act);

// The button of the box with that caption, or null.
QPushButton* buttonWithText(QMessageBox* box, const QString& text);

// The label of the box with that object name, or null.
QLabel* boxLabel(QMessageBox* box, const char* name);

// `count` lines of one letter each, to measure the height of that many lines.
QString linesOfOneLetter(int count);

// The height of `text` at `width` in a new label set up like `label`: same font, text format,
// wrapping, alignment, margins and text interaction, so that it draws the same way.
int heightInLabelLike(const QLabel& label, const QString& text, int width);

} // namespace testsupport
