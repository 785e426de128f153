/*
 * Performs one HTTP GET at a time with libcurl and reports how it ends through virtual Event_
 * methods. The body is kept in memory up to a limit or written to a file. HttpClient forwards to
 * Impl, which sets up an easy handle and hands it to the shared CurlDriver. Body and header data
 * arrive through static callbacks. The end of a transfer is delivered through a queued call tagged
 * with the request number, so a cancel or a new get() drops it silently. The delivering counter
 * and the dropped flag let a handler delete or drop the client during an event without the object
 * being freed under it.
 */
#include "platform/http/httpclient.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <curl/curl.h>
#include <utility>

#include "platform/http/curldriver.h"
#include "platform/http/curlhandles.h"
#include "platform/http/filesink.h"
#include "platform/http/requesttarget.h"

namespace platform::http {

namespace {

// Seconds of less than one byte per second before libcurl gives up; the same span limits the
// connect phase. 0 sets neither.
constexpr int kDefaultStallSeconds = 60;
// 32 MiB; a body held in memory is cut off here.
constexpr qint64 kDefaultPageLimit = 32 * 1024 * 1024;
// Total bytes of all header lines of one transfer, counted across every reply in it.
constexpr qint64 kMaxHeaderBytes = 256 * 1024;
// The shortest time between two progress events.
constexpr int kProgressIntervalMs = 50;

// Collects the first failing curl_easy_setopt of a series.
class Options {
public:
    explicit Options(CURL* easy) : m_easy(easy) {}
    template <class T>
    void set(CURLoption option, T value)
    {
        // Once one option has failed, the rest are not set.
        if (m_result == CURLE_OK)
            m_result = curl_easy_setopt(m_easy, option, value);
    }
    CURLcode result() const { return m_result; }

private:
    CURL* m_easy;
    CURLcode m_result = CURLE_OK;
};

} // namespace

// Acts as the driver's listener, so the driver can report the end of this client's transfer or its
// own destruction.
struct HttpClient::Impl final : TransferListener {
    // Idle means nothing is pending and Running means a transfer is in flight. Finished means an
    // end is queued but not yet handed to the handler.
    enum class State { Idle, Running, Finished };
    enum class Outcome { Reply, Error };

    explicit Impl(HttpClient* owner) : q(owner)
    {
        progressTimer.setSingleShot(true);
        QObject::connect(&progressTimer, &QTimer::timeout, owner, [this] { deliverProgress(); });
    }
    ~Impl() { stopTransfer(); }

    void start(const QString& address, const FileRef* target);
    void cancel();
    void failLater(int code, const QString& message);
    bool setUpTransfer(QString* error, CURLcode* code);
    void stopTransfer();

    void transferDone(CURLcode result) override;
    void driverGone() override;

    static size_t onBody(char* data, size_t size, size_t count, void* impl);
    static size_t onHeader(char* data, size_t size, size_t count, void* impl);
    void abortWith(int code, const QString& message);
    void scheduleProgress();

    void deliverProgress();
    void deliverEnd(quint64 request);
    // After an event: frees a dropped object whose request has ended. False when the object
    // no longer exists. Static: the handler may have deleted the object and this with it.
    static bool afterEvent(const QPointer<HttpClient>& alive);

    HttpClient* q;
    State state = State::Idle;
    quint64 request = 0;  // bumped by every get() and cancel(); stale deliveries compare it
    // Set by drop(); the object deletes itself once it is idle and no event is being delivered.
    bool dropped = false;
    // How many event handlers are running right now; while it is nonzero the object is not
    // deleted.
    int delivering = 0;
    int stallSeconds = kDefaultStallSeconds;
    qint64 pageLimit = kDefaultPageLimit;

    QString url;
    QByteArray urlBytes;
    // Empty unless libcurl would encode the path, in which case it holds the target as written.
    QByteArray rawTarget;
    bool toFile = false;
    FileRef file;
    FileSink sink;
    EasyHandle easy;
    HeaderList headerList;
    // libcurl writes its detailed error text here; start() clears the first byte so an old text is
    // never reused.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Headers headers;
    qint64 headerBytes = 0;
    QByteArray body;
    // received and total are the current figures. shownReceived and shownTotal are the ones last
    // passed to Event_ReceiveProgress, so unchanged figures are not sent twice.
    qint64 received = 0;
    qint64 total = 0;
    qint64 shownReceived = 0;
    qint64 shownTotal = 0;
    QElapsedTimer sinceProgress;
    QTimer progressTimer;

