// Cancel, drop and what handlers may do from inside an event.
#include <QPointer>
#include <gtest/gtest.h>

#include "recordingclient.h"

using namespace httptest;
using platform::http::Owned;
using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

TEST(Cancel, InTheMiddleOfADownloadStopsEverything)
{
    // A piece every 200 ms: the whole body would take some 20 seconds, far longer than the
    // cancel after the first progress, and a transfer that went on would show a piece within
    // the 300 ms looked at after the cancel.
    const QByteArray body = patternBytes(200000);
    LoopbackServer server;
    server.route("/dl", Reply::ok(body).slowly(2000, 200));
    TempFolder folder;
    const FileRef file = folder.file("part.zip.dl");
    RecordingClient client;
    client.get(server.url() + "/dl", file);
    // Waiting for the first progress makes sure the transfer runs and part of the body is already
    // in the file before the cancel.
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.count(Event::Progress) > 0; }));
    client.cancel();
    // Cancel takes effect at once: the client is idle as soon as cancel returns, not after the
    // event loop runs.
    EXPECT_FALSE(client.isBusy());
    const qsizetype eventsAtCancel = client.events().size();
    ASSERT_TRUE(server.waitForAllClosed()) << "the connection is closed";
    // The file is read once the server has seen the connection closed, then again after 300 ms, so
    // any later write would show as a difference.
    const QByteArray partial = readAll(file);
    testsupport::spinEventLoop(300);
    EXPECT_EQ(client.events().size(), eventsAtCancel) << "no event after cancel";
    EXPECT_TRUE(file.exists());
    EXPECT_GT(partial.size(), 0);
    EXPECT_LT(partial.size(), body.size());
    // What was written must be an exact prefix of the body, nothing reordered or padded.
    EXPECT_EQ(partial, body.left(partial.size()));
    EXPECT_EQ(readAll(file), partial) << "the partial file is left as it is";
}

