#include "platform/zip/ziphandles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::zip {

ZipHandle openReadOnly(const QString& path, QString& reason, int* kept)
{
    if (kept)
        *kept = -1;
    const QByteArray name = QFile::encodeName(path);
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
