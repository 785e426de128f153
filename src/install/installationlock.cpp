#include "install/installationlock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Module1 {

int lockOpen(int fd, int& error)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// The folder at `path` (through links), opened and locked without waiting; -1 and `error` set
// when it cannot be opened or another open of it holds the lock.
int lockFolder(const QByteArray& path, int& error)
{
    if (path.isEmpty()) {
        error = EINVAL;
        return -1;
    }
    // The lock belongs to this open file description: another open of the same folder, in
    // this process or another, does not get it while this one is held. A child process
    // started meanwhile does not inherit it.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    return lockOpen(fd, error);
}

} // namespace

InstallationLock::InstallationLock(const platform::FileRef& minecraftFolder)
{
    // A Minecraft folder reached through a symbolic link is locked as the folder it names, so
    // every path to one folder takes one lock.
    const int fd = lockFolder(minecraftFolder.nativePath(), m_error);
    if (fd >= 0)
        m_fds.push_back(fd);
    m_held = fd >= 0;
}

InstallationLock::~InstallationLock()
{
    for (const int fd : m_fds)
        ::close(fd); // closing the only descriptor of the description gives the lock back
}

bool InstallationLock::holds(const struct stat& wanted) const
{
    for (const int fd : m_fds) {
        struct stat held;
        if (::fstat(fd, &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

int InstallationLock::alsoLock(const platform::FileRef& folder)
{
    struct stat wanted;
    if (::stat(folder.nativePath().constData(), &wanted) != 0)
        return errno;
    if (holds(wanted))
        return 0;
    int error = 0;
    const int fd = lockFolder(folder.nativePath(), error);
    if (fd < 0)
        return error;
    m_fds.push_back(fd);
    return 0;
}

int InstallationLock::alsoLock(int folder)
{
    struct stat wanted;
    if (::fstat(folder, &wanted) != 0)
        return errno;
    if (!S_ISDIR(wanted.st_mode))
        return ENOTDIR;
    if (holds(wanted))
        return 0;
    // A second open of the very folder that `folder` is, whatever its path names now.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return errno;
    int error = 0;
    const int fd = lockOpen(own, error);
    if (fd < 0)
        return error;
    m_fds.push_back(fd);
    return 0;
}

} // namespace Module1
