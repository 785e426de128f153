// LoopbackServer: a small HTTP server on 127.0.0.1 inside the test process.
//
// It records every request (the raw bytes up to the blank line) and answers with scripted
// replies: per path (route), else the next of a queue (enqueue), else the fallback (404).
// Every reply ends with the server closing the connection. It runs on the Qt event loop of the
// test thread, so a test waits with waitUntil()/waitForRequests(), which spin that loop.
//
//     LoopbackServer server;
//     server.route("/lastversion/en.txt", Reply::ok("1.0\n2024-01-01\n"));
//     client.get(server.url() + "/lastversion/en.txt");
//     ASSERT_TRUE(server.waitForRequests(1));
//     EXPECT_EQ(server.requests()[0].target, "/lastversion/en.txt");
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

using HeaderLines = QList<QPair<QByteArray, QByteArray>>;

// Runs the event loop until `condition` holds or `timeoutMs` has passed; returns the
// condition's last value.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Runs the event loop for `ms` milliseconds (to let things that should not happen show up).
void spinEventLoop(int ms);

struct Reply {
    QByteArray bytes;          // what is sent: status line, header lines, blank line, body
    qint64 cutAfter = -1;      // send only this many bytes of `bytes`, then close (-1: all)
    bool reset = false;        // close with a TCP reset instead of an orderly close
    bool answer = true;        // false: read the request, then stay silent with the
                               // connection open until the client goes away (a stall)
    bool endlessHeaders = false;  // after `bytes`, header lines without end (bounded at 16 MiB)
    int chunkSize = 0;         // with chunkDelayMs: send this many bytes ...
    int chunkDelayMs = 0;      // ... every this many milliseconds

    // "HTTP/1.0 <status> <reason>", the given header lines, Content-Length (unless
    // withLength is false), a blank line, the body.
    static Reply make(int status, const QByteArray& reason, const QByteArray& body,
                      const HeaderLines& headers = {}, bool withLength = true);
    static Reply ok(const QByteArray& body, bool withLength = true);
    static Reply notFound(const QByteArray& body = "Not Found\n");
    static Reply redirect(int status, const QByteArray& location);
    static Reply raw(const QByteArray& bytes);   // exactly these bytes (e.g. no status line)
    static Reply closeWithoutReply();            // reads the request, closes at once
    static Reply stall();
    static Reply endlessHeaderLines();

    Reply cutShortAfter(qint64 byteCount) const;
    Reply withReset() const;
    Reply slowly(int bytesPerChunk, int delayMs) const;
};

struct RecordedRequest {
    QByteArray raw;          // every byte up to and including the blank line
    QByteArray requestLine;  // the first line, without its line end
    QByteArray method;
    QByteArray target;       // path and query as sent
    QByteArray version;      // e.g. "HTTP/1.0"
    HeaderLines headers;     // in the order sent, names and values as sent (values trimmed)

    QByteArray path() const;   // target up to "?"
    QByteArray query() const;  // after "?" (empty without one)
    // Value of the first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

class LoopbackServer : public QObject {
public:
    // Listens on 127.0.0.1, on a port the system picks. Sets no_proxy/NO_PROXY to
    // "127.0.0.1,localhost" so that a proxy named by the environment is not used for it.
    LoopbackServer();
    ~LoopbackServer() override;

    bool isListening() const;
    quint16 port() const;
    QString url() const;  // "http://127.0.0.1:<port>", no trailing slash

    // Replies to every request whose path (target before "?") equals `path`; a key holding
    // "?" must equal the whole target. Replaces an earlier route of the same key.
    void route(const QByteArray& path, const Reply& reply);
    // Replies used one each, in order, by requests that match no route.
    void enqueue(const Reply& reply);
    // The reply for a request that matches nothing else (at first: 404 Not Found).
    void setFallback(const Reply& reply);

    QList<RecordedRequest> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }  // accepted so far
    int openConnections() const;                           // not yet closed
    bool waitForRequests(int count, int timeoutMs = 10000);
    bool waitForConnections(int count, int timeoutMs = 10000);
    bool waitForAllClosed(int timeoutMs = 10000);

private:
    class Connection;
    void accept();
    Reply replyFor(const RecordedRequest& request);

    QTcpServer* m_server = nullptr;
    QHash<QByteArray, Reply> m_routes;
    QList<Reply> m_queue;
    Reply m_fallback;
    QList<RecordedRequest> m_requests;
    QList<Connection*> m_open;
    int m_connections = 0;
};

// Parses the bytes of one request head (up to the blank line).
RecordedRequest parseRequest(const QByteArray& raw);

} // namespace testsupport
