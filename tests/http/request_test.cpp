// What goes out on the wire: the exact request head, and URLs that are refused before
// anything is sent.
#include <gtest/gtest.h>

#include "recordingclient.h"

using namespace httptest;
using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// One row of the target table: the name becomes the test's suffix through the naming lambda, the
// suffix is appended to the loopback URL, and the expected bytes must appear between "GET " and "
// HTTP/1.0".
struct TargetCase {
    const char* name;
    QString suffix;        // appended to the server's address
    QByteArray expected;   // request target the server must see
};

class RequestTarget : public ::testing::TestWithParam<TargetCase> {};

// The server captures the request head unparsed, and the test compares the whole head byte for
// byte. Any added, reordered or renamed header, a different HTTP version, or a rewritten target
// makes the test fail.
TEST_P(RequestTarget, RequestHeadIsExactlyGetTargetAndThreeHeaders)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    server.setFallback(Reply::ok("fine"));
    RecordingClient client;
    client.get(server.url() + GetParam().suffix);
    ASSERT_TRUE(client.waitForEnd());
    // Exactly one request shows that the client neither retried nor opened a second connection for
    // a single get().
    ASSERT_EQ(server.requests().size(), 1);

    // The port in Host comes from the listening server, so it changes between runs. The empty line
    // at the end closes the head; the request has no other headers and no body.
    const QByteArray expected = "GET " + GetParam().expected + " HTTP/1.0\r\n"
                                "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"
                                "Accept: */*\r\n"
                                "Accept-Language: en\r\n"
                                "\r\n";
    EXPECT_EQ(server.requests()[0].raw, expected);
    EXPECT_EQ(client.end()->kind, Event::Page);
}

