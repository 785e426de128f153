// ScriptedDialogs: the Dialogs of a test. It answers from queues filled beforehand and records
// every dialog shown; DialogsScope installs it for a scope and puts the previous dialogs (the
// Qt ones, normally) back afterwards.
//
//   testsupport::ScriptedDialogs dialogs;
//   testsupport::DialogsScope scope(dialogs);
//   dialogs.openFileAnswers.push_back(fixture.at("Hearthvale4.3.2.zip"));
//   ... run the code under test ...
//   EXPECT_EQ(dialogs.messageBoxes, QStringList{"..."});
#pragma once

#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "platform/dialogs.h"

namespace testsupport {

class ScriptedDialogs : public platform::Dialogs {
public:
    // Answers, taken from the front; an empty queue answers null (cancelled) or
    // defaultMessageDialogAnswer, and counts in unansweredCalls.
    std::deque<platform::FileRef> openFileAnswers;
    std::deque<platform::FileRef> selectFolderAnswers;
    std::deque<Button> messageDialogAnswers;
    Button defaultMessageDialogAnswer = Button::Action;

    // What was shown, in order.
    QStringList messageBoxes;
    std::vector<MessageDialog> messageDialogs;
    std::vector<platform::FileType> openFileFilters;
    std::vector<QWidget*> openFileParents;
    int selectFolderCalls = 0;
    int beeps = 0;
    int unansweredCalls = 0;
    // Every call as one line, e.g. "messageBox: text", "messageDialog: message",
    // "openFile: Zip", "selectFolder", "beep": the order across kinds.
    QStringList calls;

    // Run when a message box or message dialog is shown (after it is recorded), e.g. to look
    // at the state of the window at that moment.
    std::function<void(const QString&)> onMessageBox;
    std::function<void(const MessageDialog&)> onMessageDialog;

    void messageBox(const QString& text) override;
    Button messageDialog(const MessageDialog& dialog) override;
    platform::FileRef openFile(QWidget* parent, const platform::FileType& filter) override;
    platform::FileRef selectFolder(QWidget* parent) override;
    void beep() override;
};

class DialogsScope {
public:
    explicit DialogsScope(platform::Dialogs& dialogs);
    ~DialogsScope();
    DialogsScope(const DialogsScope&) = delete;
    DialogsScope& operator=(const DialogsScope&) = delete;

private:
    platform::Dialogs* m_previous;
};

} // namespace testsupport