TEST(Cancel, BeforeAnyEventGivesNoEventAtAll)
{
    LoopbackServer server;
    server.route("/page", Reply::ok("page"));
    struct Case {
        const char* name;
        QString url;
    };
    // A URL with a space is refused, and a closed port fails to connect; both would give an error
    // event if the cancel did not drop it.
    const Case cases[] = {
        {"good request", server.url() + "/page"},
        {"refused url", server.url() + "/a b"},
        {"no server", QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient client;
        client.get(c.url);
        client.cancel();
        EXPECT_FALSE(client.isBusy());
        // 200 ms is time enough for a queued event of any of the three requests to be delivered,
        // were the cancel to let it through.
        testsupport::spinEventLoop(200);
        EXPECT_TRUE(client.events().isEmpty());
    }
}

TEST(Cancel, SecondGetReplacesTheFirst)
{
    LoopbackServer server;
    // The first route never answers, so the first request is still running when the second get is
    // made on the same client.
    server.route("/first", Reply::stall());
    server.route("/second", Reply::ok("second"));
    RecordingClient client;
    client.get(server.url() + "/first");
    ASSERT_TRUE(server.waitForRequests(1));
    client.get(server.url() + "/second");
    ASSERT_TRUE(client.waitForEnd());
    // Only the second request ends with an event; the first one is given up silently.
    ASSERT_EQ(client.events().size(), 1);
    EXPECT_EQ(client.events()[0].kind, Event::Page);
    EXPECT_EQ(client.events()[0].body, "second");
    EXPECT_TRUE(server.waitForAllClosed()) << "the first connection is given up";
}

TEST(Drop, IdleClientIsDeletedAtOnce)
{
    QPointer<RecordingClient> client = new RecordingClient;
    // An idle client is deleted inside drop, so the QPointer is null right away; Owned going out
    // of scope does the same.
    client->drop();
    EXPECT_TRUE(client.isNull());
    {
        Owned<RecordingClient> owned(new RecordingClient);
        client = owned.get();
    }
    EXPECT_TRUE(client.isNull());
}

TEST(Drop, BusyClientFinishesItsRequestThenFreesItself)
{
    LoopbackServer server;
    // Pieces of 8 bytes 20 ms apart keep the request running when the owner lets go.
    server.route("/report", Reply::ok("thanks").slowly(8, 20));
    TempFolder folder;
    for (bool intoFile : {false, true}) {
        SCOPED_TRACE(intoFile ? "into file" : "into memory");
        Owned<RecordingClient> owned(new RecordingClient);
        // The log is shared, so it can still be read once the client has deleted itself.
        const auto log = owned->log;
        QPointer<RecordingClient> watch = owned.get();
        if (intoFile)
            owned->get(server.url() + "/report", folder.file("r.dl"));
        else
            owned->get(server.url() + "/report");
        owned.reset();  // the owner lets go while the request runs
        // A busy client is not deleted when its owner lets go; it lives on until its request has
        // ended, then frees itself.
        ASSERT_FALSE(watch.isNull());
        ASSERT_TRUE(testsupport::waitUntil([&] { return watch.isNull(); }));
        ASSERT_FALSE(log->isEmpty());
        EXPECT_EQ(log->last().kind, intoFile ? Event::Complete : Event::Page) << "its events still come";
    }
    // Both requests, into memory and into a file, were really made.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(Drop, ClientDroppedAfterErrorFreesItself)
{
    QPointer<RecordingClient> watch = new RecordingClient;
    const auto log = watch->log;
    watch->get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    // The connection error has not been delivered yet at this point, so the client counts as busy
    // and must stay alive until its error event.
    watch->drop();
    ASSERT_FALSE(watch.isNull());
    ASSERT_TRUE(testsupport::waitUntil([&] { return watch.isNull(); }));
    // The error still comes after drop, once and only once.
    ASSERT_EQ(log->size(), 1);
    EXPECT_EQ(log->first().kind, Event::Error);
}

TEST(Handlers, MayDropDeleteCancelOrRestartFromInsideAnEvent)
{
    LoopbackServer server;
    server.route("/a", Reply::ok("a"));
    server.route("/b", Reply::ok("b"));
    server.route("/dl", Reply::ok(patternBytes(50000)));
    TempFolder folder;

    // Drop from inside the page event: freed once the handler has returned.
    {
        QPointer<RecordingClient> watch = new RecordingClient;
        // Dropping inside the page handler frees the client only after the handler has returned.
        watch->onEvent = [](RecordingClient& self, const Event&) { self.drop(); };
        watch->get(server.url() + "/a");
        ASSERT_TRUE(testsupport::waitUntil([&] { return watch.isNull(); }));
    }
    // Delete from inside the event.
    {
        QPointer<RecordingClient> watch = new RecordingClient;
        const auto log = watch->log;
        // The first event is a progress of the /dl download; deleting the client from inside it
        // must stop all further events and writes.
        watch->onEvent = [](RecordingClient& self, const Event&) { delete &self; };
        watch->get(server.url() + "/dl", folder.file("d.dl"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return watch.isNull(); }));
        EXPECT_EQ(log->size(), 1) << "nothing after the object is gone";
    }
    // Cancel from inside the first progress event: no completion follows.
    {
        RecordingClient client;
        // The 50000-byte download would otherwise give more progress events and a completion; a
        // cancel from the handler stops them.
        client.onEvent = [](RecordingClient& self, const Event&) { self.cancel(); };
        client.get(server.url() + "/dl", folder.file("c.dl"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !client.events().isEmpty(); }));
        testsupport::spinEventLoop(200);
        ASSERT_EQ(client.events().size(), 1);
        EXPECT_EQ(client.events()[0].kind, Event::Progress);
        EXPECT_FALSE(client.isBusy());
    }
    // Start the next request from inside the page event.
    {
        RecordingClient client;
        // The page event is the last of its request, so the client is already idle inside the
        // handler and a new get from there starts a request.
        client.onEvent = [&server](RecordingClient& self, const Event& e) {
            EXPECT_FALSE(self.isBusy()) << "the request has ended when its last event comes";
            if (e.body == "a")
                self.get(server.url() + "/b");
        };
        client.get(server.url() + "/a");
        // Two page events: the first for "/a", the second for "/b" started from inside the first
        // handler.
        ASSERT_TRUE(testsupport::waitUntil([&] { return client.events().size() == 2; }));
        EXPECT_EQ(client.events()[0].body, "a");
        EXPECT_EQ(client.events()[1].body, "b");
    }
}

TEST(Lifetime, DeletingABusyClientEndsItsRequest)
{
    LoopbackServer server;
    server.route("/stall", Reply::stall());
    auto* client = new RecordingClient;
    client->get(server.url() + "/stall");
    ASSERT_TRUE(server.waitForRequests(1));
    // Deleting the client while its request waits must close its connection; waitForAllClosed
    // shows that on the server side.
    delete client;
    EXPECT_TRUE(server.waitForAllClosed());
}

} // namespace
