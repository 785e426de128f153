// The crash handler: system-log line, crash report, dialog, Quit and Ignore, the quitting
// guard, a desktop that cannot be written, and an error inside the dialog step.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "crashfixture.h"
#include "platform/services.h"

namespace crashtest {
namespace {

const QString title = QStringLiteral("Internal Error (exception)");

template <class E>
std::exception_ptr make(E error)
{
    return std::make_exception_ptr(std::move(error));
}

std::exception_ptr nilWithFramesAB()
{
    return make(WithFrames<platform::NilObjectException>(QString(), {QStringLiteral("A"), QStringLiteral("B")}));
}

QString stampOfNow()
{
    return platform::sqlDateTime().replace(QLatin1Char(':'), QLatin1Char('-'));
}

TEST(CrashDialogText, IsTheFixedTextOfSixParts)
{
    const QString text = fixedDialogText();
    EXPECT_EQ(text.size(), 379);
    EXPECT_EQ(text.toUtf8().size(), 387);
    EXPECT_EQ(text.split(QChar(13)).size(), 6);
}

using Handler = CrashTest;

TEST_F(Handler, LogsReportsAndAsksThenGoesOnAfterIgnore)
{
    dialogs.messageDialogAnswers.push_back(platform::Dialogs::Button::Cancel);
    EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));

    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Nil Object. A; B")});

    // The report: its name carries the local date and time with "-" for ":".
    const QStringList files = desktopFiles();
    ASSERT_EQ(files, QStringList{QStringLiteral("Crash Report for HearthvaleInstaller (2024-03-05 14-07-09).txt")});

    const QByteArray expected = title.toUtf8() + "\n" + QByteArray(zlibVersion()) + "\n"
        + "Nil Object\n"
        + "\n"
        + "Stack trace:\n"
        + "A\n"
        + "B\n";
    EXPECT_EQ(readDesktopFile(files.first()), expected);
    EXPECT_EQ(debugLines(), QStringList{QStringLiteral("Wrote crash report to: ") + desktopPath() + QLatin1Char('/')
                                      + files.first()});

    // The dialog.
    ASSERT_EQ(shown().size(), 1u);
    const platform::Dialogs::MessageDialog& d = shown().front();
    EXPECT_EQ(d.message, title);
    EXPECT_EQ(d.explanation, QStringLiteral("Nil Object\n\n") + fixedDialogText());
    EXPECT_EQ(d.actionCaption, QStringLiteral("&Quit"));
    EXPECT_EQ(d.cancelCaption, QStringLiteral("&Ignore"));
    EXPECT_TRUE(d.cancelVisible);
    EXPECT_EQ(d.window, nullptr);
    EXPECT_EQ(d.icon, platform::Dialogs::Icon::Note);

    // Ignore changed nothing: the next error, even at the same tick, is handled in full with a
    // report of its own (same second: same name, replaced).
    clearLogs();
    EXPECT_TRUE(Exceptions::HandleUnhandledException(make(std::out_of_range("idx"))));
    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Out Of Bounds (idx). ")});
    EXPECT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown().back().explanation, QStringLiteral("Out Of Bounds (idx)\n\n") + fixedDialogText());
    EXPECT_EQ(debugLines(), QStringList{QStringLiteral("Wrote crash report to: ") + desktopPath() + QLatin1Char('/')
                                      + files.first()});
    ASSERT_EQ(desktopFiles(), files);
    EXPECT_EQ(readDesktopFile(files.first()),
              title.toUtf8() + "\n" + QByteArray(zlibVersion()) + "\nOut Of Bounds (idx)\n\nStack trace:\n\n");
}

// Without a test clock the report's name carries the system's local date and time.
TEST_F(Handler, ReportNameCarriesTheSystemClock)
{
    platform::setDateTimeSource({});
    const QString before = stampOfNow();
    Exceptions::writeErrorToFile(QStringLiteral("T"), {});
    const QString after = stampOfNow();

    const QStringList files = desktopFiles();
    ASSERT_EQ(files.size(), 1);
    const QRegularExpression name(QStringLiteral(
        R"(^Crash Report for HearthvaleInstaller \((\d{4}-\d\d-\d\d \d\d-\d\d-\d\d)\)\.txt$)"));
    const QRegularExpressionMatch match = name.match(files.first());
    ASSERT_TRUE(match.hasMatch()) << files.first().toStdString();
    EXPECT_GE(match.captured(1), before);
    EXPECT_LE(match.captured(1), after);
}

// Two reports, the second written `laterMs` after the first: one name per second of the clock,
// and a report of the same second replaces the earlier one.
struct ReportTimeCase {
    const char* name;
    qint64 laterMs;
    QStringList stamps;  // the times in the names of the reports on the desktop afterwards
};

void PrintTo(const ReportTimeCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.laterMs << " ms later)";
}

QString reportName(const QString& stamp)
{
    return QStringLiteral("Crash Report for HearthvaleInstaller (") + stamp + QStringLiteral(").txt");
}

