// CurlDriver: the one libcurl multi handle of the process, driven by the Qt event loop.
//
// libcurl tells which sockets to watch (CURLMOPT_SOCKETFUNCTION) and when to call it back
// (CURLMOPT_TIMERFUNCTION); the driver keeps a QSocketNotifier per watched socket and one
// single-shot QTimer, and hands every finished transfer to its listener. Listeners are called
// only after curl_multi_socket_action() has returned, never from inside a libcurl callback.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <curl/curl.h>
#include <unordered_map>

#include "platform/http/curlhandles.h"

class QSocketNotifier;

namespace platform::http {

class TransferListener {
public:
    // The transfer of `easy` has ended with `result`; the listener removes the handle.
    virtual void transferDone(CURLcode result) = 0;
    // The driver is going away (the application object is being destroyed); the handle has
    // already been taken out of the multi handle.
    virtual void driverGone() = 0;

protected:
    ~TransferListener() = default;
};

class CurlDriver : public QObject {
public:
    // The driver of the process, made on first use as a child of the application object.
    // Null when there is no application object or libcurl could not be set up.
    static CurlDriver* instance();
    // The driver if it exists; never makes one.
    static CurlDriver* current() { return s_instance; }

    // Starts a transfer; `listener` is told when it ends.
    CURLMcode add(CURL* easy, TransferListener* listener);
    // Takes a transfer out (finished or not); no callback comes for it afterwards.
    void remove(CURL* easy);

    ~CurlDriver() override;

private:
    CurlDriver();
    bool setUp();

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* driver);

    void watch(curl_socket_t socket, int what);
    void unwatch(curl_socket_t socket);
    void act(curl_socket_t socket, int events);
    void collectFinished();

    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    bool m_globalInit = false;
    MultiHandle m_multi;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watch> m_watches;
    std::unordered_map<CURL*, TransferListener*> m_listeners;

    static QPointer<CurlDriver> s_instance;
};

} // namespace platform::http
