// The latest-version file: requested when the main window opens, read whatever the reply's
// status, shown in the information label, kept as the latest version and logged.
#include <QLabel>
#include <QTimer>

#include "mainwindow/wmain.h"
#include "text/loc.h"
#include "web/versionsocket.h"
#include "web/webformat.h"
#include "webfixture.h"

namespace {

using webtest::RecordedRequest;
using webtest::Reply;
using webtest::WebFixture;

const QByteArray kVersionPath = "/lastversion/en.txt";

// The label text for a version, a date and change notes (each note followed by a line end).
QString label(const QString& version, const QString& date, const QStringList& notes)
{
    QString text = loc::latestversion() + version + "\n" + loc::releasedon() + date + "\n\n" + loc::changes() + "\n";
    for (const QString& note : notes)
        text += note + "\n";
    return text;
}

struct VersionCase {
    const char* name;
    Reply reply;
    QString version;
    QString date;
    QStringList notes;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionFileTest : public WebFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionFileTest, ReplyFillsTheLabelTheLatestVersionAndTheLog)
{
    const VersionCase& c = GetParam();
    server.route(kVersionPath, c.reply);
    WMain* w = openWindow();
    // The first status display ran before any reply.
    EXPECT_EQ(w->STVersionInfo()->text(), loc::attemptingtoload());
    EXPECT_TRUE(w->lastestversion.isEmpty());

    ASSERT_TRUE(waitFor([&] { return logLines().contains(loc::hearthvaleinfoloaded()); }));
    EXPECT_EQ(w->lastestversion, c.version);
    EXPECT_EQ(w->STVersionInfo()->text(), label(c.version, c.date, c.notes));
    EXPECT_EQ(logLines().count(loc::hearthvaleinfoloaded()), 1);
    EXPECT_TRUE(dialogs.calls.isEmpty());

    const QList<RecordedRequest> requests = requestsFor(kVersionPath);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().requestLine, "GET /lastversion/en.txt HTTP/1.0");
    expectInstallerHeaders(requests.first());
}

// A version file of exactly `size` bytes: version, date, two unread lines and one line of
// notes, which is notesOfSize(size).
const QByteArray kFourLines = "4.3.2\n2024-05-01\nthree\nfour\n";
QByteArray versionFileOfSize(qsizetype size)
{
    return kFourLines + QByteArray(size - kFourLines.size() - 1, 'n') + "\n";
}
QString notesOfSize(qsizetype size)
{
    return QString(size - kFourLines.size() - 1, u'n');
}

const QByteArray kSixLines = "4.3.2\n2024-05-01\nunread three\nunread four\nNew houses.\nFaster paths.\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionFileTest,
    ::testing::Values(
        VersionCase{"six lines, LF", Reply::ok(kSixLines), "4.3.2", "2024-05-01", {"New houses.", "Faster paths."}},
        VersionCase{"six lines, CR LF", Reply::ok(QByteArray(kSixLines).replace("\n", "\r\n")), "4.3.2", "2024-05-01",
                    {"New houses.", "Faster paths."}},
        VersionCase{"six lines, CR", Reply::ok(QByteArray(kSixLines).replace('\n', '\r')), "4.3.2", "2024-05-01",
                    {"New houses.", "Faster paths."}},
        VersionCase{"no line end after the last line", Reply::ok(QByteArray(kSixLines).chopped(1)), "4.3.2",
                    "2024-05-01", {"New houses.", "Faster paths."}},
        VersionCase{"empty last notes line kept", Reply::ok(kSixLines + "\n"), "4.3.2", "2024-05-01",
                    {"New houses.", "Faster paths.", ""}},
        VersionCase{"escaped line break splits line 1", Reply::ok("4.3.2\\r\\n2024-05-01\nthree\nfour\nfive\n"), "4.3.2",
                    "2024-05-01", {"five"}},
        VersionCase{"escapes: quote kept, other backslashes dropped",
                    Reply::ok("4.3.2\n2024\n\n\nSay \\\"hi\\\" to \\the \\\\folk\\n.\n"), "4.3.2", "2024",
                    {"Say \"hi\" to the folkn."}},
        VersionCase{"fewer than five lines", Reply::ok("4.3.2\n2024-05-01\nthree\n"), "4.3.2", "2024-05-01", {}},
        VersionCase{"one line", Reply::ok("4.3.2"), "4.3.2", "", {}},
        VersionCase{"blank at the end of line 1 stays", Reply::ok("4.3.2 \n2024\n"), "4.3.2 ", "2024", {}},
        VersionCase{"empty body", Reply::ok(""), "", "", {}},
        VersionCase{"UTF-8 text", Reply::ok("4.3.2\n1 ao\xc3\xbbt 2024\n\n\nF\xc3\xaate\n"), "4.3.2",
                    QString::fromUtf8("1 ao\xc3\xbbt 2024"), {QString::fromUtf8("F\xc3\xaate")}},
        VersionCase{"a 404 page is read like the file", Reply::notFound("<h1>Not Found</h1>\nsorry\n"),
                    "<h1>Not Found</h1>", "sorry", {}},
        VersionCase{"a reply cut short counts what arrived",
                    Reply::ok(kSixLines).cutShortAfter(Reply::ok(kSixLines).bytes.size() - 7), "4.3.2",
                    "2024-05-01", {"New houses.", "Faster "}},
        VersionCase{"a file of the largest size read", Reply::ok(versionFileOfSize(64 * 1024)), "4.3.2", "2024-05-01",
                    {notesOfSize(64 * 1024)}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return "case" + std::to_string(info.index); });

