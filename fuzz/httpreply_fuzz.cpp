// The HTTP client's reply handling: a loopback server answers every connection with the fuzz
// input and closes it; a GET (into memory, or into a file when the first byte is odd) must end
// with exactly one final event and no crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include "platform/files.h"
#include "platform/http/httpclient.h"

using platform::FileRef;
using platform::http::Headers;
using platform::http::HttpClient;

namespace {

// g_mutex guards g_reply, which the test thread sets before each GET and the server thread copies
// once per connection.
std::mutex g_mutex;
QByteArray g_reply;
int g_port = 0;
QByteArray g_file;

// Runs forever on a detached thread, one connection at a time: read the request head, send the
// whole current reply, then shut the socket down both ways so the client sees the end of the
// stream at once.
void serve(int listener)
{
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Read the request head (it is small and comes at once), then answer.
        char buffer[4096];
        QByteArray request;
        // Stops at the blank line that ends the head, or when recv fails or the peer closes; the
        // reply is sent either way.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        QByteArray reply;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            reply = g_reply;
        }
        qsizetype sent = 0;
        while (sent < reply.size()) {
            // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE and ending the
            // process; a failed send only cuts the reply short.
            const ssize_t n = ::send(fd, reply.constData() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

// The page, download and error events each add one, so finals counts every final event the client
// delivered.
class Client : public HttpClient {
public:
    int finals = 0;

protected:
    void Event_PageReceived(const QString&, int, const Headers&, const QByteArray&) override { ++finals; }
    void Event_DownloadComplete(const QString&, int, const Headers&, const FileRef&) override { ++finals; }
    void Event_Error(int, const QString&) override { ++finals; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv); // never destroyed: lives until exit

    // address is left with port zero, so bind takes a free port chosen by the system, and
    // getsockname reads it back into address.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        abort();
    g_port = ntohs(address.sin_port);
    // The thread is never joined; it blocks in accept between runs.
    std::thread(serve, listener).detach();
    char pattern[] = "/tmp/hv-fuzz-http-XXXXXX";
    if (!::mkdtemp(pattern))
        abort();
    g_file = QByteArray(pattern) + "/download.bin";
    std::atexit([] {
        ::unlink(g_file.constData());
        ::rmdir(g_file.left(g_file.lastIndexOf('/')).constData());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Byte 0 only picks the mode, so the server answers with the rest; a one-byte input gives
        // an empty reply.
        g_reply = input.mid(1);
    }
    const bool toFile = size > 0 && (data[0] & 1);
    Client client;
    client.setStallTimeout(2);
    // 1 << 20 is 1048576.
    client.setPageLimit(1 << 20);
    const QString url = QStringLiteral("http://127.0.0.1:%1/version.txt").arg(g_port);
    if (toFile)
        client.get(url, FileRef::fromNativePath(g_file));
    else
        client.get(url);
    QDeadlineTimer deadline(5000);
    // WaitForMoreEvents blocks up to 20 ms per pass instead of spinning; the loop ends at the
    // first final event or after 5000 ms.
    while (client.finals == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (client.finals == 0) {
        fprintf(stderr, "no final event within 5 s\n");
        abort();
    }
    // One final event only: nothing more may come afterwards.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (client.finals != 1) {
        fprintf(stderr, "%d final events\n", client.finals);
        abort();
    }
    return 0;
}