    int abortCode = 0;  // set when a callback stopped the transfer on purpose
    QString abortMessage;
    bool pageFull = false;  // the body reached the page limit and the transfer was stopped there

    Outcome outcome = Outcome::Error;
    int status = 0;
    // True when a reply ended early or at the page limit but still counts as a reply.
    bool cutShort = false;
    int errorCode = 0;
    QString errorMessage;
};

void HttpClient::Impl::start(const QString& address, const FileRef* target)
{
    // A new get() during a transfer cancels it first, which also bumps request, so the old
    // transfer's queued end is never delivered.
    if (state != State::Idle)
        cancel();
    ++request;
    state = State::Running;
    url = address;
    urlBytes = address.toUtf8();
    toFile = target != nullptr;
    file = target ? *target : FileRef();
    headers.clear();
    headerBytes = 0;
    body.clear();
    received = total = shownReceived = shownTotal = 0;
    sinceProgress.invalidate();
    abortCode = 0;
    abortMessage.clear();
    pageFull = false;
    errorBuffer[0] = '\0';
    status = 0;
    cutShort = false;

    // Failures found here are still reported through the event loop, never from inside get().
    if (!isSafeUrl(urlBytes)) {
        failLater(CURLE_URL_MALFORMAT,
                  QStringLiteral("Refused URL: it is empty or holds a space or a control character"));
        return;
    }
    if (toFile) {
        QString error;
        if (file.isNull()) {
            failLater(CURLE_WRITE_ERROR, QStringLiteral("Cannot create file: no file given"));
            return;
        }
        if (!sink.open(file.absolutePath(), &error)) {
            failLater(CURLE_WRITE_ERROR, error);
            return;
        }
    }
    QString error;
    CURLcode code = CURLE_OK;
    // stopTransfer undoes whatever part of the setup succeeded: it removes a handle the driver
    // holds, frees the header list and closes the file sink.
    if (!setUpTransfer(&error, &code)) {
        stopTransfer();
        failLater(code, error);
    }
}

bool HttpClient::Impl::setUpTransfer(QString* error, CURLcode* code)
{
    CurlDriver* driver = CurlDriver::instance();
    if (!driver) {
        *code = CURLE_FAILED_INIT;
        *error = QStringLiteral("The HTTP client could not be set up");
        return false;
    }
    easy.reset(curl_easy_init());
    if (!easy) {
        *code = CURLE_FAILED_INIT;
        *error = QStringLiteral("curl_easy_init failed");
        return false;
    }
    // Exactly Host, Accept and Accept-Language: the empty "Name:" entries switch off headers
    // that libcurl might add on its own.
    curl_slist* lines = nullptr;
    for (const char* line : {"Accept: */*", "Accept-Language: en", "User-Agent:", "Expect:",
                             "Accept-Encoding:", "Connection:", "Pragma:"}) {
        // On failure curl_slist_append returns null and leaves the list as it was, so the list
        // built so far is freed here.
        curl_slist* grown = curl_slist_append(lines, line);
        if (!grown) {
            curl_slist_free_all(lines);
            *code = CURLE_OUT_OF_MEMORY;
            *error = QStringLiteral("Out of memory");
            return false;
        }
        lines = grown;
    }
    headerList.reset(lines);

    Options o(easy.get());
    o.set(CURLOPT_URL, urlBytes.constData());
    o.set(CURLOPT_PATH_AS_IS, 1L);  // "/a/../b" goes out as written
    // The path and query go out as written. libcurl escapes non-ASCII bytes of a path; for
    // such a URL the target is given as written. (Through a proxy that does not tunnel, such
    // a request then names only the path, not the whole URL.)
    rawTarget = rawTargetIfCurlWouldEncode(urlBytes);
    if (!rawTarget.isEmpty())
        o.set(CURLOPT_REQUEST_TARGET, rawTarget.constData());
    o.set(CURLOPT_PROTOCOLS_STR, "http,https");
    o.set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    o.set(CURLOPT_HTTPGET, 1L);
    o.set(CURLOPT_HTTPHEADER, headerList.get());
    // Redirects are not followed, and error statuses are not failures: a 3xx or 4xx reply is
    // reported as a reply with its status.
    o.set(CURLOPT_FOLLOWLOCATION, 0L);
    o.set(CURLOPT_FAILONERROR, 0L);
    o.set(CURLOPT_HTTP09_ALLOWED, 0L);
    o.set(CURLOPT_SSL_VERIFYPEER, 1L);
    o.set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Each transfer uses a fresh connection that is closed afterwards.
    o.set(CURLOPT_FORBID_REUSE, 1L);
    // Keeps libcurl from using signals, which would reach the whole process.
    o.set(CURLOPT_NOSIGNAL, 1L);
    o.set(CURLOPT_ERRORBUFFER, errorBuffer);
    o.set(CURLOPT_PRIVATE, static_cast<void*>(this));
    o.set(CURLOPT_WRITEFUNCTION, &Impl::onBody);
    o.set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    o.set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    o.set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    if (stallSeconds > 0) {
        // Less than 1 byte per second for stallSeconds seconds aborts the transfer.
        o.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        o.set(CURLOPT_LOW_SPEED_TIME, long(stallSeconds));
        o.set(CURLOPT_CONNECTTIMEOUT, long(stallSeconds));
    }
    if (o.result() != CURLE_OK) {
        *code = o.result();
        *error = QStringLiteral("Cannot set up the request: %1")
                     .arg(QString::fromUtf8(curl_easy_strerror(o.result())));
        return false;
    }
    // Only once the driver holds the handle can transferDone be called. On failure the handle
    // stays in easy for stopTransfer to free.
    CURLMcode mc = driver->add(easy.get(), this);
    if (mc != CURLM_OK) {
        *code = CURLE_FAILED_INIT;
        *error = QStringLiteral("Cannot start the request: %1").arg(QString::fromUtf8(curl_multi_strerror(mc)));
        return false;
    }
    return true;
}

void HttpClient::Impl::stopTransfer()
{
    progressTimer.stop();
    if (easy) {
        // current() rather than instance(): stopping must never create a driver, and once the
        // driver is gone there is nothing to remove.
        if (CurlDriver* driver = CurlDriver::current())
            driver->remove(easy.get());
        easy.reset();
    }
    headerList.reset();
    // An abandoned file keeps whatever had been written so far.
    sink.abandon();
}

void HttpClient::Impl::cancel()
{
    if (state == State::Idle)
        return;
    ++request;  // drops any delivery already queued
    stopTransfer();
    state = State::Idle;
    // A cancelled page and its headers are not kept.
    body.clear();
    headers.clear();
}

void HttpClient::Impl::failLater(int code, const QString& message)
{
    outcome = Outcome::Error;
    errorCode = code;
    errorMessage = message;
    state = State::Finished;
    const quint64 current = request;
    // The call goes through q's event loop, so the error reaches the handler only after get() or
    // transferDone has returned.
    QMetaObject::invokeMethod(q, [this, current] { deliverEnd(current); }, Qt::QueuedConnection);
}

void HttpClient::Impl::transferDone(CURLcode result)
{
    long code = 0;
    // The status must be read before the handle is freed below; 0 means no status line arrived.
    if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        code = 0;
    const QString curlText = errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(result));
    progressTimer.stop();
    if (CurlDriver* driver = CurlDriver::current())
        driver->remove(easy.get());
    easy.reset();
    headerList.reset();

