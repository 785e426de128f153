// HttpClient: an asynchronous HTTP/1.0 client over libcurl's multi interface, driven by the
// Qt event loop of the user-interface thread (socket notifiers and a timer).
//
// On the wire a request is exactly
//     GET <path and query as given> HTTP/1.0
//     Host: <host[:port]>
//     Accept: */*
//     Accept-Language: en
// and nothing else; no redirect is followed; TLS certificates are verified. The path and query
// go out byte for byte as given (non-ASCII as UTF-8, "%" escapes and "/../" kept); an empty
// path is "/", a "#fragment" is not sent. A URL holding a space or any control character
// (CR, LF, NUL, ...) is refused: Event_Error (CURLE_URL_MALFORMAT), nothing is sent.
// Proxies named by the environment (http_proxy, ...) are used.
//
// Subclasses override the Event_ methods. Every event is delivered from the event loop,
// never from inside get() or cancel(). A request has ended (isBusy() is false) when its last
// event is called, so a handler may start the next request on the same object.
//
// What ends how:
//   - a reply, whatever its status, read until the server closed the connection (or until
//     its Content-Length was complete): Event_PageReceived / Event_DownloadComplete;
//   - a reply cut short after its status line (connection closed or reset in the middle):
//     the same events, with what came;
//   - a page (GET into memory) whose body passes the page limit: Event_PageReceived with the
//     body's first page-limit bytes, as a reply cut short; the rest is not read, the
//     connection is closed at once;
//   - everything else is Event_Error: no connection, a connection closed before any reply,
//     TLS failure, a reply with no status line (HTTP/0.9 is not accepted), reply headers
//     over 256 KiB, a stall, a refused URL, a file that cannot be created or written.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <memory>

#include "platform/files.h"

namespace platform::http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // GET into memory: Event_PageReceived comes when the server has closed the connection,
    // whatever the status, also for a reply cut short. A get() while busy first cancels the
    // request in progress.
    void get(const QString& url);
    // GET into a file, created anew (truncated; a symbolic link in its place is replaced, not
    // followed) when get() is called: Event_ReceiveProgress while the body arrives (at most
    // every 50 ms, and once more with the final figures), then Event_DownloadComplete when
    // the server has closed the connection.
    void get(const QString& url, const FileRef& file);
    // Stops the request in progress and closes its connection; no further event comes for
    // it. A file being written is left as it is. Deleting a busy client cancels too.
    void cancel();
    bool isBusy() const;
    // Inside Event_PageReceived and Event_DownloadComplete: true when the connection broke off
    // before the server ended the reply (a reset or another transport error, or fewer body
    // bytes than its Content-Length), or when a page was cut at the page limit; false when
    // the server closed it in order.
    bool replyCutShort() const;

    // The owner lets go: deleted at once when idle (called from inside one of its own events:
    // right after that event), else when its request has ended, after its last event. The
    // events of a dropped client still come.
    void drop();

    // Stall timeout: a request fails with Event_Error (CURLE_OPERATION_TIMEDOUT) once less
    // than one byte of reply body a second has come for this many seconds, averaged over a
    // few seconds (libcurl's low-speed check; header bytes do not count). It also bounds the
    // time to connect. 0: never (the default is 60). Taken by the next get().
    void setStallTimeout(int seconds);
    // Largest body that a GET into memory keeps; a longer reply is cut there and delivered as
    // a reply cut short (default 32 MiB). Taken by the next get().
    void setPageLimit(qint64 bytes);

protected:
    virtual void Event_PageReceived(const QString& url, int httpStatus, const Headers& headers,
                                    const QByteArray& content);
    // Body bytes written so far; the Content-Length announced, or 0 when none was.
    virtual void Event_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes);
    virtual void Event_DownloadComplete(const QString& url, int httpStatus,
                                        const Headers& headers, const FileRef& file);
    // A transport failure (no connection, TLS, refused URL, file not writable, stall).
    // `code` is libcurl's CURLcode (CURLE_URL_MALFORMAT for a refused URL, CURLE_WRITE_ERROR
    // for a file that cannot be created or written, CURLE_OPERATION_TIMEDOUT for a stall);
    // `message` says what went wrong in English.
    virtual void Event_Error(int code, const QString& message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Owning handle: dropping it calls drop(), so a request in flight finishes by itself.
struct DropDeleter {
    void operator()(HttpClient* client) const
    {
        if (client)
            client->drop();
    }
};
template <class T>
using Owned = std::unique_ptr<T, DropDeleter>;

// Header value by name (case-insensitive); empty when absent.
QByteArray headerValue(const Headers& headers, const QByteArray& name);

} // namespace platform::http
