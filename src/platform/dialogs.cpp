#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace platform {
namespace {

// A cut text keeps at most kHeadLines lines and kHeadCharacters characters of its beginning,
// the line of kCutLine and at most kTailLines lines and kTailCharacters characters of its end:
// both limits of Dialogs::shownText() hold.
const QString kCutLine = QStringLiteral("\n\u2026\n");
constexpr qsizetype kCutLineCharacters = 3;
constexpr qsizetype kHeadLines = Dialogs::kShownLines / 2;
constexpr qsizetype kTailLines = Dialogs::kShownLines - 1 - kHeadLines;
constexpr qsizetype kHeadCharacters = (Dialogs::kShownCharacters - kCutLineCharacters) / 2;
constexpr qsizetype kTailCharacters = Dialogs::kShownCharacters - kCutLineCharacters - kHeadCharacters;

bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

// The characters of the line end that starts at `at`: 2 for CR LF, else 1.
qsizetype lineEndForwards(const QString& text, qsizetype at)
{
    return text.at(at) == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n' ? 2 : 1;
}

// The characters of the line end that ends just before `at`: 2 for CR LF, else 1.
qsizetype lineEndBackwards(const QString& text, qsizetype at)
{
    return text.at(at - 1) == u'\n' && at >= 2 && text.at(at - 2) == u'\r' ? 2 : 1;
}

// The length of the beginning that is kept, never ending inside a surrogate pair.
qsizetype headLength(const QString& text)
{
    qsizetype end = 0;
    qsizetype lines = 1;
    while (end < text.size()) {
        const bool lineEnd = isLineEnd(text.at(end));
        if (lineEnd && lines == kHeadLines)
            break;
        const qsizetype step = lineEnd ? lineEndForwards(text, end) : 1;
        if (end + step > kHeadCharacters)
            break;
        end += step;
        lines += lineEnd ? 1 : 0;
    }
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

// Where the end that is kept starts, never inside a surrogate pair.
qsizetype tailStart(const QString& text)
{
    qsizetype start = text.size();
    qsizetype lines = 1;
    while (start > 0) {
        const bool lineEnd = isLineEnd(text.at(start - 1));
        if (lineEnd && lines == kTailLines)
            break;
        const qsizetype step = lineEnd ? lineEndBackwards(text, start) : 1;
        if (text.size() - start + step > kTailCharacters)
            break;
        start -= step;
        lines += lineEnd ? 1 : 0;
    }
    if (start < text.size() && text.at(start).isLowSurrogate())
        ++start;
    return start;
}

// Whether the text is within both limits; only a text short enough is looked at.
bool fitsAsShown(const QString& text)
{
    if (text.size() > Dialogs::kShownCharacters)
        return false;
    qsizetype lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineEnd(text.at(i))) {
            i += lineEndForwards(text, i) - 1;
            ++lines;
        }
    }
    return lines <= Dialogs::kShownLines;
}

QString& dialogTitle()
{
    static QString title;
    return title;
}

void applyTitle(QMessageBox& box)
{
    if (!dialogTitle().isEmpty())
        box.setWindowTitle(dialogTitle());
}

// Every label of the box shows plain text and follows no link. Its text can be selected and
// copied as the style allows in message boxes; the style's link flags are left out.
void makeLabelsPlain(QMessageBox& box)
{
    const Qt::TextInteractionFlags links = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    const Qt::TextInteractionFlags flags = Qt::TextInteractionFlags(
        box.style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, &box)) & ~links;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(flags);
    }
}

// The text handed to a label: each CR, CR LF and U+2029 becomes one LF. A plain label that
// allows no selection draws its text with QPainter, which breaks lines only at LF and U+2028
// and turns a CR into a blank; a selectable one lays it out as a text document, which breaks
// at each of them. With LF both break the same lines, whatever the style allows.
QString withLabelLineEnds(const QString& text)
{
    QString ends = text;
    ends.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ends.replace(u'\r', u'\n');
    ends.replace(QChar::ParagraphSeparator, u'\n');
    return ends;
}

// The texts of a message box come from files, archives and the server too; Qt would show one
// that looks like HTML as rich text (a picture read from a file, a link that opens the
// browser). Every text is shown through Dialogs::shownText() and only ever goes into a label
// that is plain already. Qt makes the informative label, for automatic text, when it first
// gets a text: it gets a blank first, and its own text once it is plain.
void setTexts(QMessageBox& box, const QString& text, const QString& informativeText)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(withLabelLineEnds(Dialogs::shownText(text)));
    if (!informativeText.isEmpty())
        box.setInformativeText(QStringLiteral(" "));
    makeLabelsPlain(box);
    if (!informativeText.isEmpty())
        box.setInformativeText(withLabelLineEnds(Dialogs::shownText(informativeText)));
}

class QtDialogs final : public Dialogs {
public:
    void messageBox(const QString& text) override
    {
        QMessageBox box;
        box.setWindowModality(Qt::ApplicationModal);
        applyTitle(box);
        setTexts(box, text, QString());
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }

    Button messageDialog(const MessageDialog& dialog) override
    {
        QMessageBox box(dialog.window);
        box.setWindowModality(dialog.window ? Qt::WindowModal : Qt::ApplicationModal);
        applyTitle(box);
        switch (dialog.icon) {
        case Icon::Note:
            box.setIcon(QMessageBox::Information);
            break;
        case Icon::Caution:
            box.setIcon(QMessageBox::Warning);
            break;
        case Icon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        setTexts(box, dialog.message, dialog.explanation);
        QPushButton* action = box.addButton(dialog.actionCaption, QMessageBox::AcceptRole);
        box.setDefaultButton(action);
        QPushButton* cancel = nullptr;
        if (dialog.cancelVisible) {
            cancel = box.addButton(QMessageBox::Cancel);
            if (!dialog.cancelCaption.isEmpty())
                cancel->setText(dialog.cancelCaption);
            box.setEscapeButton(cancel);
        } else {
            box.setEscapeButton(action);
        }
        box.exec();
        if (cancel && box.clickedButton() != action)
            return Button::Cancel;
        return Button::Action;
    }

    FileRef openFile(QWidget* parent, const FileType& filter) override
    {
        QStringList patterns;
        for (const QString& extension : filter.extensions)
            patterns << QStringLiteral("*.") + extension;
        QString nameFilter;
        if (!patterns.isEmpty())
            nameFilter = filter.name + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
                         + QLatin1Char(')');
        const QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                            nameFilter);
        return chosen.isEmpty() ? FileRef() : FileRef::fromPath(chosen);
    }

    FileRef selectFolder(QWidget* parent) override
    {
        const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), QString(),
                                                                 QFileDialog::ShowDirsOnly);
        return chosen.isEmpty() ? FileRef() : FileRef::fromPath(chosen);
    }

    void beep() override { QApplication::beep(); }
};

QtDialogs& qtDialogs()
{
    static QtDialogs dialogs;
    return dialogs;
}

Dialogs* installed = nullptr;

} // namespace

QString Dialogs::shownText(const QString& text)
{
    if (fitsAsShown(text))
        return text;
    return text.left(headLength(text)) + kCutLine + text.mid(tailStart(text));
}

void Dialogs::setTitle(const QString& title)
{
    dialogTitle() = title;
}

QString Dialogs::title()
{
    return dialogTitle();
}

Dialogs& Dialogs::current()
{
    return installed ? *installed : qtDialogs();
}

Dialogs* Dialogs::install(Dialogs* dialogs)
{
    Dialogs* previous = installed;
    installed = dialogs;
    return previous;
}

} // namespace platform
