#include "platform/zip/ziphandles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace platform::zip {

namespace {

// How far from its end a zip archive's end record can lie: the record (22 bytes), a comment of
// at most 65,535 bytes and the Zip64 locator (20 bytes), with room to spare.
constexpr size_t kEndWindow = 66 * 1024;

// Whether the last bytes of the file open as `fd` hold the signature of an end record. A file
// without one is no zip archive; this look at its tail is all most files in a download folder
// need.
bool hasEndRecord(int fd, off_t size)
{
    static thread_local std::unique_ptr<char[]> window(new char[kEndWindow]);
    const size_t length = static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(kEndWindow)));
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, window.get() + done, length - done,
                                  size - static_cast<off_t>(length) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true; // unreadable here: libzip gives the reason
        done += static_cast<size_t>(n);
    }
    // "PK\5\6", found by its rarest byte.
    const char* const begin = window.get();
    const char* const end = begin + length;
    for (const char* at = begin + 2; at + 1 < end;) {
        at = static_cast<const char*>(std::memchr(at, 5, static_cast<size_t>(end - 1 - at)));
        if (!at)
            return false;
        if (at[-2] == 'P' && at[-1] == 'K' && at[1] == 6)
            return true;
        ++at;
    }
    return false;
}

} // namespace

ZipHandle openReadOnly(const QByteArray& name, QString& reason, int* kept)
{
    if (kept)
        *kept = -1;
    if (name.isEmpty()) {
        reason = QStringLiteral("no file given");
        return nullptr;
    }
    // Open first and look at what was opened: a named pipe put in place of the file between a
    // check and the open must not block, so the open never waits (O_NONBLOCK) and the type is
    // taken from the open descriptor.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = systemErrorText(errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        reason = systemErrorText(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? QStringLiteral("is a folder, not a zip archive")
                                     : QStringLiteral("is not a file");
        ::close(fd);
        return nullptr;
    }
    if (st.st_size > 0 && !hasEndRecord(fd, st.st_size)) {
        reason = zipErrorText(ZIP_ER_NOZIP);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // zip_fdopen works on a copy of the descriptor and closes this one when it succeeds.
    const int copy = kept ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    int code = 0;
    ZipHandle archive(zip_fdopen(fd, 0, &code));
    if (!archive) {
        ::close(fd);
        if (copy >= 0)
            ::close(copy);
        reason = zipErrorText(code);
    } else if (kept) {
        *kept = copy;
    }
    return archive;
}

QString zipErrorText(int zipError, int systemError)
{
    zip_error_t error;
    zip_error_init_with_code(&error, zipError);
    if (systemError != 0)
        error.sys_err = systemError;
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString zipErrorText(zip_t* archive)
{
    return QString::fromLocal8Bit(zip_error_strerror(zip_get_error(archive)));
}

QString zipErrorText(zip_file_t* file)
{
    return QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(file)));
}

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace platform::zip
