// What the crash-handler tests share: a fresh home folder with a desktop, recorded logs,
// a tick counter and a clock that the test sets, and scripted dialogs or the Qt ones.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "app/exceptions.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/services.h"
#include "support/fixturehome.h"
#include "support/scripteddialogs.h"
#include "support/servicesrecorder.h"

namespace crashtest {

// A kind exception whose frames the test chooses.
template <class Kind>
class WithFrames : public Kind {
public:
    WithFrames(const QString& message, const QStringList& frames)
        : Kind(message)
    {
        this->setStack(frames);
    }
};

// A fresh home with a desktop, the recorded logs, and the tick counter and clock of the test;
// the dialogs are the Qt ones.
class CrashTestBase : public ::testing::Test {
protected:
    testsupport::FixtureHome fixture;  // HOME and the desktop ~/Desktop, made afresh
    testsupport::ServicesRecorder recorder;
    qint64 now = 1000;
    // The local date and time the crash report's name is made from; it stands still unless
    // the test moves it.
    QDateTime clock{QDate(2024, 3, 5), QTime(14, 7, 9)};

    void SetUp() override
    {
        platform::setTicksSource([this] { return now; });
        platform::setDateTimeSource([this] { return clock; });
        Exceptions::resetQuittingGuard();
    }

    void TearDown() override
    {
        platform::setTicksSource({});
        platform::setDateTimeSource({});
        Exceptions::resetQuittingGuard();
    }

    QStringList& debugLines() { return recorder.debugLines; }

    QString desktopPath() const { return fixture.desktop().absolutePath(); }

    QStringList desktopFiles() const
    {
        return QDir(desktopPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QByteArray readDesktopFile(const QString& name) const
    {
        return testsupport::readBytes(fixture.desktop().child(name)).value_or(QByteArray());
    }

    // The system-log lines so far, each checked to be of the level 1003.
    QStringList systemTexts() const
    {
        QStringList texts;
        for (const auto& [level, line] : recorder.systemLines) {
            EXPECT_EQ(level, 1003) << line.toStdString();
            texts.append(line);
        }
        return texts;
    }
    void clearLogs()
    {
        recorder.systemLines.clear();
        recorder.debugLines.clear();
    }
};

// The same with scripted dialogs, which record each dialog and answer it.
class CrashTest : public CrashTestBase {
protected:
    testsupport::ScriptedDialogs dialogs;
    testsupport::DialogsScope dialogsScope{dialogs};

    void SetUp() override
    {
        CrashTestBase::SetUp();
        // A dialog without a scripted answer is answered with Ignore.
        dialogs.defaultMessageDialogAnswer = platform::Dialogs::Button::Cancel;
    }

    // Makes the n-th message dialog (counted from 1) run `action` before it answers.
    void onDialog(size_t n, std::function<void()> action)
    {
        auto previous = dialogs.onMessageDialog;
        dialogs.onMessageDialog = [this, n, action, previous](const platform::Dialogs::MessageDialog& d) {
            if (previous)
                previous(d);
            if (dialogs.messageDialogs.size() == n)
                action();
        };
    }

    const std::vector<platform::Dialogs::MessageDialog>& shown() const { return dialogs.messageDialogs; }
};

// The fixed text of the crash dialog.
inline QString fixedDialogText()
{
    return QStringLiteral(
        "A text file with the crash details has been created on your desktop. You may send the "
        "file to the developer of this program.\r"
        "\r"
        "You have the following choices now:\r"
        "\r"
        "\u2022 Ignore \u2014 ignore this error and continue using the application.\r"
        "\u2022 Quit \u2014 quit this application. Upon relaunch, you will be given the option to "
        "reset all custom settings to see if that avoids the error in the future.");
}

} // namespace crashtest
