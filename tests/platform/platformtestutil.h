// Helpers shared by the platform tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include "platform/files.h"

namespace platformtest {

// Names of a folder's items in listing order, through count() and trueItem().
inline QStringList listing(const platform::FileRef& folder)
{
    QStringList names;
    for (int i = 1; i <= folder.count(); ++i)
        names << folder.trueItem(i).name();
    return names;
}

inline QString canonical(const platform::FileRef& item)
{
    char* resolved = ::realpath(item.nativePath().constData(), nullptr);
    if (!resolved)
        return {};
    const QString result = QString::fromUtf8(resolved);
    free(resolved);
    return result;
}

inline bool touch(const platform::FileRef& file)
{
    const int fd = ::open(file.nativePath().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

// Makes an item immutable with chattr +i for the scope (a failure that even root meets);
// ok() is false when the file system has no such attribute (tmpfs, overlay).
class Immutable {
public:
    explicit Immutable(const platform::FileRef& item)
        : m_path(item.absolutePath())
    {
        m_ok = run("+i");
    }
    ~Immutable()
    {
        if (m_ok)
            run("-i");
    }
    bool ok() const { return m_ok; }

private:
    bool run(const char* flag) const
    {
        const QByteArray command = QByteArray("chattr ") + flag + " '" + m_path.toUtf8()
                                   + "' 2>/dev/null";
        return std::system(command.constData()) == 0;
    }
    QString m_path;
    bool m_ok = false;
};

} // namespace platformtest

#define SKIP_UNLESS_IMMUTABLE(guard)                                                          \
    if (!(guard).ok())                                                                        \
    GTEST_SKIP() << "chattr +i does not work here (the file system has no immutable flag)"