class ReportTimes : public CrashTest, public ::testing::WithParamInterface<ReportTimeCase> {};

TEST_P(ReportTimes, OneReportPerSecond)
{
    clock = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58, 500));
    Exceptions::writeErrorToFile(QStringLiteral("first"), {});
    clock = clock.addMSecs(GetParam().laterMs);
    Exceptions::writeErrorToFile(QStringLiteral("second"), {});

    QStringList expected;
    for (const QString& stamp : GetParam().stamps)
        expected.append(reportName(stamp));
    ASSERT_EQ(desktopFiles(), expected);
    // The newest name holds the second report; the first report survives only under a name
    // of its own.
    EXPECT_EQ(readDesktopFile(expected.last()), QByteArray("second\n\nStack trace:\n\n"));
    if (expected.size() == 2) {
        EXPECT_EQ(readDesktopFile(expected.first()), QByteArray("first\n\nStack trace:\n\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clock, ReportTimes,
    ::testing::Values(ReportTimeCase{"SameInstant", 0, {"2023-12-31 23-59-58"}},
                      ReportTimeCase{"SameSecond", 499, {"2023-12-31 23-59-58"}},
                      ReportTimeCase{"NextSecond", 500, {"2023-12-31 23-59-58", "2023-12-31 23-59-59"}},
                      ReportTimeCase{"NextYear", 1500, {"2023-12-31 23-59-58", "2024-01-01 00-00-00"}}),
    [](const ::testing::TestParamInfo<ReportTimeCase>& info) { return std::string(info.param.name); });

TEST_F(Handler, NullErrorIsHandledToo)
{
    EXPECT_TRUE(Exceptions::HandleUnhandledException({}));
    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). <null>. ")});
    EXPECT_EQ(shown().size(), 1u);
}

TEST_F(Handler, ReportOfAnErrorWithoutStackEndsWithAnEmptyLine)
{
    Exceptions::writeErrorToFile(QStringLiteral("T\nV\nD"), {});
    const QStringList files = desktopFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(readDesktopFile(files.first()), QByteArray("T\nV\nD\n\nStack trace:\n\n"));
}

TEST_F(Handler, ReportIsUtf8)
{
    Exceptions::writeErrorToFile(QStringLiteral("Gr\u00fc\u00dfe \u2014 ok"), {QStringLiteral("f\u00fcr()")});
    const QStringList files = desktopFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(readDesktopFile(files.first()),
              QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 ok\n\nStack trace:\nf\xc3\xbc" "r()\n"));
}

// An error inside the dialog step: logged with its own frames, and the handler still returns
// true. The report was written before the dialog.
TEST_F(Handler, ErrorInsideTheDialogIsLoggedOnce)
{
    onDialog(1, [] {
        throw WithFrames<platform::TypeMismatchException>(QStringLiteral("button"),
                                                          {QStringLiteral("C"), QStringLiteral("D")});
    });
    onDialog(2, [] { throw std::runtime_error("no stack"); });

    EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));
    EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));

    EXPECT_EQ(systemTexts(), (QStringList{QStringLiteral("Internal Error (exception). Nil Object. A; B"),
                                          QStringLiteral("Exc again!. C; D"),
                                          QStringLiteral("Internal Error (exception). Nil Object. A; B"),
                                          QStringLiteral("Exc again!. ")}));
    EXPECT_EQ(shown().size(), 2u);
    EXPECT_EQ(desktopFiles().size(), 1);
    ASSERT_EQ(debugLines().size(), 2);
    EXPECT_TRUE(debugLines().first().startsWith(QStringLiteral("Wrote crash report to: ")));

    // No quit happened: a third error is handled in full.
    EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));
    EXPECT_EQ(shown().size(), 3u);
}

TEST_F(Handler, QuitSignalInsideTheDialogLeavesTheHandler)
{
    onDialog(1, [] { throw platform::EndException(); });
    EXPECT_THROW(Exceptions::HandleUnhandledException(nilWithFramesAB()), platform::EndException);
    // Log line and report came first.
    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Nil Object. A; B")});
    EXPECT_EQ(desktopFiles().size(), 1);
}

// --- A desktop that cannot be written -------------------------------------------------------

enum class BadDesktop { Missing, Immutable, IsAFile };

class UnwritableDesktop : public CrashTest, public ::testing::WithParamInterface<BadDesktop> {
protected:
    bool immutable = false;

    void TearDown() override
    {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), desktopPath()});
        CrashTest::TearDown();
    }
};

