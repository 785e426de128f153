/*
 * Runs every libcurl transfer of the process on the Qt event loop. libcurl names the sockets to
 * watch through onSocket and asks for a callback time through onTimer. The driver mirrors these
 * with QSocketNotifiers and one single-shot timer, and both lead to act(). act() calls
 * curl_multi_socket_action and then collectFinished(), which hands each finished transfer to the
 * listener registered by add(). remove() takes a handle out so that its listener is never called
 * again.
 */
#include "platform/http/curldriver.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>
#include <algorithm>
#include <vector>

namespace platform::http {

// QPointer clears itself when the driver is destroyed along with the application, so instance()
// and current() never hand out a dead driver.
QPointer<CurlDriver> CurlDriver::s_instance;

CurlDriver* CurlDriver::instance()
{
    if (s_instance)
        return s_instance;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    // setUp() runs before the driver gets a parent, so a failed driver is deleted here, and its
    // destructor undoes whatever part of libcurl was set up.
    auto* driver = new CurlDriver;
    if (!driver->setUp()) {
        delete driver;
        return nullptr;
    }
    driver->setParent(app);
    s_instance = driver;
    return driver;
}

CurlDriver::CurlDriver()
{
    m_timer.setSingleShot(true);
    // A timer expiry is reported to libcurl as CURL_SOCKET_TIMEOUT with no events, which lets
    // libcurl run its own timeouts.
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

bool CurlDriver::setUp()
{
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        qWarning("curl_global_init failed: %s", curl_easy_strerror(rc));
        return false;
    }
    // Recorded at once so that the destructor balances curl_global_init even when a later step
    // fails.
    m_globalInit = true;
    m_multi.reset(curl_multi_init());
    if (!m_multi) {
        qWarning("curl_multi_init failed");
        return false;
    }
    // Each setopt runs only while every earlier one succeeded, so the code reported is the first
    // failure.
    CURLMcode mc = curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
    if (mc == CURLM_OK)
        mc = curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    if (mc == CURLM_OK)
        mc = curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
    if (mc == CURLM_OK)
        mc = curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
    if (mc != CURLM_OK) {
        qWarning("curl_multi_setopt failed: %s", curl_multi_strerror(mc));
        return false;
    }
    return true;
}

CurlDriver::~CurlDriver()
{
    m_timer.stop();
    // Transfers still running when the application goes away end without an event.
    auto listeners = m_listeners;
    // Iterates a copy because remove() erases entries from m_listeners. Each listener is told only
    // after its handle is out of the multi handle.
    for (auto& [easy, listener] : listeners) {
        remove(easy);
        listener->driverGone();
    }
    for (auto& [socket, w] : m_watches) {
        delete w.read;
        delete w.write;
    }
    m_watches.clear();
    // The multi handle is cleaned up before curl_global_cleanup, which must come last.
    m_multi.reset();
    if (m_globalInit)
        curl_global_cleanup();
}

CURLMcode CurlDriver::add(CURL* easy, TransferListener* listener)
{
    CURLMcode mc = curl_multi_add_handle(m_multi.get(), easy);
    // Only a handle that libcurl accepted gets a listener, so remove() on a handle that was never
    // added does nothing.
    if (mc == CURLM_OK)
        m_listeners[easy] = listener;
    return mc;
}

void CurlDriver::remove(CURL* easy)
{
    // Erasing first makes a second remove() a no-op: it finds no entry and skips
    // curl_multi_remove_handle.
    if (m_listeners.erase(easy) == 0)
        return;
    CURLMcode mc = curl_multi_remove_handle(m_multi.get(), easy);
    if (mc != CURLM_OK)
        qWarning("curl_multi_remove_handle failed: %s", curl_multi_strerror(mc));
}

int CurlDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driver, void*)
{
    auto* self = static_cast<CurlDriver*>(driver);
    if (what == CURL_POLL_REMOVE)
        self->unwatch(socket);
    else
        self->watch(socket, what);
    return 0;
}

int CurlDriver::onTimer(CURLM*, long timeoutMs, void* driver)
{
    auto* self = static_cast<CurlDriver*>(driver);
    // A negative timeout means libcurl wants no timer. Others are capped at one day (86,400,000
    // ms) so that the conversion to int for QTimer cannot overflow.
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlDriver::watch(curl_socket_t socket, int what)
{
    // operator[] creates an empty Watch the first time a socket is seen.
    Watch& w = m_watches[socket];
    // Each notifier is made on first need and afterwards only enabled or disabled, so a socket
    // that switches between reading and writing keeps its notifiers.
    auto follow = [&](QSocketNotifier*& notifier, QSocketNotifier::Type type, int event, bool wanted) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(socket, type, this);
            connect(notifier, &QSocketNotifier::activated, this,
                    [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    // CURL_POLL_INOUT sets both bits and so enables both notifiers.
    follow(w.read, QSocketNotifier::Read, CURL_CSELECT_IN, what & CURL_POLL_IN);
    follow(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT, what & CURL_POLL_OUT);
}

void CurlDriver::unwatch(curl_socket_t socket)
{
    auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // The notifier may be the one whose signal is being handled right now: disable it at
    // once and delete it from the event loop.
    for (QSocketNotifier* notifier : {it->second.read, it->second.write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_watches.erase(it);
}

void CurlDriver::act(curl_socket_t socket, int events)
{
    int running = 0;
    CURLMcode mc = curl_multi_socket_action(m_multi.get(), socket, events, &running);
    if (mc != CURLM_OK)
        qWarning("curl_multi_socket_action failed: %s", curl_multi_strerror(mc));
    // Completion messages are collected after every action, whether it came from a socket or from
    // the timer.
    collectFinished();
}

void CurlDriver::collectFinished()
{
    struct Done {
        CURL* easy;
        CURLcode result;
    };
    // Messages are drained into a list first, so that no listener runs while curl_multi_info_read
    // is being iterated.
    std::vector<Done> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE)
            done.push_back({msg->easy_handle, msg->data.result});
    }
    // A listener removes its handle (and may thereby end others), so look each one up again.
    for (const Done& d : done) {
        auto it = m_listeners.find(d.easy);
        if (it != m_listeners.end())
            it->second->transferDone(d.result);
    }
}

} // namespace platform::http
