/*
 * Writes a download into a file through a 64 KiB buffer using POSIX calls. open() resets all state
 * and creates the file. write() collects data and flushes when the buffer would overflow. close()
 * flushes and reports any failure, while abandon() flushes and closes without reporting. Every
 * failure is stored as text in m_error through fail().
 */
#include "platform/http/filesink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::http {

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

FileSink::~FileSink()
{
    abandon();
}

bool FileSink::open(const QString& path, QString* error)
{
    // Reopening first closes any file still open from an earlier transfer, after writing out what
    // it had buffered.
    abandon();
    m_error.clear();
    m_path = path;
    m_buffer.clear();
    const QByteArray native = path.toUtf8();
    // A NUL byte would cut the path short in the system call, so such a path is refused.
    if (path.isEmpty() || native.contains('\0')) {
        m_error = QStringLiteral("Cannot create file: no valid path");
        if (error)
            *error = m_error;
        return false;
    }
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(native.constData(), flags, 0666);
    // O_NOFOLLOW makes open fail with ELOOP on a symbolic link. After the unlink, O_EXCL makes the
    // retry fail rather than open a file that appeared in the meantime.
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link stands where the file goes: replace the link, not its target.
        if (::unlink(native.constData()) == 0)
            fd = ::open(native.constData(), flags | O_EXCL, 0666);
    }
    if (fd < 0) {
        fail("create", errno);
        if (error)
            *error = m_error;
        return false;
    }
    m_fd = fd;
    m_buffer.reserve(kBufferSize);
    return true;
}

bool FileSink::write(const char* data, size_t size)
{
    if (m_fd < 0)
        return false;
    // Example: with 60 KiB buffered, 8 KiB more would exceed 64 KiB, so the 60 KiB are written out
    // first.
    if (m_buffer.size() + size > kBufferSize && !flush())
        return false;
    if (size >= kBufferSize) {
        // A piece as large as the buffer goes straight to the file.
        m_buffer.assign(data, data + size);
        return flush();
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
    return true;
}

bool FileSink::flush()
{
    size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            // An interrupted write is retried. A write of zero bytes counts as an I/O error, so
            // the loop cannot spin.
            if (errno == EINTR)
                continue;
            fail("write", errno);
            m_buffer.clear();
            return false;
        }
        if (n == 0) {
            fail("write", EIO);
            m_buffer.clear();
            return false;
        }
        done += size_t(n);
    }
    m_buffer.clear();
    return true;
}

bool FileSink::close()
{
    if (m_fd < 0)
        return m_error.isEmpty();
    // After an earlier failure the flush is skipped, but the descriptor is still closed. A close
    // failure is reported only when nothing failed before it.
    bool ok = m_error.isEmpty() && flush();
    if (::close(m_fd) != 0 && ok) {
        fail("close", errno);
        ok = false;
    }
    m_fd = -1;
    return ok;
}

void FileSink::abandon()
{
    if (m_fd < 0)
        return;
    flush();
    ::close(m_fd);
    m_fd = -1;
}

void FileSink::fail(const char* what, int err)
{
    m_error = QStringLiteral("Cannot %1 %2: %3")
                  .arg(QString::fromLatin1(what), m_path, QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace platform::http
