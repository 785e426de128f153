// Browser, logs, ticks, OS version, date text; the scripted and the Qt dialogs.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/services.h"
#include "support/messageboxes.h"
#include "support/scripteddialogs.h"
#include "support/servicesrecorder.h"

using platform::Dialogs;
using platform::FileRef;
using testsupport::buttonWithText;
using testsupport::whenMessageBoxShows;

namespace {

TEST(Services, RecorderCatchesBrowserAndLogs)
{
    {
        // While a recorder lives, openUrl, systemLog and debugLog land in its lists, so the test
        // can read them.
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
    // A new recorder starts empty, so nothing recorded under the first one carries over.
    testsupport::ServicesRecorder next;
    EXPECT_TRUE(next.urls.isEmpty());
    EXPECT_TRUE(next.systemLines.empty());
}

TEST(Services, TicksOsVersionAndDate)
{
    const qint64 first = platform::ticks();
    const qint64 second = platform::ticks();
    // Ticks never go backwards between calls and start above zero.
    EXPECT_GE(second, first);
    EXPECT_GT(first, 0);

    // setTicksSource replaces the clock, and an empty function restores the real one. The real
    // clock then reads no earlier than before the override.
    platform::setTicksSource([] { return qint64(4242); });
    EXPECT_EQ(platform::ticks(), 4242);
    platform::setTicksSource({});
    EXPECT_GE(platform::ticks(), second);

    // No value is known for the "sysv" selector.
    EXPECT_FALSE(platform::gestalt(QStringLiteral("sysv")).has_value());

    const QString now = platform::sqlDateTime();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(now)
                    .hasMatch())
        << now.toStdString();
    // Besides matching the pattern, the text must parse as a real date and time.
    EXPECT_TRUE(QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());

    // A test clock: its time, to the second, in the same format; {} goes back to the system's.
    platform::setDateTimeSource([] { return QDateTime(QDate(2024, 2, 29), QTime(7, 5, 3, 999)); });
    // The 999 milliseconds are dropped, not rounded, so 07:05:03 stays 07:05:03.
    EXPECT_EQ(platform::sqlDateTime(), QStringLiteral("2024-02-29 07:05:03"));
    platform::setDateTimeSource({});
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString restored = platform::sqlDateTime();
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Comparing the strings works because the format is fixed-width with the largest unit first.
    // The restored text must lie between two readings of the system clock taken around it.
    EXPECT_GE(restored, before);
    EXPECT_LE(restored, after);

    platform::yieldPoint();  // runs nothing
}

TEST(ScriptedDialogs, AnswersFromQueuesAndRecords)
{
    testsupport::ScriptedDialogs dialogs;
    Dialogs* before = &Dialogs::current();
    {
        // The scope installs the scripted dialogs as current() until it ends.
        testsupport::DialogsScope scope(dialogs);
        EXPECT_EQ(&Dialogs::current(), &dialogs);
        const FileRef archive = FileRef::fromPath(QStringLiteral("/tmp/Hearthvale4.zip"));
        // Queued answers are taken in order, one per call.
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
        // The queue is now empty, so the default Action comes back.
        EXPECT_EQ(d.messageDialog(question), Dialogs::Button::Action);  // queue empty: default
        const platform::FileType zip {QStringLiteral("Zip"), {QStringLiteral("zip")}, {}, {}};
        EXPECT_EQ(d.openFile(nullptr, zip), archive);
        // With the open-file queue empty, openFile returns a null file.
        EXPECT_TRUE(d.openFile(nullptr, zip).isNull());
        EXPECT_TRUE(d.selectFolder(nullptr).isNull());
        d.beep();

        EXPECT_EQ(seenInCallback, QStringLiteral("hello"));
        EXPECT_EQ(dialogs.messageBoxes, QStringList{"hello"});
        ASSERT_EQ(dialogs.messageDialogs.size(), 2u);
        EXPECT_EQ(dialogs.messageDialogs[0].icon, Dialogs::Icon::Caution);
        // One filter is recorded for each openFile call.
        EXPECT_EQ(dialogs.openFileFilters.size(), 2u);
        EXPECT_EQ(dialogs.selectFolderCalls, 1);
        EXPECT_EQ(dialogs.beeps, 1);
        // Three calls found no queued answer: the second messageDialog, the second openFile and
        // selectFolder.
        EXPECT_EQ(dialogs.unansweredCalls, 3);
        // Every call is logged in order, with its text or filter name.
        EXPECT_EQ(dialogs.calls,
                  (QStringList{"messageBox: hello", "messageDialog: Replace?",
                               "messageDialog: Replace?", "openFile: Zip", "openFile: Zip",
                               "selectFolder", "beep"}));
    }
    // Ending the scope restores whatever was current before.
    EXPECT_EQ(&Dialogs::current(), before);
}

TEST(QtDialogs, MessageDialogShowsItsTextsAndReturnsTheButton)
{
    // install(nullptr) returns the dialogs it replaces, so a null result means no scripted dialogs
    // remain and current() is the Qt one.
    ASSERT_EQ(Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    // A shown window serves as the parent in the sheet cases.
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
        // The callback runs while the box is open and must click a button, so that messageDialog
        // can return.
        whenMessageBoxShows([&](QMessageBox* box) {
            seen = true;
            EXPECT_EQ(box->text(), QStringLiteral("Message"));
            EXPECT_EQ(box->informativeText(), QStringLiteral("Explanation"));
            // The Stop icon shows as Qt's Critical icon.
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            // With a window the box is its window-modal child. Without one it is
            // application-modal.
            EXPECT_EQ(box->windowModality(), c.window ? Qt::WindowModal : Qt::ApplicationModal);
            EXPECT_EQ(box->parentWidget(), c.window);
            EXPECT_EQ(box->buttons().size(), c.cancelVisible ? 2 : 1);
            QPushButton* action = buttonWithText(box, QStringLiteral("Install"));
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(box->defaultButton(), action);
            // An empty cancel caption gives the default "Cancel".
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
        // messageBox offers Qt's standard Ok button.
        box->button(QMessageBox::Ok)->click();
    });
    Dialogs::current().messageBox(QStringLiteral("Forge is installed."));
    EXPECT_TRUE(seen);
}

// ---- Texts from files, archives and the server in the Qt dialogs ------------------------

// The lines of a text as a label shows them: LF, CR, CR LF, U+2028 and U+2029 end a line.
qsizetype shownLines(const QString& text)
{
    QString ends = text;
    // CR LF is collapsed first so it counts as one line end: "a\r\nb" gives 2 lines, not 3.
    ends.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    qsizetype lines = 1;
    for (QChar c : ends)
        lines += (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) ? 1 : 0;
    return lines;
}

// "<prefix>1<end><prefix>2<end>...<prefix>count", without a line end after the last line.
QString numberedLines(int count, const QString& end = QStringLiteral("\n"),
                      const QString& prefix = QStringLiteral("line "))
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << prefix + QString::number(i);
    return lines.join(end);
}

TEST(ShownText, LongTextsKeepBothEndsWithinTheLimits)
{
    const QString ellipsis = QStringLiteral("\n\u2026\n");
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");  // a surrogate pair
    // 100 lines of 95 x's plus a number go over both limits. The character cut alone brings them
    // within the line limit.
    const QString longLines = numberedLines(100, QStringLiteral("\n"), QString(95, u'x'));
    struct Case {
        const char* what;
        QString text;
        QString shown;
    } const cases[] = {
        {"empty", QString(), QString()},
        {"short", QStringLiteral("Forge is installed."), QStringLiteral("Forge is installed.")},
        {"2,000 characters", QString(2000, u'a'), QString(2000, u'a')},
        {"40 lines", numberedLines(40), numberedLines(40)},
        {"40 lines ending in CR LF", numberedLines(40, QStringLiteral("\r\n")),
         numberedLines(40, QStringLiteral("\r\n"))},
        {"2,001 characters on one line", QStringLiteral("B") + QString(1999, u'x') + QStringLiteral("E"),
         QStringLiteral("B") + QString(997, u'x') + ellipsis + QString(998, u'x') + QStringLiteral("E")},
        {"1 MB on one line", QStringLiteral("B") + QString(1 << 20, u'x') + QStringLiteral("E"),
         QStringLiteral("B") + QString(997, u'x') + ellipsis + QString(998, u'x') + QStringLiteral("E")},
        {"41 short lines", numberedLines(41),
         numberedLines(20) + ellipsis + numberedLines(41).section(u'\n', 22)},
        {"10,000 short lines", numberedLines(10000),
         numberedLines(20) + ellipsis + numberedLines(10000).section(u'\n', 9981)},
        {"10,000 short lines ending in CR LF", numberedLines(10000, QStringLiteral("\r\n")),
         numberedLines(20, QStringLiteral("\r\n")) + ellipsis
             + numberedLines(10000, QStringLiteral("\r\n")).section(QStringLiteral("\r\n"), 9981)},
        {"Unicode line separators", numberedLines(100, QString(QChar(0x2028))),
         numberedLines(20, QString(QChar(0x2028))) + ellipsis
             + numberedLines(100, QString(QChar(0x2028))).section(QChar(0x2028), 81)},
        {"many long lines", longLines, longLines.left(998) + ellipsis + longLines.right(999)},
        {"a surrogate pair across either cut", QString(997, u'a') + emoji + QString(2000, u'b') + emoji + QString(998, u'c'),
         QString(997, u'a') + ellipsis + QString(998, u'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = Dialogs::shownText(c.text);
        EXPECT_EQ(shown, c.shown);
        // Every case must stay within both limits, whatever its expected text.
        EXPECT_LE(shown.size(), Dialogs::kShownCharacters);
        EXPECT_LE(shownLines(shown), Dialogs::kShownLines);
    }
}

// Every label of a Qt message box shows its text as it is, without following a link.
void expectPlainLabels(QMessageBox* box)
{
    // Every label in the box is checked, not only the two that show the texts.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
        EXPECT_FALSE(label->textInteractionFlags() & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    }
}

QString labelText(QMessageBox* box, const char* name)
{
    auto* label = box->findChild<QLabel*>(QLatin1String(name));
    // A missing label yields a text that names it, so the failed comparison shows which label it
    // was.
    return label ? label->text() : QStringLiteral("(no label %1)").arg(QLatin1String(name));
}

TEST(QtDialogs, OutsideTextsAreShownAsPlainTextAndCut)
{
    ASSERT_EQ(Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    const QString html = QStringLiteral("<h1>x</h1><img src=\"/tmp/picture.png\"><a href=\"https://elsewhere.example/\">link</a>");
    const QString megabyte = QStringLiteral("B") + QString(1 << 20, u'x') + QStringLiteral("E");
    struct Case {
        const char* what;
        bool dialog;  // messageDialog() rather than messageBox()
        QString message;
        QString explanation;
    } const cases[] = {
        {"message box", false, html, {}},
        {"message dialog", true, html, html},
        {"message dialog, explanation only", true, QStringLiteral("Replace?"), html},
        {"long message box", false, megabyte, {}},
        {"long message dialog", true, megabyte, numberedLines(10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool seen = false;
        whenMessageBoxShows([&](QMessageBox* box) {
            seen = true;
            expectPlainLabels(box);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            // The label shows the text after shownText, so the markup appears as written and long
            // texts arrive already cut.
            EXPECT_EQ(labelText(box, "qt_msgbox_label"), Dialogs::shownText(c.message));
            EXPECT_EQ(box->text(), Dialogs::shownText(c.message));
            EXPECT_EQ(box->informativeText(), Dialogs::shownText(c.explanation));
            // An empty explanation is checked only through informativeText().
            if (!c.explanation.isEmpty()) {
                EXPECT_EQ(labelText(box, "qt_msgbox_informativelabel"), Dialogs::shownText(c.explanation));
            }
            box->buttons().first()->click();
        });
        if (c.dialog) {
            Dialogs::MessageDialog dialog;
            dialog.message = c.message;
            dialog.explanation = c.explanation;
            Dialogs::current().messageDialog(dialog);
        } else {
            Dialogs::current().messageBox(c.message);
        }
        EXPECT_TRUE(seen);
    }
    // The tags are shown as they are written.
    EXPECT_EQ(Dialogs::shownText(html), html);
}

} // namespace
