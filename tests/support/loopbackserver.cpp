#include "support/loopbackserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <sys/socket.h>

namespace testsupport {

namespace {
// A request head that grows past 1 MiB without its blank line closes the connection.
constexpr qsizetype kMaxRequestHead = 1024 * 1024;
// Endless header lines stop once 16 MiB have been sent.
constexpr qint64 kEndlessHeaderCap = 16 * 1024 * 1024;
// At most about 256 KiB of filler is queued in the socket at once.
constexpr qint64 kInFlight = 256 * 1024;
constexpr int kResetDelayMs = 200;
} // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Checks every 5 ms in a nested event loop; at the timeout the condition is checked one last
    // time, so a timeout of 0 still checks twice.
    while (!condition()) {
        if (clock.elapsed() >= timeoutMs)
            return condition();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void spinEventLoop(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The extra 1000 ms only bounds the wait; the condition itself ends it after `ms`.
    waitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// --- Reply ---

Reply Reply::make(int status, const QByteArray& reason, const QByteArray& body,
                  const HeaderLines& headers, bool withLength)
{
    // Headers follow in the given order; with `withLength` Content-Length is the body's size.
    QByteArray bytes = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    if (withLength)
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    return raw(bytes);
}

Reply Reply::ok(const QByteArray& body, bool withLength)
{
    return make(200, "OK", body, {{"Content-Type", "text/plain"}}, withLength);
}

Reply Reply::notFound(const QByteArray& body)
{
    return make(404, "Not Found", body, {{"Content-Type", "text/plain"}});
}

Reply Reply::redirect(int status, const QByteArray& location)
{
    // The reason text is always "Found", whatever `status` is, e.g. 301.
    return make(status, "Found", "moved\n", {{"Location", location}});
}

Reply Reply::raw(const QByteArray& bytes)
{
    Reply reply;
    reply.bytes = bytes;
    return reply;
}

Reply Reply::closeWithoutReply()
{
    // No bytes: nothing is written and the connection is closed after the request.
    return raw({});
}

Reply Reply::stall()
{
    Reply reply;
    reply.answer = false;
    return reply;
}

Reply Reply::endlessHeaderLines()
{
    // Starts with the status line; read() then adds filler header lines after it.
    Reply reply = raw("HTTP/1.0 200 OK\r\n");
    reply.endlessHeaders = true;
    return reply;
}

Reply Reply::cutShortAfter(qint64 byteCount) const
{
    Reply reply = *this;
    // cutAfter below 0 means no cut; read() applies it only when it is 0 or more.
    reply.cutAfter = byteCount;
    return reply;
}

Reply Reply::withReset() const
{
    Reply reply = *this;
    reply.reset = true;
    return reply;
}

Reply Reply::slowly(int bytesPerChunk, int delayMs) const
{
    Reply reply = *this;
    // Both are kept at 1 or more; a chunkSize above 0 makes read() send in timed chunks.
    reply.chunkSize = std::max(1, bytesPerChunk);
    reply.chunkDelayMs = std::max(1, delayMs);
    return reply;
}

// --- RecordedRequest ---

QByteArray RecordedRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray RecordedRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    // The first header whose name matches case-insensitively; an empty value for an absent header,
    // which hasHeader tells apart.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

RecordedRequest parseRequest(const QByteArray& raw)
{
    RecordedRequest request;
    request.raw = raw;
    // Splitting on LF and dropping a trailing CR parses heads ended by CRLF or bare LF alike.
    QList<QByteArray> lines = raw.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.isEmpty())
        return request;
    request.requestLine = lines.takeFirst();
    const QList<QByteArray> parts = request.requestLine.split(' ');
    if (parts.size() > 0)
        request.method = parts[0];
    if (parts.size() > 1)
        request.target = parts[1];
    // Any further space-separated parts are joined back into the version.
    if (parts.size() > 2)
        request.version = parts.mid(2).join(' ');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A line without a colon is kept as a name with an empty value; values are trimmed.
        if (colon < 0)
            request.headers.append({line, {}});
        else
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return request;
}

// --- one connection ---

class LoopbackServer::Connection : public QObject {
public:
    Connection(LoopbackServer* server, QTcpSocket* socket) : m_server(server), m_socket(socket)
    {
        // The connection owns its socket, so the socket goes when the connection is deleted.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { written(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { gone(); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    ~Connection() override
    {
        // Signals are cut before abort, so abort cannot call back into a connection being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }

    void start()
    {
        // Bytes may have arrived before the signals were connected; this reads them now.
        if (m_socket->bytesAvailable() > 0)
            read();
    }

    bool isOpen() const { return !m_closed; }

private:
    void read()
    {
        const QByteArray data = m_socket->readAll();
        // Data is still drained after the one request, but ignored.
        if (m_gotRequest || m_closed)
            return;
        m_in += data;
        qsizetype end = m_in.indexOf("\r\n\r\n");
        qsizetype endLength = 4;
        if (end < 0) {
            end = m_in.indexOf("\n\n");
            endLength = 2;
        }
        if (end < 0) {
            // Over kMaxRequestHead with no end in sight: closed gracefully.
            if (m_in.size() > kMaxRequestHead)
                close(false);
            return;
        }
        m_gotRequest = true;
        // Only the head is recorded; any body bytes are ignored.
        const RecordedRequest request = parseRequest(m_in.left(end + endLength));
        m_server->m_requests.append(request);
        m_reply = m_server->replyFor(request);
        m_limit = m_reply.bytes.size();
        // E.g. a 100-byte reply cut at 10 sends 10 bytes and then closes.
        if (m_reply.cutAfter >= 0)
            m_limit = std::min<qint64>(m_reply.cutAfter, m_limit);
        // Nothing is sent and finish() is never reached; the connection ends only when the client
        // disconnects.
        if (!m_reply.answer)
            return;  // stall: stay silent until the client goes away
        if (m_reply.chunkSize > 0) {
            // The first chunk goes at once; the timer paces the rest.
            tick();
            return;
        }
        m_socket->write(m_reply.bytes.left(m_limit));
        m_sent = m_limit;
        if (m_reply.endlessHeaders)
            topUpHeaders();
        else
            finishWhenWritten();
    }

    void tick()
    {
        if (m_closed)
            return;
        // Sends up to chunkSize of what is left below m_limit, then rearms the timer or finishes.
        const qint64 n = std::min<qint64>(m_reply.chunkSize, m_limit - m_sent);
        if (n > 0) {
            m_socket->write(m_reply.bytes.mid(m_sent, n));
            m_sent += n;
        }
        if (m_sent < m_limit)
            m_timer.start(m_reply.chunkDelayMs);
        else
            finishWhenWritten();
    }

    void topUpHeaders()
    {
        // Keeps the socket's queue topped up with lines of 214 bytes or more ("X-Filler-0: ", 200
        // 'a', CRLF); written() calls this again as bytes drain.
        while (!m_closed && m_socket->bytesToWrite() < kInFlight && m_sent < kEndlessHeaderCap) {
            QByteArray line = "X-Filler-" + QByteArray::number(m_lineNumber++) + ": "
                              + QByteArray(200, 'a') + "\r\n";
            m_socket->write(line);
            m_sent += line.size();
        }
        // The cap ends the reply; m_finishing then stops written() from adding more.
        if (m_sent >= kEndlessHeaderCap)
            finishWhenWritten();
    }

    void written()
    {
        if (m_closed)
            return;
        // After finishWhenWritten, the connection closes once the socket has written everything
        // queued.
        if (m_reply.endlessHeaders && !m_finishing)
            topUpHeaders();
        else if (m_finishing && m_socket->bytesToWrite() == 0)
            finish();
    }

    void finishWhenWritten()
    {
        m_finishing = true;
        // If bytes are still queued, written() calls finish() once they are gone.
        if (m_socket->bytesToWrite() == 0)
            finish();
    }

    void finish()
    {
        if (m_reply.reset) {
            // Give the client time to read what was sent; a reset may drop unread data.
            QTimer::singleShot(kResetDelayMs, this, [this] { close(true); });
        } else {
            close(false);
        }
    }

    void close(bool reset)
    {
        if (m_closed)
            return;
        if (reset) {
            // Linger on with a zero timeout makes the close send a reset instead of a normal end.
            struct linger hard = {1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            m_socket->abort();
            // gone() is guarded by m_closed, so a disconnected signal during abort does no harm.
            gone();
        } else {
            m_socket->disconnectFromHost();
            // If the socket is already unconnected it is gone now; otherwise the disconnected
            // signal calls gone().
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                gone();
        }
    }

    void gone()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_timer.stop();
        m_server->m_open.removeOne(this);
        // deleteLater, since this can run inside one of the socket's own signals.
        deleteLater();
    }

    LoopbackServer* m_server;
    QTcpSocket* m_socket;
    QTimer m_timer;
    QByteArray m_in;
    bool m_gotRequest = false;
    bool m_finishing = false;
    bool m_closed = false;
    Reply m_reply;
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    int m_lineNumber = 0;
};

// --- LoopbackServer ---

LoopbackServer::LoopbackServer() : m_server(new QTcpServer(this)), m_fallback(Reply::notFound())
{
    // Requests to this server go straight to it, whatever proxy the environment names.
    for (const char* name : {"no_proxy", "NO_PROXY"})
        qputenv(name, "127.0.0.1,localhost");
    connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    // Port 0 lets the system pick a free port; port() and url() report it.
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackServer::~LoopbackServer()
{
    m_server->close();
    const QList<Connection*> open = m_open;
    // The list is emptied first so no connection is left in it while being deleted.
    m_open.clear();
    qDeleteAll(open);
}

bool LoopbackServer::isListening() const
{
    return m_server->isListening();
}

quint16 LoopbackServer::port() const
{
    return m_server->serverPort();
}

QString LoopbackServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LoopbackServer::route(const QByteArray& path, const Reply& reply)
{
    m_routes.insert(path, reply);
}

void LoopbackServer::enqueue(const Reply& reply)
{
    m_queue.append(reply);
}

void LoopbackServer::setFallback(const Reply& reply)
{
    m_fallback = reply;
}

int LoopbackServer::openConnections() const
{
    return int(m_open.size());
}

bool LoopbackServer::waitForRequests(int count, int timeoutMs)
{
    return waitUntil([&] { return m_requests.size() >= count; }, timeoutMs);
}

bool LoopbackServer::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return m_connections >= count; }, timeoutMs);
}

bool LoopbackServer::waitForAllClosed(int timeoutMs)
{
    return waitUntil([&] { return m_open.isEmpty(); }, timeoutMs);
}

void LoopbackServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Counts every accepted connection and never goes down, unlike m_open.
        ++m_connections;
        auto* connection = new Connection(this, socket);
        connection->setParent(this);
        m_open.append(connection);
        connection->start();
    }
}

Reply LoopbackServer::replyFor(const RecordedRequest& request)
{
    // An exact target route (query included) wins over a path route, then each queued reply is
    // used once in order, then the fallback, a 404 unless setFallback changed it.
    if (auto it = m_routes.constFind(request.target); it != m_routes.constEnd())
        return *it;
    if (auto it = m_routes.constFind(request.path()); it != m_routes.constEnd())
        return *it;
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    return m_fallback;
}

} // namespace testsupport
