#include "platform/zip/ziphandles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform::zip {

ZipHandle openReadOnly(const QString& path, QString& reason)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (name.isEmpty()) {
        reason = QStringLiteral("no file given");
        return nullptr;
    }
    if (::stat(name.constData(), &st) != 0) {
        reason = systemErrorText(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? QStringLiteral("is a folder, not a zip archive")
                                     : QStringLiteral("is not a file");
        return nullptr;
    }
    int code = 0;
    ZipHandle archive(zip_open(name.constData(), ZIP_RDONLY, &code));
    if (!archive)
        reason = zipErrorText(code);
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