// The Hearthvale status follows the latest version: up to date only when it equals the
// installed version (a trailing blank from the server then never matches).
class VersionStatusTest : public WebFixture,
                          public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(VersionStatusTest, StatusIsRedrawnWithTheLatestVersion)
{
    const auto [body, upToDate] = GetParam();
    server.route(kVersionPath, Reply::ok(body));
    WMain* w = openWindow();
    w->hearthvaleok = true;
    w->hearthvaleversion = QStringLiteral("4.3.2");
    ASSERT_TRUE(waitFor([&] { return logLines().contains(loc::hearthvaleinfoloaded()); }));
    EXPECT_EQ(w->STHearthvale()->text(),
              (upToDate ? loc::hearthvaleuptodate() : loc::hearthvaleoutofdate()) + QStringLiteral("4.3.2"));
}

INSTANTIATE_TEST_SUITE_P(Latest, VersionStatusTest,
                         ::testing::Values(std::make_tuple("4.3.2\n2024\n", true),
                                           std::make_tuple("4.3.2 \n2024\n", false),
                                           std::make_tuple("4.4.0\r\n2024\r\n", false)));

TEST_F(WebFixture, NoReplyLeavesTheLabelAndTheLatestVersionAlone)
{
    const Reply replies[] = {
        Reply::closeWithoutReply(),
        Reply::raw("garbage without a status line\r\n\r\n"),
    };
    int asked = 0;
    for (const Reply& reply : replies) {
        SCOPED_TRACE(asked);
        server.route(kVersionPath, reply);
        WMain* w = openWindow();
        ASSERT_TRUE(waitForRequestsFor(kVersionPath, ++asked));
        EXPECT_TRUE(server.waitForAllClosed());
        pump(300);
        EXPECT_TRUE(w->lastestversion.isEmpty());
        EXPECT_EQ(w->STVersionInfo()->text(), loc::attemptingtoload());
        EXPECT_FALSE(logLines().contains(loc::hearthvaleinfoloaded()));
        EXPECT_TRUE(dialogs.calls.isEmpty());
        WMain::destroyInstanceForTests();
        pump(20);
    }
}

// ---- Files longer than what is read ----------------------------------------------------------

// A version file of exactly `size` bytes whose last byte is "Z": version, date, two unread
// lines and one line of notes, without a line end after it.
QByteArray versionFileEndingInZ(qsizetype size)
{
    return kFourLines + QByteArray(size - kFourLines.size() - 1, 'n') + "Z";
}

constexpr qsizetype kRead = VersionSocket::kFileLimit;

struct LongFileCase {
    const char* name;
    Reply reply;
    QString version;
    QString date;
    QStringList notes;
    bool slow; // the reply comes in pieces, with pauses between them
};

void PrintTo(const LongFileCase& c, std::ostream* os) { *os << c.name; }

class LongVersionFileTest : public WebFixture, public ::testing::WithParamInterface<LongFileCase> {};

