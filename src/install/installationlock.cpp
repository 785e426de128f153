#include "install/installationlock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Module1 {

InstallationLock::InstallationLock(const platform::FileRef& minecraftFolder)
{
    const QByteArray path = minecraftFolder.nativePath();
    if (path.isEmpty()) {
        m_error = EINVAL;
        return;
    }
    // The lock belongs to this open file description: another open of the same folder, in
    // this process or another, does not get it while this one is held. A child process
    // started meanwhile does not inherit it. A Minecraft folder reached through a symbolic
    // link is locked as the folder it names, so every path to one folder takes one lock.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        m_error = errno;
        ::close(fd);
        return;
    }
    m_fd = fd;
}

InstallationLock::~InstallationLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor of the description gives the lock back
}

} // namespace Module1
