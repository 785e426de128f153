/*
 * Records each dialog call in its own list and in the shared calls log, then answers from the
 * front of that call's queue; an empty queue yields null or defaultMessageDialogAnswer and adds to
 * unansweredCalls. DialogsScope installs a Dialogs and puts the previously installed one back when
 * it is destroyed.
 */
#include "scripteddialogs.h"

namespace testsupport {

void ScriptedDialogs::messageBox(const QString& text)
{
    messageBoxes << text;
    calls << QStringLiteral("messageBox: ") + text;
    if (onMessageBox)
        onMessageBox(text);
}

platform::Dialogs::Button ScriptedDialogs::messageDialog(const MessageDialog& dialog)
{
    messageDialogs.push_back(dialog);
    calls << QStringLiteral("messageDialog: ") + dialog.message;
    // The hook runs before the queue is read, so it can push the answer for this very call.
    if (onMessageDialog)
        onMessageDialog(dialog);
    if (messageDialogAnswers.empty()) {
        ++unansweredCalls;
        return defaultMessageDialogAnswer;
    }
    const Button answer = messageDialogAnswers.front();
    messageDialogAnswers.pop_front();
    return answer;
}

platform::FileRef ScriptedDialogs::openFile(QWidget* parent, const platform::FileType& filter)
{
    openFileFilters.push_back(filter);
    // Filters and parents are pushed together, so the same index in both describes the same call.
    openFileParents.push_back(parent);
    calls << QStringLiteral("openFile: ") + filter.name;
    if (openFileAnswers.empty()) {
        ++unansweredCalls;
        return {};
    }
    const platform::FileRef answer = openFileAnswers.front();
    openFileAnswers.pop_front();
    return answer;
}

platform::FileRef ScriptedDialogs::selectFolder(QWidget*)
{
    ++selectFolderCalls;
    calls << QStringLiteral("selectFolder");
    if (selectFolderAnswers.empty()) {
        ++unansweredCalls;
        return {};
    }
    const platform::FileRef answer = selectFolderAnswers.front();
    selectFolderAnswers.pop_front();
    return answer;
}

void ScriptedDialogs::beep()
{
    ++beeps;
    calls << QStringLiteral("beep");
}

DialogsScope::DialogsScope(platform::Dialogs& dialogs)
    : m_previous(platform::Dialogs::install(&dialogs))
{
}

DialogsScope::~DialogsScope()
{
    // Nested scopes restore correctly only when they end in reverse order of creation.
    platform::Dialogs::install(m_previous);
}

} // namespace testsupport
