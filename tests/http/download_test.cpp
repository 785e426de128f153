// GET into a file: the file is made anew, progress comes while the body arrives, then the
// completion; the file's failures give the error event.
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

#include "recordingclient.h"

using namespace httptest;
using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// Progress figures never go back, and the completion comes last.
void expectWellFormedDownload(const RecordingClient& client, qint64 size, qint64 announced)
{
    const QList<Event>& events = client.events();
    ASSERT_FALSE(events.isEmpty());
    ASSERT_EQ(events.last().kind, Event::Complete) << events.last().message.toStdString();
    qint64 last = 0;
    // Every event before the last must be a progress, with received never going down and never
    // above size, and total equal to the announced length, which is 0 when no Content-Length was
    // sent.
    for (qsizetype i = 0; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].kind, Event::Progress);
        EXPECT_GE(events[i].received, last);
        EXPECT_LE(events[i].received, size);
        EXPECT_EQ(events[i].total, announced);
        last = events[i].received;
    }
    // An empty body may give no progress at all; otherwise the event just before the completion
    // must report all bytes, e.g. 1234 for the 1234-byte case.
    if (size > 0) {
        ASSERT_GE(client.count(Event::Progress), 1);
        EXPECT_EQ(events[events.size() - 2].received, size) << "a last progress with every byte";
    }
}

// withLength picks whether Reply::ok sends a Content-Length; the UntilClose cases leave it out, so
// the body ends when the server closes.
struct DownloadCase {
    const char* name;
    qsizetype size;
    bool withLength;
};

class Download : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(Download, WritesBodyWithProgressThenCompletes)
{
    const QByteArray body = patternBytes(GetParam().size);
    LoopbackServer server;
    server.route("/dl/Hearthvale1.0.zip", Reply::ok(body, GetParam().withLength));
    TempFolder folder;
    const FileRef file = folder.file("Hearthvale1.0.zip.dl");
    RecordingClient client;
    const QString url = server.url() + "/dl/Hearthvale1.0.zip";
    client.get(url, file);
    // get itself must give no event, not even for a quick reply; events come only once the event
    // loop runs inside waitForEnd.
    EXPECT_TRUE(client.events().isEmpty());
    ASSERT_TRUE(client.waitForEnd());
    // Without Content-Length the client cannot know the size, so every progress must carry a total
    // of 0.
    expectWellFormedDownload(client, body.size(), GetParam().withLength ? body.size() : 0);
    const Event& done = client.events().last();
    EXPECT_EQ(done.url, url);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.file, file);
    // The completion passes on the reply's headers as received, so Content-Length is there exactly
    // when the server sent it; the test expects an empty value otherwise.
    EXPECT_EQ(platform::http::headerValue(done.headers, "Content-Length"),
              GetParam().withLength ? QByteArray::number(body.size()) : QByteArray());
    // The file must hold the body byte for byte, also for the empty case, where it must still
    // exist and read as empty.
    EXPECT_EQ(readAll(file), body);
}