// The first 64 KiB of a longer file are read as a file cut short there: the lines that arrived
// count. The window answers meanwhile: a timer of its event loop keeps firing while the reply
// arrives.
TEST_P(LongVersionFileTest, TheFirst64KiBAreRead)
{
    const LongFileCase& c = GetParam();
    server.route(kVersionPath, c.reply);
    QTimer ticker;
    int ticksWhileArriving = 0;
    int ticksAfterReading = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (logLines().contains(loc::hearthvaleinfoloaded()))
            ++ticksAfterReading;
        else if (!requestsFor(kVersionPath).isEmpty())
            ++ticksWhileArriving;
    });
    ticker.start(0);
    WMain* w = openWindow();

    ASSERT_TRUE(waitFor([&] { return logLines().contains(loc::hearthvaleinfoloaded()); }));
    EXPECT_EQ(w->lastestversion, c.version);
    EXPECT_EQ(w->STVersionInfo()->text(), label(c.version, c.date, c.notes));
    EXPECT_EQ(logLines().count(loc::hearthvaleinfoloaded()), 1);
    EXPECT_TRUE(dialogs.calls.isEmpty());
    // The reply is not read to its end: the connection is closed after what is read.
    EXPECT_TRUE(server.waitForAllClosed());
    EXPECT_TRUE(waitFor([&] { return ticksAfterReading > 0; }));
    if (c.slow) {
        EXPECT_GE(ticksWhileArriving, 2);
    }
    // A version text this long names no download.
    EXPECT_EQ(web::isDownloadableVersion(w->lastestversion), c.version.size() <= web::kMaxDownloadableVersionLength);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LongVersionFileTest,
    ::testing::Values(
        LongFileCase{"exactly64KiB", Reply::ok(versionFileEndingInZ(kRead)), "4.3.2", "2024-05-01",
                     {QString(kRead - kFourLines.size() - 1, u'n') + "Z"}, false},
        LongFileCase{"exactly64KiBWithoutLength", Reply::ok(versionFileEndingInZ(kRead), false), "4.3.2", "2024-05-01",
                     {QString(kRead - kFourLines.size() - 1, u'n') + "Z"}, false},
        LongFileCase{"oneByteMore", Reply::ok(versionFileEndingInZ(kRead + 1)), "4.3.2", "2024-05-01",
                     {QString(kRead - kFourLines.size(), u'n')}, false},
        LongFileCase{"oneByteMoreWithoutLength", Reply::ok(versionFileEndingInZ(kRead + 1), false), "4.3.2",
                     "2024-05-01", {QString(kRead - kFourLines.size(), u'n')}, false},
        LongFileCase{"70KiBSlowly", Reply::ok(versionFileEndingInZ(70 * 1024)).slowly(4096, 20), "4.3.2", "2024-05-01",
                     {QString(kRead - kFourLines.size(), u'n')}, true},
        LongFileCase{"70KiBSlowlyWithoutLength", Reply::ok(versionFileEndingInZ(70 * 1024), false).slowly(4096, 20),
                     "4.3.2", "2024-05-01", {QString(kRead - kFourLines.size(), u'n')}, true},
        // Line 1 is all that arrives.
        LongFileCase{"1MBLine1", Reply::ok(QByteArray(1 << 20, '7') + "\n2024-05-01\n"), QString(kRead, u'7'), "", {},
                     false},
        // Thousands of short lines of notes.
        LongFileCase{"ShortLinesSlowly",
                     Reply::ok(kFourLines + QByteArray("note\n").repeated(20000)).slowly(8192, 20), "4.3.2",
                     "2024-05-01", QStringList(int((kRead - kFourLines.size()) / 5), "note") << "not", true}),
    [](const ::testing::TestParamInfo<LongFileCase>& info) { return std::string(info.param.name); });

TEST_F(WebFixture, AReplyAfterTheWindowIsGoneIsDropped)
{
    // The request outlives nothing: the window that asked is destroyed first, and no new
    // window is built by the reply.
    server.route(kVersionPath, Reply::ok("4.3.2\n2024\n").slowly(40, 100));
    openWindow();
    ASSERT_TRUE(waitForRequestsFor(kVersionPath, 1));
    WMain::destroyInstanceForTests();
    pump(500);
    EXPECT_EQ(requestsFor(kVersionPath).size(), 1);
}

} // namespace