    // A reply that has begun counts as a reply even when the connection broke off early, or
    // when its body was cut at the page limit.
    cutShort = ((result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR) && code > 0) || pageFull;
    // A stop asked for by a callback wins over libcurl's own result, which would only name a write
    // error. When the page limit stopped the transfer, result is also a write error, but pageFull
    // makes it a reply.
    if (abortCode != 0) {
        sink.abandon();
        failLater(abortCode, abortMessage);
    } else if (result == CURLE_OK || cutShort) {
        // Closing writes out the buffer; a failure there turns the reply into a write error.
        if (toFile && !sink.close()) {
            failLater(CURLE_WRITE_ERROR, sink.error());
            return;
        }
        outcome = Outcome::Reply;
        status = int(code);
        state = State::Finished;
        const quint64 current = request;
        QMetaObject::invokeMethod(q, [this, current] { deliverEnd(current); }, Qt::QueuedConnection);
    } else {
        sink.abandon();
        failLater(result, curlText);
    }
}

void HttpClient::Impl::driverGone()
{
    // The driver has already taken the handle out, so it is only freed here.
    easy.reset();
    headerList.reset();
    progressTimer.stop();
    sink.abandon();
    // No end is delivered: bumping request drops any delivery that is already queued.
    ++request;
    state = State::Idle;
    // A dropped client that was waiting for its transfer is freed now, unless a handler is still
    // running.
    if (dropped && delivering == 0)
        delete q;
}

