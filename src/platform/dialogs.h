// Dialogs: the one way the system asks or tells the player something. The Qt implementation
// is installed by default; tests install a scripted one.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/files.h"

class QWidget;

namespace platform {

// A file type that filters the open-file dialog: files whose name ends in "." + extension.
// The Qt dialog shows it as `name` + " (*.ext1 *.ext2)", e.g. "Zip (*.zip)"; macType and
// macCreator are kept for the file type's description and not used on Linux.
struct FileType {
    QString name;
    QStringList extensions;
    QString macType;
    QString macCreator;
};

class Dialogs {
public:
    enum class Icon { Note, Caution, Stop };
    enum class Button { Action, Cancel };
    struct MessageDialog {
        Icon icon = Icon::Note;
        QString message;
        QString explanation;
        QString actionCaption = QStringLiteral("OK");
        QString cancelCaption;            // empty: the platform's default caption ("Cancel")
        bool cancelVisible = false;
        QWidget* window = nullptr;        // modal within this window; null: application-modal
    };

    virtual ~Dialogs() = default;
    // The texts of both may come from files, archives and the server: the Qt dialogs show
    // each through shownText(), as plain text, never as HTML, with each line end (LF, CR,
    // CR LF) breaking one line; the player can select the text as the style allows.
    //
    // An alert with one text and an OK button, modal for the application; returns when the
    // player dismisses it.
    virtual void messageBox(const QString& text) = 0;
    // The message (main text) and explanation (informative text) with the action button
    // (the default button) and, when cancelVisible, the cancel button (the Escape button).
    // Shown as a sheet of `window` (window-modal) or application-modal when window is null.
    // Returns the button pressed; closing the dialog otherwise counts as Cancel when the
    // cancel button is visible, else as Action.
    virtual Button messageDialog(const MessageDialog& dialog) = 0;
    // The chosen file, or null when cancelled.
    virtual FileRef openFile(QWidget* parent, const FileType& filter) = 0;
    // The chosen folder, or null when cancelled.
    virtual FileRef selectFolder(QWidget* parent) = 0;
    virtual void beep() = 0;

    // The most a shown text keeps: characters (line ends included) and lines.
    static constexpr qsizetype kShownCharacters = 2000;
    static constexpr qsizetype kShownLines = 40;
    // A text as the Qt dialogs show it (always as plain text): unchanged when it is within
    // kShownCharacters and kShownLines, else its beginning, a line holding only U+2026 "..."
    // and its end, together within both limits. A line ends at LF, CR, CR LF, U+2028 or U+2029.
    static QString shownText(const QString& text);

    // The title of the Qt message boxes and message dialogs; empty (the default) leaves Qt's
    // own, the program's name.
    static void setTitle(const QString& title);
    static QString title();

    // The dialogs in use (the Qt ones unless a test installed others).
    static Dialogs& current();
    // Installs `dialogs` (not owned); nullptr restores the Qt dialogs. Returns the dialogs
    // installed before (nullptr for the Qt ones), so a scope can put them back.
    static Dialogs* install(Dialogs* dialogs);
};

} // namespace platform