// The targets are sent as given, not normalised. Percent escapes stay even when invalid, as "%zz"
// or a trailing "%" show; dot segments and double slashes are not collapsed; quotes and brackets
// are not escaped. Non-ASCII goes out as raw UTF-8 bytes, so U+00E9 becomes the two bytes C3 A9
// and is not percent-encoded. The fragment is dropped, an empty path becomes "/", and a query
// alone gets "/" put in front of it.
INSTANTIATE_TEST_SUITE_P(
    Targets, RequestTarget,
    ::testing::Values(
        TargetCase{"VersionFile", "/lastversion/en.txt", "/lastversion/en.txt"},
        TargetCase{"ActionReport",
                   "/php/installeraction.php?version=1.2&os=macosx-unknown&action=forgeinstall"
                   "&result=success&errormsg=",
                   "/php/installeraction.php?version=1.2&os=macosx-unknown&action=forgeinstall"
                   "&result=success&errormsg="},
        TargetCase{"PercentEscapesKept", "/dl/Hearthvale%201.zip?x=%41%2f%zz&y=%",
                   "/dl/Hearthvale%201.zip?x=%41%2f%zz&y=%"},
        TargetCase{"DotSegmentsKept", "/a/../b/./c//d", "/a/../b/./c//d"},
        TargetCase{"MarksKept", "/x?q=\"<>{}|\\^`'", "/x?q=\"<>{}|\\^`'"},
        TargetCase{"NonAsciiAsUtf8", QStringLiteral("/dl/Hearthvale\u00e9.zip"),
                   "/dl/Hearthvale\xc3\xa9.zip"},
        TargetCase{"NonAsciiInPathAndQuery", QStringLiteral("/d\u00fc/../x?a=\u00fc&b=%41"),
                   "/d\xc3\xbc/../x?a=\xc3\xbc&b=%41"},
        TargetCase{"NonAsciiQueryOnly", QStringLiteral("/x?v=\u00e9"), "/x?v=\xc3\xa9"},
        TargetCase{"FragmentNotSent", "/x?a=1#part", "/x?a=1"},
        TargetCase{"EmptyPathIsRoot", "", "/"},
        TargetCase{"QueryOnly", "?s=mac1.2", "/?s=mac1.2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    QString suffix;
};

class RefusedTarget : public ::testing::TestWithParam<RefusedCase> {};

// Each refused URL is tried into memory and into a file. In both cases the error must come later
// through the event loop with CURLE_URL_MALFORMAT, nothing may reach the server, and no target
// file may appear.
TEST_P(RefusedTarget, ErrorFromEventLoopAndNothingSent)
{
    LoopbackServer server;
    server.setFallback(Reply::ok("fine"));
    TempFolder folder;
    const FileRef target = folder.file("out.zip.dl");

    for (bool intoFile : {false, true}) {
        SCOPED_TRACE(intoFile ? "into file" : "into memory");
        RecordingClient client;
        if (intoFile)
            client.get(server.url() + GetParam().suffix, target);
        else
            client.get(server.url() + GetParam().suffix);
        // No event yet right after get() means the error is queued, so code that follows get() in
        // the caller runs before any handler sees the failure.
        EXPECT_TRUE(client.events().isEmpty()) << "no event from inside get()";
        // The client counts as busy until the queued error is delivered, and stops being busy
        // after that.
        EXPECT_TRUE(client.isBusy());
        ASSERT_TRUE(client.waitForEnd());
        ASSERT_EQ(client.events().size(), 1);
        EXPECT_EQ(client.events()[0].kind, Event::Error);
        EXPECT_EQ(client.events()[0].code, CURLE_URL_MALFORMAT);
        EXPECT_FALSE(client.isBusy());
        // The download target must not be created or truncated for a request that never went out.
        EXPECT_FALSE(target.exists());
    }

    // A good request afterwards is the first thing the server ever sees.
    RecordingClient probe;
    // A connection count of 1 after this valid probe shows that none of the refused requests, in
    // either mode, ever opened a connection.
    probe.get(server.url() + "/probe");
    ASSERT_TRUE(probe.waitForEnd());
    EXPECT_EQ(server.connectionCount(), 1);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/probe");
}

// Whitespace, CR, LF, NUL, tab and DEL inside the target are refused rather than escaped. The CR
// and LF cases would otherwise put a line of their own into the request head.
INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedTarget,
    ::testing::Values(RefusedCase{"SpaceInPath", "/dl/Hearthvale 1.zip"},
                      RefusedCase{"SpaceInQuery", "/x?errormsg=a b"},
                      RefusedCase{"CarriageReturn", "/x\rInjected: yes"},
                      RefusedCase{"LineFeed", "/x?a=1\nInjected: yes"},
                      RefusedCase{"CrLfPair", "/x\r\nInjected: yes\r\n"},
                      RefusedCase{"Nul", QStringLiteral("/x") + QChar(0) + QStringLiteral("y")},
                      RefusedCase{"Tab", "/x\ty"},
                      RefusedCase{"Delete", "/x\x7fy"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty URL and schemes other than http or https also fail through the event loop, never inside
// get(). Only a non-zero code is required here, not a particular one.
TEST(RequestUrl, EmptyOrUnsupportedSchemeGivesError)
{
    for (const QString& url : {QString(), QStringLiteral("ftp://127.0.0.1/x"),
                               QStringLiteral("file:///etc/passwd")}) {
        SCOPED_TRACE(url.toStdString());
        RecordingClient client;
        client.get(url);
        EXPECT_TRUE(client.events().isEmpty());
        ASSERT_TRUE(client.waitForEnd());
        ASSERT_EQ(client.events().size(), 1);
        EXPECT_EQ(client.events()[0].kind, Event::Error);
        EXPECT_NE(client.events()[0].code, 0);
    }
}

// A 302 ends the request as a page: its status, Location header and body are reported as they are.
TEST(RequestUrl, RedirectIsNotFollowed)
{
    LoopbackServer server;
    server.route("/old", Reply::redirect(302, "/new"));
    server.route("/new", Reply::ok("new place"));
    RecordingClient client;
    client.get(server.url() + "/old");
    ASSERT_TRUE(client.waitForEnd());
    const Event* end = client.end();
    ASSERT_EQ(end->kind, Event::Page);
    EXPECT_EQ(end->status, 302);
    EXPECT_EQ(platform::http::headerValue(end->headers, "location"), "/new");
    EXPECT_EQ(end->body, "moved\n");
    // The event loop keeps running a little longer, so that a follow-up request to "/new", if the
    // client made one, would have time to reach the server before the count.
    testsupport::spinEventLoop(200);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/old");
}

// Header names match without regard to case, and the first match wins when a name repeats. A
// missing name and an empty list both give a null QByteArray.
TEST(HeaderValue, FindsFirstByNameIgnoringCase)
{
    const Headers headers = {{"Content-Type", "text/plain"}, {"X-Twice", "one"}, {"x-twice", "two"}};
    EXPECT_EQ(platform::http::headerValue(headers, "content-type"), "text/plain");
    EXPECT_EQ(platform::http::headerValue(headers, "X-TWICE"), "one");
    EXPECT_EQ(platform::http::headerValue(headers, "Content-Length"), QByteArray());
    EXPECT_EQ(platform::http::headerValue({}, "Anything"), QByteArray());
}

} // namespace
