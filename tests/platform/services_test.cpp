// Browser, logs, ticks, OS version, date text; the scripted and the Qt dialogs.
#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "platform/dialogs.h"
#include "platform/services.h"
#include "support/scripteddialogs.h"
#include "support/servicesrecorder.h"

using platform::Dialogs;
using platform::FileRef;

namespace {

TEST(Services, RecorderCatchesBrowserAndLogs)
{
    {
        testsupport::ServicesRecorder recorder;
        platform::openUrl(QStringLiteral("https://hearthvale.example/?s=mac1.2"));
        platform::systemLog(1003, QStringLiteral("crash line"));
        platform::debugLog(QStringLiteral("debug line"));
        EXPECT_EQ(recorder.urls, QStringList{"https://hearthvale.example/?s=mac1.2"});
        ASSERT_EQ(recorder.systemLines.size(), 1u);
        EXPECT_EQ(recorder.systemLines[0].first, 1003);
        EXPECT_EQ(recorder.systemLines[0].second, QStringLiteral("crash line"));
        EXPECT_EQ(recorder.debugLines, QStringList{"debug line"});
    }
    testsupport::ServicesRecorder next;
    EXPECT_TRUE(next.urls.isEmpty());
    EXPECT_TRUE(next.systemLines.empty());
}

TEST(Services, TicksOsVersionAndDate)
{
    const qint64 first = platform::ticks();
    const qint64 second = platform::ticks();
    EXPECT_GE(second, first);
    EXPECT_GT(first, 0);

    platform::setTicksSource([] { return qint64(4242); });
    EXPECT_EQ(platform::ticks(), 4242);
    platform::setTicksSource({});
    EXPECT_GE(platform::ticks(), second);

    EXPECT_FALSE(platform::gestalt(QStringLiteral("sysv")).has_value());

    const QString now = platform::sqlDateTime();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(now)
                    .hasMatch())
        << now.toStdString();
    EXPECT_TRUE(QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());

    // A test clock: its time, to the second, in the same format; {} goes back to the system's.
    platform::setDateTimeSource([] { return QDateTime(QDate(2024, 2, 29), QTime(7, 5, 3, 999)); });
    EXPECT_EQ(platform::sqlDateTime(), QStringLiteral("2024-02-29 07:05:03"));
    platform::setDateTimeSource({});
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString restored = platform::sqlDateTime();
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_GE(restored, before);
    EXPECT_LE(restored, after);

    platform::yieldPoint();  // runs nothing
}

TEST(ScriptedDialogs, AnswersFromQueuesAndRecords)
{
    testsupport::ScriptedDialogs dialogs;
    Dialogs* before = &Dialogs::current();
    {
        testsupport::DialogsScope scope(dialogs);
        EXPECT_EQ(&Dialogs::current(), &dialogs);
        const FileRef archive = FileRef::fromPath(QStringLiteral("/tmp/Hearthvale4.zip"));
        dialogs.openFileAnswers.push_back(archive);
        dialogs.messageDialogAnswers.push_back(Dialogs::Button::Cancel);
        QString seenInCallback;
        dialogs.onMessageBox = [&](const QString& text) { seenInCallback = text; };

        Dialogs& d = Dialogs::current();
        d.messageBox(QStringLiteral("hello"));
        Dialogs::MessageDialog question;
        question.icon = Dialogs::Icon::Caution;
        question.message = QStringLiteral("Replace?");
        question.cancelVisible = true;
        EXPECT_EQ(d.messageDialog(question), Dialogs::Button::Cancel);
        EXPECT_EQ(d.messageDialog(question), Dialogs::Button::Action);  // queue empty: default
        const platform::FileType zip {QStringLiteral("Zip"), {QStringLiteral("zip")}, {}, {}};
        EXPECT_EQ(d.openFile(nullptr, zip), archive);
        EXPECT_TRUE(d.openFile(nullptr, zip).isNull());
        EXPECT_TRUE(d.selectFolder(nullptr).isNull());
        d.beep();

        EXPECT_EQ(seenInCallback, QStringLiteral("hello"));
        EXPECT_EQ(dialogs.messageBoxes, QStringList{"hello"});
        ASSERT_EQ(dialogs.messageDialogs.size(), 2u);
        EXPECT_EQ(dialogs.messageDialogs[0].icon, Dialogs::Icon::Caution);
        EXPECT_EQ(dialogs.openFileFilters.size(), 2u);
        EXPECT_EQ(dialogs.selectFolderCalls, 1);
        EXPECT_EQ(dialogs.beeps, 1);
        EXPECT_EQ(dialogs.unansweredCalls, 3);
        EXPECT_EQ(dialogs.calls,
                  (QStringList{"messageBox: hello", "messageDialog: Replace?",
                               "messageDialog: Replace?", "openFile: Zip", "openFile: Zip",
                               "selectFolder", "beep"}));
    }
    EXPECT_EQ(&Dialogs::current(), before);
}