size_t HttpClient::Impl::onBody(char* data, size_t size, size_t count, void* impl)
{
    auto* self = static_cast<Impl*>(impl);
    const size_t length = size * count;
    if (self->toFile) {
        if (!self->sink.write(data, length)) {
            self->abortWith(CURLE_WRITE_ERROR, self->sink.error());
            return 0;
        }
    } else {
        // Example: with a limit of 100, 90 bytes held and 20 arriving, 10 are kept and pageFull is
        // set. Returning 0 makes libcurl stop the transfer.
        if (self->body.size() + qint64(length) > self->pageLimit) {
            // The page keeps what fits; the rest is not waited for.
            self->body.append(data, qsizetype(self->pageLimit - self->body.size()));
            self->pageFull = true;
            return 0;
        }
        self->body.append(data, qsizetype(length));
    }
    self->received += qint64(length);
    // Progress is reported only for file downloads; total is 0 when the server sent no length.
    if (self->toFile) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(self->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
            announced = -1;
        self->total = announced > 0 ? qint64(announced) : 0;
        self->scheduleProgress();
    }
    return length;
}

size_t HttpClient::Impl::onHeader(char* data, size_t size, size_t count, void* impl)
{
    auto* self = static_cast<Impl*>(impl);
    const size_t length = size * count;
    self->headerBytes += qint64(length);
    // Returning fewer bytes than were given makes libcurl abort the transfer.
    if (self->headerBytes > kMaxHeaderBytes) {
        self->abortWith(CURLE_WEIRD_SERVER_REPLY,
                        QStringLiteral("Reply headers longer than %1 bytes").arg(kMaxHeaderBytes));
        return 0;
    }
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // Since a status line restarts the list, only the headers of the last reply in a transfer are
    // kept.
    if (line.startsWith("HTTP/")) {
        // The status line of a reply: its headers follow.
        self->headers.clear();
    } else if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
        // A folded header line continues the value before it.
        if (!self->headers.isEmpty()) {
            QByteArray& value = self->headers.last().second;
            value += ' ';
            value += line.trimmed();
        }
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // A line with no colon or starting with one is ignored; the empty line that ends the
        // headers also lands here.
        self->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return length;
}

void HttpClient::Impl::abortWith(int code, const QString& message)
{
    // Only the first reason is kept; callbacks after an abort do not overwrite it.
    if (abortCode == 0) {
        abortCode = code;
        abortMessage = message;
    }
}

void HttpClient::Impl::scheduleProgress()
{
    // At most one progress delivery is pending. Example: if the last event went out 20 ms ago, the
    // next waits 30 ms; the first one comes at once.
    if (progressTimer.isActive())
        return;
    int wait = 0;
    if (sinceProgress.isValid())
        wait = int(std::max<qint64>(0, kProgressIntervalMs - sinceProgress.elapsed()));
    progressTimer.start(wait);
}

bool HttpClient::Impl::afterEvent(const QPointer<HttpClient>& alive)
{
    if (!alive)
        return false;
    // alive is non-null, so d is still valid here even when the handler changed the state.
    Impl& self = *alive->d;
    --self.delivering;
    // Example: a handler that calls drop() during Event_Error finds delivering at 1, so drop()
    // does not delete. Here the count falls to 0 and the object is deleted.
    if (self.dropped && self.state == State::Idle && self.delivering == 0) {
        delete alive.data();
        return false;
    }
    return true;
}