// The large size, 3 * 1024 * 1024 + 17 = 3145745 bytes, is not a multiple of any power of two. The
// name lambda returns the case name, which gtest requires to be alphanumeric, hence no spaces.
INSTANTIATE_TEST_SUITE_P(Sizes, Download,
                         ::testing::Values(DownloadCase{"Empty", 0, true},
                                           DownloadCase{"Small", 1234, true},
                                           DownloadCase{"SmallUntilClose", 1234, false},
                                           DownloadCase{"Large", 3 * 1024 * 1024 + 17, true},
                                           DownloadCase{"LargeUntilClose", 3 * 1024 * 1024 + 17, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadProgress, SlowBodyGivesSeveralProgressEvents)
{
    const QByteArray body = patternBytes(12000);
    LoopbackServer server;
    // Pieces of 1500 bytes 80 ms apart: the 12000 bytes come in 8 pieces over about 560 ms, so
    // more than one progress event is expected.
    server.route("/dl", Reply::ok(body).slowly(1500, 80));
    TempFolder folder;
    RecordingClient client;
    client.get(server.url() + "/dl", folder.file("slow.dl"));
    ASSERT_TRUE(client.waitForEnd());
    expectWellFormedDownload(client, body.size(), body.size());
    EXPECT_GE(client.count(Event::Progress), 2);
    EXPECT_EQ(readAll(folder.file("slow.dl")), body);
}

TEST(DownloadReplies, EveryReplyThatBeganCompletes)
{
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n";
    struct Case {
        const char* name;
        Reply reply;
        int status;
        QByteArray content;
    };
    // The cut-short reply announces 5000 bytes but the server stops after 2000, so the completion
    // still comes with status 200 and the file holds those 2000 bytes. The redirect's body is
    // written as is.
    const Case cases[] = {
        {"not found", Reply::notFound("missing\n"), 404, "missing\n"},
        {"cut short", Reply::raw(head + QByteArray(5000, 'c')).cutShortAfter(head.size() + 2000), 200,
         QByteArray(2000, 'c')},
        {"redirect", Reply::redirect(301, "/elsewhere"), 301, "moved\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.route("/dl", c.reply);
        TempFolder folder;
        RecordingClient client;
        client.get(server.url() + "/dl", folder.file("x.dl"));
        ASSERT_TRUE(client.waitForEnd());
        ASSERT_EQ(client.end()->kind, Event::Complete) << client.end()->message.toStdString();
        EXPECT_EQ(client.end()->status, c.status);
        EXPECT_EQ(readAll(folder.file("x.dl")), c.content);
        // One request only: the 301 is not followed to its Location.
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST(DownloadFile, ExistingFileIsReplacedNotAppended)
{
    LoopbackServer server;
    server.route("/dl", Reply::ok("new"));
    TempFolder folder;
    const FileRef file = folder.file("a.zip.dl");
    // 10000 bytes already stand in the file; opening without truncation would leave "new" followed
    // by 9997 'o' bytes.
    writeFile(file, QByteArray(10000, 'o'));
    RecordingClient client;
    client.get(server.url() + "/dl", file);
    ASSERT_TRUE(client.waitForEnd());
    ASSERT_EQ(client.end()->kind, Event::Complete);
    EXPECT_EQ(readAll(file), "new");
}

TEST(DownloadFile, SymbolicLinkInPlaceIsReplacedNotFollowed)
{
    LoopbackServer server;
    server.route("/dl", Reply::ok("payload"));
    TempFolder folder;
    const FileRef victim = folder.file("victim.txt");
    writeFile(victim, "keep me");
    const FileRef file = folder.file("a.zip.dl");
    // The target name is made a symbolic link to another file before the download starts.
    ASSERT_EQ(::symlink(victim.absolutePath().toUtf8().constData(), file.absolutePath().toUtf8().constData()), 0);
    RecordingClient client;
    client.get(server.url() + "/dl", file);
    ASSERT_TRUE(client.waitForEnd());
    ASSERT_EQ(client.end()->kind, Event::Complete);
    // The link itself must be replaced by a regular file holding the body, while the file it
    // pointed to keeps its content.
    EXPECT_FALSE(file.isLink());
    EXPECT_EQ(readAll(file), "payload");
    EXPECT_EQ(readAll(victim), "keep me");
}

TEST(DownloadFile, FileThatCannotBeMadeGivesErrorAndSendsNothing)
{
    LoopbackServer server;
    // A fallback answers any path, so any request at all would reach the server and be counted.
    server.setFallback(Reply::ok("payload"));
    TempFolder folder;
    ASSERT_EQ(folder.file("folder").createAsFolder(), 0);
    // Three targets that cannot be opened for writing: a path under a folder that does not exist,
    // an existing folder, and an empty FileRef.
    const FileRef targets[] = {
        folder.file("missing").child("a.dl"),  // its folder does not exist
        folder.file("folder"),                 // a folder stands there
        FileRef(),                             // no file at all
    };
    for (const FileRef& target : targets) {
        SCOPED_TRACE(target.absolutePath().toStdString());
        RecordingClient client;
        client.get(server.url() + "/dl", target);
        // Even this failure is not reported from inside get; the error comes through the event
        // loop like any other event.
        EXPECT_TRUE(client.events().isEmpty());
        ASSERT_TRUE(client.waitForEnd());
        ASSERT_EQ(client.events().size(), 1);
        EXPECT_EQ(client.events()[0].kind, Event::Error);
        // A file that cannot be made counts as a write error, the same code as a failing write
        // during the transfer.
        EXPECT_EQ(client.events()[0].code, CURLE_WRITE_ERROR);
    }
    // Give a connection that was started anyway 100 ms to show up before checking that none was
    // made.
    testsupport::spinEventLoop(100);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(DownloadFile, WriteFailureGivesError)
{
    // Every write to /dev/full fails for lack of space, which makes a failing write possible
    // without filling a disk.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available to make writes fail";
    // A 100-byte and a 2 MiB body must both end in a write error whose message names the file,
    // with no completion.
    for (qsizetype size : {qsizetype(100), qsizetype(2 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        LoopbackServer server;
        server.route("/dl", Reply::ok(patternBytes(size)));
        RecordingClient client;
        client.get(server.url() + "/dl", FileRef::fromPath("/dev/full"));
        ASSERT_TRUE(client.waitForEnd());
        EXPECT_EQ(client.end()->kind, Event::Error);
        EXPECT_EQ(client.end()->code, CURLE_WRITE_ERROR);
        EXPECT_TRUE(client.end()->message.contains("/dev/full"));
        EXPECT_EQ(client.count(Event::Complete), 0);
    }
}

} // namespace