// Runs `act` on the first QMessageBox that becomes the active modal widget.
void whenMessageBoxShows(std::function<void(QMessageBox*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
}

QPushButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

TEST(QtDialogs, MessageDialogShowsItsTextsAndReturnsTheButton)
{
    ASSERT_EQ(Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    QWidget window;
    window.show();

    struct Case {
        const char* what;
        QWidget* window;
        bool cancelVisible;
        QString cancelCaption;
        bool pressCancel;
        Dialogs::Button expected;
    } cases[] = {
        {"action, application-modal", nullptr, true, {}, false, Dialogs::Button::Action},
        {"cancel with default caption", nullptr, true, {}, true, Dialogs::Button::Cancel},
        {"cancel with own caption, sheet", &window, true, QStringLiteral("Keep"), true,
         Dialogs::Button::Cancel},
        {"no cancel button", &window, false, {}, false, Dialogs::Button::Action},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dialogs::MessageDialog dialog;
        dialog.icon = Dialogs::Icon::Stop;
        dialog.message = QStringLiteral("Message");
        dialog.explanation = QStringLiteral("Explanation");
        dialog.actionCaption = QStringLiteral("Install");
        dialog.cancelVisible = c.cancelVisible;
        dialog.cancelCaption = c.cancelCaption;
        dialog.window = c.window;

        bool seen = false;
        whenMessageBoxShows([&](QMessageBox* box) {
            seen = true;
            EXPECT_EQ(box->text(), QStringLiteral("Message"));
            EXPECT_EQ(box->informativeText(), QStringLiteral("Explanation"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->windowModality(), c.window ? Qt::WindowModal : Qt::ApplicationModal);
            EXPECT_EQ(box->parentWidget(), c.window);
            EXPECT_EQ(box->buttons().size(), c.cancelVisible ? 2 : 1);
            QPushButton* action = buttonWithText(box, QStringLiteral("Install"));
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(box->defaultButton(), action);
            const QString cancelText = c.cancelCaption.isEmpty() ? QStringLiteral("Cancel")
                                                                 : c.cancelCaption;
            QPushButton* cancel = buttonWithText(box, cancelText);
            EXPECT_EQ(cancel != nullptr, c.cancelVisible);
            (c.pressCancel ? cancel : action)->click();
        });
        EXPECT_EQ(Dialogs::current().messageDialog(dialog), c.expected);
        EXPECT_TRUE(seen);
    }
}

TEST(QtDialogs, MessageBoxShowsItsText)
{
    bool seen = false;
    whenMessageBoxShows([&](QMessageBox* box) {
        seen = true;
        EXPECT_EQ(box->text(), QStringLiteral("Forge is installed."));
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        box->button(QMessageBox::Ok)->click();
    });
    Dialogs::current().messageBox(QStringLiteral("Forge is installed."));
    EXPECT_TRUE(seen);
}

} // namespace
