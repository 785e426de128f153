// A hostile project server, as the window meets it: the latest-version file and the direct
// download against replies without end, silence, redirects, version texts that try to name a
// place outside the download folder, and links waiting at the names the download writes.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "hostile/hostilesupport.h"
#include "mainwindow/wmain.h"
#include "text/loc.h"
#include "web/directdownload.h"
#include "web/wdownload.h"

namespace hostile {
namespace {

using installtest::Report;
using testsupport::RecordedRequest;
using testsupport::Reply;

const QByteArray kVersionPath = "/lastversion/en.txt";

class HostileServerTest : public HostileFixture {
protected:
    QList<RecordedRequest> requestsFor(const QByteArray& path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : server->requests())
            if (request.path() == path)
                found << request;
        return found;
    }
    QList<RecordedRequest> downloadRequests() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : server->requests())
            if (request.path().startsWith("/dl/"))
                found << request;
        return found;
    }
    static bool waitForProgressWindowClosed()
    {
        return waitFor([] { return WDownload::current() == nullptr; }, 20000);
    }
};

// ---- The latest-version file ---------------------------------------------------------------

struct VersionReplyCase {
    const char* name;
    Reply reply;
    bool read;       // the reply is read as the file
    QString version; // line 1, when read
};

void PrintTo(const VersionReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class VersionReplyTest : public HostileServerTest, public ::testing::WithParamInterface<VersionReplyCase> {};

// The open event never waits for the server; a reply that never ends or never comes changes
// nothing, and one that ends (or passes 64 KiB) is read whatever it is, without following a
// redirect.
TEST_P(VersionReplyTest, TheWindowOpensAndOnlyAnEndedReplyIsRead)
{
    const VersionReplyCase& c = GetParam();
    server->route(kVersionPath, c.reply);
    server->route("/lastversion/moved.txt", Reply::ok("9.9.9\n2030-01-01\n"));

    WMain* w = openWindow();
    EXPECT_EQ(w->STVersionInfo()->text(), loc::attemptingtoload()) << "nothing is read while the window opens";
    ASSERT_TRUE(server->waitForRequests(1));

    if (c.read) {
        ASSERT_TRUE(waitFor([&] { return logLines().contains(loc::hearthvaleinfoloaded()); }));
        EXPECT_EQ(w->lastestversion, c.version);
    } else {
        // The client gives up (or, facing silence, is still waiting): nothing of the reply is used.
        if (c.reply.answer) {
            EXPECT_TRUE(server->waitForAllClosed());
        }
        pump(100);
        EXPECT_TRUE(w->lastestversion.isEmpty());
        EXPECT_EQ(w->STVersionInfo()->text(), loc::attemptingtoload());
        EXPECT_FALSE(logLines().contains(loc::hearthvaleinfoloaded()));
    }
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join(u'|').toStdString();
    EXPECT_TRUE(requestsFor("/lastversion/moved.txt").isEmpty()) << "no redirect is followed";

    // The request ends with the window at the latest.
    WMain::destroyInstanceForTests();
    EXPECT_TRUE(server->waitForAllClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionReplyTest,
    ::testing::Values(VersionReplyCase{"EndlessHeaders", Reply::endlessHeaderLines(), false, {}},
                      // Read as a file cut short after its first 64 KiB; the rest is not waited for.
                      VersionReplyCase{"BodyPastThePageLimit", Reply::ok(QByteArray(40 << 20, 'v'), false), true,
                                       QString(64 * 1024, u'v')},
                      VersionReplyCase{"Silent", Reply::stall(), false, {}},
                      VersionReplyCase{"Redirect", Reply::redirect(302, "/lastversion/moved.txt"), true, "moved"}),
    [](const ::testing::TestParamInfo<VersionReplyCase>& info) { return std::string(info.param.name); });

// ---- Version texts that try to climb out of the download folder ----------------------------

struct ClimbCase {
    const char* name;
    QByteArray line1;      // as the server writes it
    const char* savedAs;   // the file the download makes in Downloads; nullptr: refused
};

void PrintTo(const ClimbCase& c, std::ostream* os)
{
    *os << c.name;
}

class VersionClimbTest : public HostileServerTest, public ::testing::WithParamInterface<ClimbCase> {};

TEST_P(VersionClimbTest, TheDownloadStaysInTheDownloadFolder)
{
    const ClimbCase& c = GetParam();
    server->route(kVersionPath, Reply::ok(c.line1 + "\n2024-01-01\n\n\nnotes\n"));
    server->setFallback(Reply::ok(zipBytes({fileMember("Hearthvale/readme.txt", "archive bytes")})));
    const FileRef downloads = home().at(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads.absolutePath()));
    const Tree before = readTreeExcept(home().root(), {"home/Downloads"});

    WMain* w = openWindow();
    ASSERT_TRUE(waitFor([&] { return logLines().contains(loc::hearthvaleinfoloaded()); }));
    w->PBHearthvaleDownload()->click();
    ASSERT_TRUE(waitForProgressWindowClosed());
    pump(100);

    if (!c.savedAs) {
        ASSERT_EQ(dialogs.messageBoxes.size(), 1);
        EXPECT_TRUE(dialogs.messageBoxes.first().startsWith(loc::downloadversioninvalid()))
            << dialogs.messageBoxes.first().toStdString();
        EXPECT_TRUE(downloadRequests().isEmpty()) << "nothing is asked for";
        EXPECT_EQ(namesIn(downloads), QStringList());
    } else {
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        ASSERT_EQ(downloadRequests().size(), 1);
        EXPECT_EQ(namesIn(downloads), QStringList{QString::fromUtf8(c.savedAs)});
        EXPECT_EQ(w->hearthvalefile, downloads.child(QString::fromUtf8(c.savedAs)));
    }
    EXPECT_EQ(treeDiff(before, readTreeExcept(home().root(), {"home/Downloads"})), QString())
        << "nothing is written or renamed outside Downloads";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionClimbTest,
    ::testing::Values(ClimbCase{"Parents", "../../x", nullptr}, ClimbCase{"ParentsAfterAVersion", "4.3.2/../../../x", nullptr},
                      ClimbCase{"Absolute", "/tmp/x", nullptr}, ClimbCase{"OnlyParent", "..", nullptr},
                      ClimbCase{"PercentEncoded", "%2e%2e%2fx", nullptr},
                      // Backslashes are dropped when the file is read: what is left is one plain name.
                      ClimbCase{"Backslashes", "..\\..\\x", "Hearthvale....x.zip"}),
    [](const ::testing::TestParamInfo<ClimbCase>& info) { return std::string(info.param.name); });

// ---- The direct download -------------------------------------------------------------------

struct DownloadCase {
    const char* name;
    Reply reply;
    Tree inDownloads; // laid down in Downloads before the download
    bool complete;    // the download becomes Hearthvale4.3.2.zip
};

void PrintTo(const DownloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadTest : public HostileServerTest, public ::testing::WithParamInterface<DownloadCase> {};

const QByteArray kArchive = zipBytes({fileMember("Hearthvale/readme.txt", "the archive's bytes")});

// Links point at `elsewhere/victim.txt` and `elsewhere/victim/`: they are replaced, never
// followed, and what they point at never changes.
TEST_P(DownloadTest, EndsClearlyAndNeverWritesThroughALink)
{
    const DownloadCase& c = GetParam();
    DirectDownload::setStallTimeoutSeconds(1);
    server->route("/dl/Hearthvale4.3.2.zip", c.reply);
    const FileRef downloads = home().at(QStringLiteral("Downloads"));
    makeTree(elsewhere(), {{"victim.txt", "the player's file"}, {"victim/keep.txt", "kept"}});
    Tree laid;
    for (auto it = c.inDownloads.begin(); it != c.inDownloads.end(); ++it)
        laid.insert(it.key(), QString(it.value()).replace(QStringLiteral("$ELSEWHERE"), elsewhere().absolutePath()));
    makeTree(downloads, laid);
    ASSERT_TRUE(QDir().mkpath(downloads.absolutePath()));
    const Tree before = readTreeExcept(home().root(), {"home/Downloads"});

    WMain* w = openWindow();
    w->lastestversion = QStringLiteral("4.3.2");
    w->PBHearthvaleDownload()->click();
    ASSERT_TRUE(waitForProgressWindowClosed());
    pump(100);
    DirectDownload::setStallTimeoutSeconds(60);

    const FileRef archive = downloads.child(QStringLiteral("Hearthvale4.3.2.zip"));
    if (c.complete) {
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_EQ(w->hearthvalefile, archive);
        EXPECT_FALSE(archive.isLink());
        EXPECT_EQ(testsupport::readBytes(archive), kArchive);
        EXPECT_EQ(namesIn(downloads), QStringList{"Hearthvale4.3.2.zip"});
    } else {
        ASSERT_EQ(dialogs.messageBoxes.size(), 1);
        EXPECT_TRUE(dialogs.messageBoxes.first().startsWith(loc::downloadconnectionerror()))
            << dialogs.messageBoxes.first().toStdString();
        EXPECT_TRUE(w->hearthvalefile.isNull());
    }
    EXPECT_EQ(treeDiff(before, readTreeExcept(home().root(), {"home/Downloads"})), QString())
        << "nothing outside Downloads changes";
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadTest,
    ::testing::Values(DownloadCase{"NoStatusLine", Reply::raw("Hearthvale archive follows\n" + kArchive), {}, false},
                      DownloadCase{"EndlessHeaders", Reply::endlessHeaderLines(), {}, false},
                      DownloadCase{"FinalNameLinksToAFile", Reply::ok(kArchive),
                                   {{"Hearthvale4.3.2.zip", "link:$ELSEWHERE/victim.txt"}}, true},
                      DownloadCase{"FinalNameLinksToAFolder", Reply::ok(kArchive),
                                   {{"Hearthvale4.3.2.zip", "link:$ELSEWHERE/victim"}}, true},
                      DownloadCase{"PartialNameLinksToAFile", Reply::ok(kArchive),
                                   {{"Hearthvale4.3.2.zip.dl", "link:$ELSEWHERE/victim.txt"}}, true},
                      DownloadCase{"PartialNameIsADanglingLink", Reply::ok(kArchive),
                                   {{"Hearthvale4.3.2.zip.dl", "link:$ELSEWHERE/made-through-the-link.txt"}}, true}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// ---- Archives that lie, beside the player's archive ------------------------------------------

// The archive served: what the installation puts in mods.
const Members kServedMembers = {fileMember("Hearthvale/Put in mods folder/hearthvale/readme.txt", "the served mod"),
                                fileMember("Hearthvale/Put in mods folder/hearthvale/languages/de/strings.txt", "de")};

QByteArray servedArchive()
{
    return zipBytes(kServedMembers);
}

// Every byte before the central directory zeroed: the directory and end record still name the
// members, whose headers and data are gone.
QByteArray zeroedBeforeTheDirectory()
{
    QByteArray bytes = servedArchive();
    const qint64 directory = centralRecords(bytes).front().at;
    bytes.replace(0, directory, QByteArray(directory, '\0'));
    return bytes;
}

// Every local-header offset of the central directory past the end of the file.
QByteArray offsetsPastTheEnd()
{
    QByteArray bytes = servedArchive();
    for (const CentralRecord& record : centralRecords(bytes))
        put32At(bytes, record.at + 42, quint32(bytes.size()) + 1000);
    return bytes;
}

QByteArray zip64Archive()
{
    RawZip zip;
    for (const RawZip::Member& member : kServedMembers)
        zip.add(member);
    return zip.setZip64EndRecords().bytes();
}

struct LyingArchiveCase {
    const char* name;
    QByteArray body;
    bool taken; // the body replaces the player's archive
};

void PrintTo(const LyingArchiveCase& c, std::ostream* os)
{
    *os << c.name;
}

class LyingArchiveTest : public HostileServerTest, public ::testing::WithParamInterface<LyingArchiveCase> {};

// A body that libzip would open but whose members are not where its directory says never takes
// the place of the player's archive, which then installs as before; a body that reads well
// (bytes after its end record, Zip64 end records) is taken and installs.
TEST_P(LyingArchiveTest, OnlyAnArchiveThatInstallsReplacesThePlayersArchive)
{
    const LyingArchiveCase& c = GetParam();
    server->route("/dl/Hearthvale4.3.2.zip", Reply::ok(c.body));
    const QByteArray players =
        zipBytes({fileMember("Hearthvale/Put in mods folder/hearthvale/readme.txt", "the player's mod")});
    const FileRef archive = home().writeFile(QStringLiteral("Downloads/Hearthvale4.3.2.zip"), players);
    const FileRef partial = home().at(QStringLiteral("Downloads/Hearthvale4.3.2.zip.dl"));

    WMain* w = openWindow();
    ASSERT_EQ(w->hearthvalefile, archive);
    w->lastestversion = QStringLiteral("4.3.2");
    w->PBHearthvaleDownload()->click();
    ASSERT_TRUE(waitForProgressWindowClosed());
    EXPECT_EQ(w->hearthvalefile, archive);

    if (c.taken) {
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_EQ(testsupport::readBytes(archive), c.body);
        EXPECT_FALSE(partial.exists());
        EXPECT_EQ(waitForReports(1), (std::vector<Report>{{"hearthvaledirect", "success", "Hearthvale4.3.2.zip"}}));
    } else {
        EXPECT_EQ(dialogs.messageBoxes, QStringList{loc::downloadnotarchive()});
        EXPECT_EQ(testsupport::readBytes(archive), players);
        EXPECT_EQ(testsupport::readBytes(partial), c.body);
        testsupport::spinEventLoop(reportsSettleMs);
        EXPECT_TRUE(reports().empty());
    }

    // The installation reads the archive the window holds, whole.
    ASSERT_TRUE(QDir().mkpath(mods().absolutePath()));
    dialogs.messageBoxes.clear();
    w->minecraftfolder = minecraft();
    w->hearthvaleversion = QString();
    mark();
    w->installhearthvale();
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    EXPECT_TRUE(logSinceMark().contains(loc::hearthvalesuccess())) << logSinceMark().join(u'|').toStdString();
    EXPECT_EQ(readTree(mods().child(QStringLiteral("hearthvale"))).value(QStringLiteral("readme.txt")),
              c.taken ? QStringLiteral("the served mod") : QStringLiteral("the player's mod"));
    const std::vector<Report> sent = waitForReports(c.taken ? 2 : 1);
    ASSERT_EQ(sent.size(), c.taken ? 2u : 1u);
    EXPECT_EQ(sent.back(), (Report{"hearthvaleinstall", "success", ""}));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LyingArchiveTest,
    ::testing::Values(LyingArchiveCase{"DirectoryAfterZeroedData", zeroedBeforeTheDirectory(), false},
                      LyingArchiveCase{"LocalHeaderOffsetsPastTheEnd", offsetsPastTheEnd(), false},
                      LyingArchiveCase{"BytesAfterTheEndRecord", servedArchive() + QByteArray(5000, '\0'), true},
                      LyingArchiveCase{"Zip64EndRecords", zip64Archive(), true}),
    [](const ::testing::TestParamInfo<LyingArchiveCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hostile
