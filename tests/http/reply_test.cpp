// How replies end: a page for every reply that began (whatever its status, also when cut
// short), an error for everything else.
#include <gtest/gtest.h>

#include "recordingclient.h"

using namespace httptest;
using testsupport::HeaderLines;
using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// A reply to serve and what the single page event must hold: status, body and Content-Type.
struct PageCase {
    const char* name;
    Reply reply;
    int status;
    QByteArray body;
    QByteArray contentType;  // expected Content-Type header value
};

class PageReply : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageReply, DeliversStatusHeadersAndBody)
{
    LoopbackServer server;
    server.route("/page", GetParam().reply);
    RecordingClient client;
    const QString url = server.url() + "/page";
    client.get(url);
    ASSERT_TRUE(client.waitForEnd());
    ASSERT_EQ(client.events().size(), 1);
    const Event& e = client.events()[0];
    ASSERT_EQ(e.kind, Event::Page) << e.message.toStdString();
    EXPECT_EQ(e.url, url);
    EXPECT_EQ(e.status, GetParam().status);
    EXPECT_EQ(e.body, GetParam().body);
    EXPECT_EQ(platform::http::headerValue(e.headers, "Content-Type"), GetParam().contentType);
    // The client is idle by the time its page event has come.
    EXPECT_FALSE(client.isBusy());
}

// A body with empty lines in it must come through byte for byte.
const QByteArray kVersionFile = "1.4.2\n2024-05-01\n\n\nFaster install\nNew icons\n";
// This head announces 100 body bytes; the cut cases below send only part of them.
const QByteArray kCutHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n";

