// RecordingClient: an HttpClient that writes down every event it gets, for the tests.
#pragma once

#include <QList>
#include <curl/curl.h>
#include <functional>

#include "platform/http/httpclient.h"
#include "support/loopbackserver.h"

namespace httptest {

using platform::FileRef;
using platform::http::Headers;
using platform::http::HttpClient;

struct Event {
    enum Kind { Page, Progress, Complete, Error };
    Kind kind = Error;
    QString url;
    int status = 0;
    Headers headers;
    QByteArray body;
    bool cutShort = false; // replyCutShort() when the page or the completion came
    qint64 received = 0;
    qint64 total = 0;
    FileRef file;
    int code = 0;
    QString message;
};

class RecordingClient : public HttpClient {
public:
    // Shared log: outlives the client, so tests can read it after the client freed itself.
    std::shared_ptr<QList<Event>> log = std::make_shared<QList<Event>>();
    // Runs after an event was recorded (to cancel, drop or restart from inside a handler).
    std::function<void(RecordingClient&, const Event&)> onEvent;

    const QList<Event>& events() const { return *log; }
    int count(Event::Kind kind) const
    {
        int n = 0;
        for (const Event& e : *log)
            n += e.kind == kind;
        return n;
    }
    // The last event that ends a request (page, complete or error), or null.
    const Event* end() const
    {
        for (auto it = log->crbegin(); it != log->crend(); ++it) {
            if (it->kind != Event::Progress)
                return &*it;
        }
        return nullptr;
    }
    bool waitForEnd(int timeoutMs = 15000)
    {
        return testsupport::waitUntil([this] { return end() != nullptr; }, timeoutMs);
    }

protected:
    void Event_PageReceived(const QString& url, int status, const Headers& headers,
                            const QByteArray& content) override
    {
        Event e;
        e.kind = Event::Page;
        e.url = url;
        e.status = status;
        e.headers = headers;
        e.body = content;
        e.cutShort = replyCutShort();
        record(e);
    }
    void Event_ReceiveProgress(qint64 received, qint64 total) override
    {
        Event e;
        e.kind = Event::Progress;
        e.received = received;
        e.total = total;
        record(e);
    }
    void Event_DownloadComplete(const QString& url, int status, const Headers& headers,
                                const FileRef& file) override
    {
        Event e;
        e.kind = Event::Complete;
        e.url = url;
        e.status = status;
        e.headers = headers;
        e.file = file;
        e.cutShort = replyCutShort();
        record(e);
    }
    void Event_Error(int code, const QString& message) override
    {
        Event e;
        e.kind = Event::Error;
        e.code = code;
        e.message = message;
        record(e);
    }

private:
    void record(const Event& e)
    {
        log->append(e);
        if (onEvent)
            onEvent(*this, e);
    }
};

// A port on 127.0.0.1 where nothing listens (taken from a server that was closed again).
quint16 closedPort();

// A fresh temporary folder for one test, removed with it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    FileRef ref() const { return FileRef::fromPath(m_path); }
    FileRef file(const QString& name) const { return ref().child(name); }
    QString path() const { return m_path; }

private:
    QString m_path;
};

QByteArray readAll(const FileRef& file);
void writeFile(const FileRef& file, const QByteArray& data);
QByteArray patternBytes(qsizetype size);

} // namespace httptest