TEST_P(UnwritableDesktop, StillShowsTheDialog)
{
    switch (GetParam()) {
    case BadDesktop::Missing:
        ASSERT_TRUE(QDir(desktopPath()).removeRecursively());
        break;
    case BadDesktop::IsAFile: {
        ASSERT_TRUE(QDir(desktopPath()).removeRecursively());
        QFile file(desktopPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        break;
    }
    case BadDesktop::Immutable:
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), desktopPath()}) != 0) {
            GTEST_SKIP() << "chattr +i is not possible on " << desktopPath().toStdString()
                         << " (needs root and a file system with the immutable attribute)";
        }
        immutable = true;
        {
            // Root passes permissions but not the immutable attribute.
            QFile probe(desktopPath() + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                GTEST_SKIP() << "the immutable desktop can still be written to";
            }
        }
        break;
    }

    EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));

    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Nil Object. A; B")});
    EXPECT_EQ(debugLines(), QStringList{QStringLiteral("Failed to write crash report.")});
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown().front().explanation, QStringLiteral("Nil Object\n\n") + fixedDialogText());
    if (GetParam() == BadDesktop::Immutable) {
        EXPECT_TRUE(desktopFiles().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, UnwritableDesktop,
                         ::testing::Values(BadDesktop::Missing, BadDesktop::Immutable, BadDesktop::IsAFile),
                         [](const ::testing::TestParamInfo<BadDesktop>& info) {
                             switch (info.param) {
                             case BadDesktop::Missing: return std::string("Missing");
                             case BadDesktop::Immutable: return std::string("Immutable");
                             case BadDesktop::IsAFile: return std::string("IsAFile");
                             }
                             return std::string();
                         });

// --- Quit and the quitting guard ------------------------------------------------------------

// Runs the application's main event loop until something ends it; a watchdog ends a loop that
// would otherwise never end with the code 99.
int runMainLoop()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);
    return QCoreApplication::exec();
}

struct GuardCase {
    const char* name;
    qint64 ticksAfterQuit;
    bool ignored;
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.ticksAfterQuit << " ticks)";
}

class QuittingGuard : public CrashTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(QuittingGuard, ErrorsShortlyAfterQuitAreIgnored)
{
    // Quit through the real route: an event handler throws, the player chooses Quit, and the
    // main event loop ends with the exit code 0.
    dialogs.messageDialogAnswers.push_back(platform::Dialogs::Button::Action);
    now = 5000;
    QTimer::singleShot(0, [] { throw platform::NilObjectException(QStringLiteral("timer")); });
    ASSERT_EQ(runMainLoop(), 0);
    ASSERT_EQ(shown().size(), 1u);
    ASSERT_EQ(desktopFiles().size(), 1);
    const QString firstReport = desktopFiles().first();
    QFile::remove(desktopPath() + QLatin1Char('/') + firstReport);
    clearLogs();

    now = 5000 + GetParam().ticksAfterQuit;
    EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));

    if (GetParam().ignored) {
        EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("exc while quit -> ignored")});
        EXPECT_EQ(shown().size(), 1u);
        EXPECT_TRUE(desktopFiles().isEmpty());
        EXPECT_TRUE(debugLines().isEmpty());
    } else {
        EXPECT_EQ(systemTexts(), (QStringList{QStringLiteral("exc after quit -> reset"),
                                              QStringLiteral("Internal Error (exception). Nil Object. A; B")}));
        EXPECT_EQ(shown().size(), 2u);
        EXPECT_EQ(desktopFiles().size(), 1);
        // The guard was reset: the next error (Ignore was answered) is handled in full again.
        clearLogs();
        EXPECT_TRUE(Exceptions::HandleUnhandledException(nilWithFramesAB()));
        EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Nil Object. A; B")});
        EXPECT_EQ(shown().size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, QuittingGuard,
                         ::testing::Values(GuardCase{"AtTheQuit", 0, true}, GuardCase{"Within", 150, true},
                                           GuardCase{"LastTick", 300, true}, GuardCase{"FirstTickAfter", 301, false},
                                           GuardCase{"MuchLater", 100000, false}),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(Handler, ErrorsWhileQuittingDoNotStopTheQuit)
{
    // Two errors in a row: the first one's Quit ends the loop, the second, delivered before
    // the loop has ended, is only logged.
    dialogs.messageDialogAnswers.push_back(platform::Dialogs::Button::Action);
    QTimer::singleShot(0, [] { throw std::bad_alloc(); });
    QTimer::singleShot(0, [] { throw std::bad_alloc(); });
    EXPECT_EQ(runMainLoop(), 0);
    // Whether the second timer ran before the loop ended is Qt's; if it ran, it was ignored.
    EXPECT_EQ(shown().size(), 1u);
    const QStringList lines = systemTexts();
    ASSERT_GE(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("Internal Error (exception). Out Of Memory. "));
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], QStringLiteral("exc while quit -> ignored"));
}

TEST_F(Handler, QuitSignalRaisedInTheDialogEndsTheEventLoop)
{
    onDialog(1, [] { throw platform::EndException(); });
    QTimer::singleShot(0, [] { throw platform::KeyNotFoundException(QStringLiteral("k")); });
    EXPECT_EQ(runMainLoop(), 0);
    EXPECT_EQ(shown().size(), 1u);
}

} // namespace
} // namespace crashtest