// Every reply whose status line arrived is a page, even 500 or cut short: 40 of 100 bytes give a
// 40-byte body, and a cut inside the headers still keeps the headers already received. In the
// chunked case the first chunk gives "hello", the second announces 0x10 = 16 bytes but only "0123"
// arrive, so the body is "hello0123". A folded header keeps the space of its second line.
INSTANTIATE_TEST_SUITE_P(
    Replies, PageReply,
    ::testing::Values(
        PageCase{"Ok", Reply::ok(kVersionFile), 200, kVersionFile, "text/plain"},
        PageCase{"OkUntilClose", Reply::ok(kVersionFile, false), 200, kVersionFile, "text/plain"},
        PageCase{"NotFound", Reply::notFound("no such page\n"), 404, "no such page\n", "text/plain"},
        PageCase{"ServerError",
                 Reply::make(500, "Internal Server Error", "oops", {{"Content-Type", "text/html"}}, false),
                 500, "oops", "text/html"},
        PageCase{"EmptyBody", Reply::make(204, "No Content", {}, {{"Content-Type", "x/y"}}), 204, {}, "x/y"},
        PageCase{"CutShortInBody", Reply::raw(kCutHead + QByteArray(100, 'v')).cutShortAfter(kCutHead.size() + 40),
                 200, QByteArray(40, 'v'), "text/plain"},
        PageCase{"CutShortRightAfterHead", Reply::raw(kCutHead + QByteArray(100, 'v')).cutShortAfter(kCutHead.size()),
                 200, {}, "text/plain"},
        PageCase{"CutShortInHeaders", Reply::raw("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Cut: te"),
                 200, {}, "text/plain"},
        PageCase{"ResetInBody",
                 Reply::raw(kCutHead + QByteArray(100, 'v')).cutShortAfter(kCutHead.size() + 30).withReset(),
                 200, QByteArray(30, 'v'), "text/plain"},
        PageCase{"ChunkedCutShort",
                 Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\nhello\r\n10\r\n0123"),
                 200, "hello0123", "a/b"},
        PageCase{"FoldedHeader",
                 Reply::raw("HTTP/1.0 200 OK\r\nContent-Type: text/\r\n plain\r\n\r\nbody"), 200, "body",
                 "text/ plain"},
        PageCase{"Http11Reply", Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: q/r\r\n\r\nv1"), 200, "v1", "q/r"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies with no usable status line, or whose headers never end; each must end in an error event
// only.
struct ErrorCase {
    const char* name;
    Reply reply;
};

class ErrorReply : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorReply, GivesErrorEventOnly)
{
    LoopbackServer server;
    server.route("/page", GetParam().reply);
    RecordingClient client;
    client.get(server.url() + "/page");
    ASSERT_TRUE(client.waitForEnd());
    ASSERT_EQ(client.events().size(), 1);
    EXPECT_EQ(client.events()[0].kind, Event::Error);
    EXPECT_NE(client.events()[0].code, 0);
    EXPECT_FALSE(client.events()[0].message.isEmpty());
    // The client does not retry: one request reaches the server.
    EXPECT_EQ(server.requests().size(), 1);
    // The client lets go of the connection.
    EXPECT_TRUE(server.waitForAllClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorReply,
    ::testing::Values(ErrorCase{"CloseWithoutReply", Reply::closeWithoutReply()},
                      ErrorCase{"CutInStatusLine", Reply::raw("HTTP/1.0 20")},
                      ErrorCase{"NoStatusLine", Reply::raw("1.4.2\n2024-05-01\n")},
                      ErrorCase{"GarbageStatusLine", Reply::raw("SPAM 200 OK\r\n\r\nbody")},
                      ErrorCase{"EndlessHeaders", Reply::endlessHeaderLines()}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing listens on this port, so the connection is refused, again reported only once the event
// loop runs.
TEST(ErrorReply, ConnectionRefused)
{
    RecordingClient client;
    client.get(QStringLiteral("http://127.0.0.1:%1/page").arg(closedPort()));
    EXPECT_TRUE(client.events().isEmpty());
    ASSERT_TRUE(client.waitForEnd());
    ASSERT_EQ(client.events().size(), 1);
    EXPECT_EQ(client.events()[0].kind, Event::Error);
    EXPECT_EQ(client.events()[0].code, CURLE_COULDNT_CONNECT);
}

TEST(PageLimit, APageOverTheLimitIsCutThereAsAReplyCutShort)
{
    constexpr qsizetype kLimit = 1000;
    const QByteArray body = patternBytes(5000);
    struct LimitCase {
        const char* name;
        Reply reply;
        // Bytes of body the page must hold, and whether it must be marked cut short.
        qsizetype kept;   // bytes of `body` delivered
        bool cutShort;
        // Error pages are held to the same limit, so only the oversized 500 case sets a status.
        int status = 200;
    } const cases[] = {
        {"one byte under", Reply::ok(body.left(kLimit - 1)), kLimit - 1, false},
        {"exactly the limit", Reply::ok(body.left(kLimit)), kLimit, false},
        {"exactly the limit, no length", Reply::ok(body.left(kLimit), false), kLimit, false},
        {"one byte over", Reply::ok(body.left(kLimit + 1)), kLimit, true},
        {"one byte over, no length", Reply::ok(body.left(kLimit + 1), false), kLimit, true},
        {"far over, no length", Reply::ok(body, false), kLimit, true},
        {"far over, in small pieces", Reply::ok(body).slowly(300, 5), kLimit, true},
        {"an error page far over", Reply::make(500, "Oops", body), kLimit, true, 500},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.route("/page", c.reply);
        RecordingClient client;
        client.setPageLimit(kLimit);
        client.get(server.url() + "/page");
        ASSERT_TRUE(client.waitForEnd());
        ASSERT_EQ(client.events().size(), 1);
        const Event& e = client.events()[0];
        ASSERT_EQ(e.kind, Event::Page) << e.message.toStdString();
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.body, body.left(c.kept));
        EXPECT_EQ(e.cutShort, c.cutShort);
        EXPECT_FALSE(client.isBusy());
        // The rest is not waited for: the connection is let go.
        EXPECT_TRUE(server.waitForAllClosed());
    }
}

TEST(PageLimit, EachRequestOfAClientIsCutOnItsOwn)
{
    // Over the limit, then whole, then cut short by the server under the limit.
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    // The limit counts per request, not over the client's life, and the third step shows a server
    // cut under the limit is still marked cut short.
    struct Step {
        Reply reply;
        QByteArray body;
        bool cutShort;
    } const steps[] = {
        {Reply::ok(QByteArray(3000, 'o')), QByteArray(1000, 'o'), true},
        {Reply::ok("whole"), "whole", false},
        {Reply::raw(head + QByteArray(100, 'v')).cutShortAfter(head.size() + 40), QByteArray(40, 'v'), true},
    };
    LoopbackServer server;
    RecordingClient client;
    client.setPageLimit(1000);
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step);
        server.route("/page", s.reply);
        client.get(server.url() + "/page");
        // waitForEnd would return at once here, since the page of the previous step is still the
        // last end event; counting events waits for this step's own page.
        ASSERT_TRUE(testsupport::waitUntil([&] { return client.events().size() == step + 1; }));
        ++step;
        ASSERT_EQ(client.end()->kind, Event::Page) << client.end()->message.toStdString();
        EXPECT_EQ(client.end()->body, s.body);
        EXPECT_EQ(client.end()->cutShort, s.cutShort);
    }
}

TEST(Stall, SilentServerEndsInErrorAfterStallTimeout)
{
    struct StallCase {
        const char* name;
        Reply reply;
    };
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const StallCase cases[] = {
        {"never answers", Reply::stall()},
        {"stops in the body", Reply::raw(head + QByteArray(1000, 'z')).slowly(int(head.size()) + 10, 600000)},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.route("/slow", c.reply);
        RecordingClient client;
        // With a one-second stall timeout both cases end in a timeout error well within the 20
        // seconds waited for.
        client.setStallTimeout(1);
        client.get(server.url() + "/slow");
        ASSERT_TRUE(client.waitForEnd(20000));
        ASSERT_EQ(client.events().size(), 1);
        EXPECT_EQ(client.events()[0].kind, Event::Error);
        EXPECT_EQ(client.events()[0].code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_TRUE(server.waitForAllClosed());
    }
}

// 40-byte pieces every 100 ms give 400 bytes a second: 1200 bytes take about 3 seconds, yet no gap
// reaches the one-second stall timeout.
TEST(Stall, SlowButSteadyReplyIsNoStall)
{
    // About three seconds of a reply, 400 bytes a second, against a stall timeout of one.
    LoopbackServer server;
    const QByteArray body = patternBytes(1200);
    server.route("/slow", Reply::ok(body).slowly(40, 100));
    RecordingClient client;
    client.setStallTimeout(1);
    client.get(server.url() + "/slow");
    ASSERT_TRUE(client.waitForEnd(30000));
    ASSERT_EQ(client.end()->kind, Event::Page) << client.end()->message.toStdString();
    EXPECT_EQ(client.end()->body, body);
}

// Six clients run at the same time, each on its own route, and each must get its own page and no
// other.
TEST(Concurrency, SeveralClientsAtOnce)
{
    LoopbackServer server;
    for (int i = 0; i < 6; ++i)
        server.route("/p" + QByteArray::number(i), Reply::ok("page " + QByteArray::number(i)));
    std::vector<std::unique_ptr<RecordingClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RecordingClient>());
        clients.back()->get(server.url() + "/p" + QString::number(i));
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(clients[i]->waitForEnd());
        ASSERT_EQ(clients[i]->end()->kind, Event::Page);
        EXPECT_EQ(clients[i]->end()->body, "page " + QByteArray::number(i));
    }
}

} // namespace
