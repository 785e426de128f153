// What the crash-handler tests share: a fresh home folder with a desktop, recorded logs,
// scripted dialogs and a tick counter that the test sets.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "app/exceptions.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/services.h"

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

// Records every message dialog and answers with the next scripted answer (Cancel when none
// is left). An answer may throw instead.
class RecordingDialogs : public platform::Dialogs {
public:
    using Answer = std::function<Button()>;

    std::vector<MessageDialog> shown;
    std::vector<Answer> answers;

    void answer(Button button)
    {
        answers.push_back([button] { return button; });
    }

    void messageBox(const QString& text) override { ADD_FAILURE() << "unexpected message box: " << text.toStdString(); }
    Button messageDialog(const MessageDialog& dialog) override
    {
        shown.push_back(dialog);
        if (shown.size() > answers.size())
            return Button::Cancel;
        return answers[shown.size() - 1]();
    }
    platform::FileRef openFile(QWidget*, const platform::FileType&) override
    {
        ADD_FAILURE() << "unexpected open-file dialog";
        return {};
    }
    platform::FileRef selectFolder(QWidget*) override
    {
        ADD_FAILURE() << "unexpected folder dialog";
        return {};
    }
    void beep() override {}
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

class CrashTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    std::optional<ScopedEnv> homeEnv, configEnv;
    RecordingDialogs dialogs;
    std::vector<std::pair<int, QString>> systemLines;
    QStringList debugLines;
    qint64 now = 1000;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        homeEnv.emplace("HOME", home.path().toUtf8());
        // No user-dirs.dirs: the desktop is ~/Desktop.
        configEnv.emplace("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Desktop")));

        platform::setLogHandlers([this](int level, const QString& line) { systemLines.emplace_back(level, line); },
                                 [this](const QString& line) { debugLines.append(line); });
        platform::setTicksSource([this] { return now; });
        platform::Dialogs::install(&dialogs);
        Exceptions::resetQuittingGuard();
    }

    void TearDown() override
    {
        platform::Dialogs::install(nullptr);
        platform::setTicksSource({});
        platform::setLogHandlers({}, {});
        Exceptions::resetQuittingGuard();
        configEnv.reset();
        homeEnv.reset();
    }

    QString desktopPath() const { return home.path() + QStringLiteral("/Desktop"); }

    QStringList desktopFiles() const
    {
        return QDir(desktopPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QByteArray readDesktopFile(const QString& name) const
    {
        QFile file(desktopPath() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    QStringList systemTexts() const
    {
        QStringList texts;
        for (const auto& [level, line] : systemLines) {
            EXPECT_EQ(level, 1003) << line.toStdString();
            texts.append(line);
        }
        return texts;
    }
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
