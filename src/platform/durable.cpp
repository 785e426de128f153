/*
 * Runs the file-system steps that must last through a crash (fsync, syncfs, rename, exchange,
 * link, unlink) and returns 0 or an errno instead of throwing. Before each step, a process-wide
 * hook gets the step's name and the names shown; if it returns a nonzero errno, that is the step's
 * failure and the disk is not touched. The steps take open folder descriptors, which OpenFolder
 * opens read-only as a directory and closes on destruction. A rename that must not replace
 * anything tries renameat2, then link and unlink, then a look followed by a rename.
 */
#include "platform/durable.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::durable {
namespace {

// A function-local static, empty until setHookForTests fills it, so report() takes every step by
// returning 0.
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

// Turns a 0 or -1 return into 0 or errno; it must run right after the call, before anything else
// can change errno.
int result(int returned)
{
    return returned == 0 ? 0 : errno;
}

// An fsync interrupted by a signal (EINTR) is run again; any other error is returned.
int syncRetrying(int fd)
{
    int code;
    do
        code = ::fsync(fd);
    while (code != 0 && errno == EINTR);
    return result(code);
}

} // namespace

// errno is read at once; a descriptor below 0 means the open failed, and the destructor then
// closes nothing.
OpenFolder::OpenFolder(const QByteArray& path)
    : fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    , error(fd < 0 ? errno : 0)
{
}

OpenFolder::~OpenFolder()
{
    if (fd >= 0)
        ::close(fd);
}

int syncFile(int folder, const QByteArray& name)
{
    // With O_NOFOLLOW, a symbolic link under this name fails to open instead of syncing its
    // target. A failed open returns its errno without asking the hook.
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

namespace {

// rename(2) from `from` in `fromFolder` to `to` in `toFolder`; with `noReplace`, never over an
// item of that name (see rename()).
int renameBetween(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to, bool noReplace)
{
    if (!noReplace)
        return result(::renameat(fromFolder, from.constData(), toFolder, to.constData()));
    // RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST in the same step.
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the file system or kernel lacks the flag, so the next way is tried;
    // any other errno is the failure.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No RENAME_NOREPLACE here: a hard link refuses a taken name.
    if (::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) == 0) {
        ::unlinkat(fromFolder, from.constData(), 0);
        return 0;
    }
    if (errno == EEXIST) {
        // The same file under both names: a move cut short between its link and its unlink.
        struct stat source, target;
        // Only a regular file whose device and inode match under both names counts as a cut-short
        // move; removing the old name finishes it.
        if (::fstatat(fromFolder, from.constData(), &source, AT_SYMLINK_NOFOLLOW) == 0
            && ::fstatat(toFolder, to.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(source.st_mode)
            && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
            return result(::unlinkat(fromFolder, from.constData(), 0));
        return EEXIST;
    }
    // Nor hard links: the last resort looks before it renames.
    struct stat st;
    // Any existing item under the new name, a symbolic link included, gives EEXIST.
    if (::fstatat(toFolder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return result(::renameat(fromFolder, from.constData(), toFolder, to.constData()));
}

} // namespace

int rename(int folder, const QByteArray& from, const QByteArray& to, bool noReplace)
{
    // The hook sees both names joined by one space, e.g. "a b".
    if (const int failed = report("rename", from + ' ' + to))
        return failed;
    return renameBetween(folder, from, folder, to, noReplace);
}

int move(const Entry& from, const Entry& to, bool noReplace)
{
    if (const int failed = report("rename", from.shown + ' ' + to.shown))
        return failed;
    return renameBetween(from.folder, from.name, to.folder, to.name, noReplace);
}

int exchange(int folder, const QByteArray& a, const QByteArray& b)
{
    if (const int failed = report("exchange", a + ' ' + b))
        return failed;
    // RENAME_EXCHANGE swaps the two names in one step, so both must exist.
    return result(::renameat2(folder, a.constData(), folder, b.constData(), RENAME_EXCHANGE));
}

int exchange(const Entry& a, const Entry& b)
{
    if (const int failed = report("exchange", a.shown + ' ' + b.shown))
        return failed;
    return result(::renameat2(a.folder, a.name.constData(), b.folder, b.name.constData(), RENAME_EXCHANGE));
}

int link(int folder, const QByteArray& from, const QByteArray& to)
{
    if (const int failed = report("link", from + ' ' + to))
        return failed;
    return result(::linkat(folder, from.constData(), folder, to.constData(), 0));
}

int remove(int folder, const QByteArray& name, const QByteArray& shown)
{
    // The hook gets the shown name, which can differ from the name unlinked.
    if (const int failed = report("unlink", shown))
        return failed;
    return result(::unlinkat(folder, name.constData(), 0));
}

void setHookForTests(Hook hook)
{
    durable::hook() = std::move(hook);
}

} // namespace platform::durable