void HttpClient::Impl::deliverProgress()
{
    // The timer may fire after the transfer has ended or when nothing has changed; then no event
    // goes out.
    if (state != State::Running || (received == shownReceived && total == shownTotal))
        return;
    shownReceived = received;
    shownTotal = total;
    sinceProgress.restart();
    QPointer<HttpClient> alive(q);
    ++delivering;
    q->Event_ReceiveProgress(shownReceived, shownTotal);
    afterEvent(alive);
}

void HttpClient::Impl::deliverEnd(quint64 which)
{
    // A stale request number comes from a cancel, a restart or the driver going away after the
    // call was queued.
    if (which != request || state != State::Finished)
        return;
    QPointer<HttpClient> alive(q);
    if (outcome == Outcome::Error) {
        // The state goes to Idle before the handler runs, so the handler may start a new get().
        state = State::Idle;
        const int code = errorCode;
        const QString message = errorMessage;
        ++delivering;
        q->Event_Error(code, message);
        afterEvent(alive);
        return;
    }
    if (toFile && (received != shownReceived || total != shownTotal)) {
        // The last figures before the completion.
        shownReceived = received;
        shownTotal = total;
        ++delivering;
        q->Event_ReceiveProgress(shownReceived, shownTotal);
        if (!afterEvent(alive))
            return;  // the handler deleted the object
        if (which != request || state != State::Finished)
            return;  // cancelled or restarted by the handler
    }
    state = State::Idle;
    const QString address = url;
    const int code = status;
    // Headers and body are moved out so that the idle client keeps no copy, even if the handler
    // starts a new request.
    const Headers replyHeaders = std::exchange(headers, {});
    ++delivering;
    if (toFile) {
        const FileRef written = file;
        q->Event_DownloadComplete(address, code, replyHeaders, written);
    } else {
        const QByteArray content = std::exchange(body, {});
        q->Event_PageReceived(address, code, replyHeaders, content);
    }
    afterEvent(alive);
}

// --- HttpClient ---

HttpClient::HttpClient(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

// Destroying Impl stops a running transfer and closes its file.
HttpClient::~HttpClient() = default;

void HttpClient::get(const QString& url)
{
    d->start(url, nullptr);
}

void HttpClient::get(const QString& url, const FileRef& file)
{
    d->start(url, &file);
}

void HttpClient::cancel()
{
    d->cancel();
    // Unlike drop(), this defers the deletion to the event loop.
    if (d->dropped && d->delivering == 0)
        deleteLater();
}

bool HttpClient::isBusy() const
{
    return d->state != Impl::State::Idle;
}

bool HttpClient::replyCutShort() const
{
    return d->cutShort;
}

void HttpClient::drop()
{
    d->dropped = true;
    // A client that is busy or inside a handler is freed later, by afterEvent, driverGone or
    // cancel.
    if (d->state == Impl::State::Idle && d->delivering == 0)
        delete this;
}

void HttpClient::setStallTimeout(int seconds)
{
    // Negative values become 0, which sets neither a stall nor a connect timeout for requests
    // started afterwards.
    d->stallSeconds = std::max(0, seconds);
}

void HttpClient::setPageLimit(qint64 bytes)
{
    // With 0 no body is kept: the first data to arrive stops the transfer as a cut-short reply.
    d->pageLimit = std::max<qint64>(0, bytes);
}

// The default handlers do nothing; a subclass overrides the events it needs.
void HttpClient::Event_PageReceived(const QString&, int, const Headers&, const QByteArray&) {}
void HttpClient::Event_ReceiveProgress(qint64, qint64) {}
void HttpClient::Event_DownloadComplete(const QString&, int, const Headers&, const FileRef&) {}
void HttpClient::Event_Error(int, const QString&) {}

// Case-insensitive. The first matching header wins, and a missing one gives an empty value.
QByteArray headerValue(const Headers& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace platform::http
