#include "platform/durable.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::durable {
namespace {

Hook& hook()
{
    static Hook current;
    return current;
}

// 0 to take the step; an errno that the hook chose as the step's failure.
int report(const char* operation, const QByteArray& names)
{
    return hook() ? hook()(operation, names) : 0;
}

int result(int returned)
{
    return returned == 0 ? 0 : errno;
}

int syncRetrying(int fd)
{
    int code;
    do
        code = ::fsync(fd);
    while (code != 0 && errno == EINTR);
    return result(code);
}

} // namespace

int syncFile(int folder, const QByteArray& name)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int code = syncOpenFile(fd, name);
    ::close(fd);
    return code;
}

int syncOpenFile(int fd, const QByteArray& name)
{
    if (const int failed = report("fsync", name))
        return failed;
    return syncRetrying(fd);
}

int syncFolder(int folder, const QByteArray& name)
{
    if (const int failed = report("fsync", name))
        return failed;
    return syncRetrying(folder);
}

int syncFileSystem(int fd, const QByteArray& name)
{
    if (const int failed = report("syncfs", name))
        return failed;
    return result(::syncfs(fd));
}

int rename(int folder, const QByteArray& from, const QByteArray& to, bool noReplace)
{
    if (const int failed = report("rename", from + ' ' + to))
        return failed;
    if (!noReplace)
        return result(::renameat(folder, from.constData(), folder, to.constData()));
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No RENAME_NOREPLACE here: a hard link refuses a taken name.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor hard links: the last resort looks before it renames.
    struct stat st;
    if (::fstatat(folder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return result(::renameat(folder, from.constData(), folder, to.constData()));
}

int exchange(int folder, const QByteArray& a, const QByteArray& b)
{
    if (const int failed = report("exchange", a + ' ' + b))
        return failed;
    return result(::renameat2(folder, a.constData(), folder, b.constData(), RENAME_EXCHANGE));
}

int link(int folder, const QByteArray& from, const QByteArray& to)
{
    if (const int failed = report("link", from + ' ' + to))
        return failed;
    return result(::linkat(folder, from.constData(), folder, to.constData(), 0));
}

void setHookForTests(Hook hook)
{
    durable::hook() = std::move(hook);
}

} // namespace platform::durable
