#include "install/runfolder.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/installationlock.h"
#include "install/module1.h"

namespace Module1 {
namespace {

const QByteArray kPrefix = "hearthvale-run-";

// The run folder at `path`, opened and locked without waiting; -1 when it is not a folder
// of its own (never through a link) or another run holds it.
int lockFolder(const QByteArray& path, int& error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    return lockOpen(fd, error);
}

// Whether the folder open as `fd` is still the one at `path`.
bool stillAt(int fd, const QByteArray& path)
{
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
           && open.st_ino == named.st_ino;
}

} // namespace

RunFolder::RunFolder(const platform::FileRef& temporary)
{
    if (!temporary) {
        m_error = ENOENT;
        return;
    }
    // A run that cleans up leftovers at this very moment may take a folder made here before it
    // is locked: the lock then finds it gone, and another one is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray path = temporary.nativePath() + '/' + kPrefix + "XXXXXX";
        if (!::mkdtemp(path.data())) {
            m_error = errno;
            return;
        }
        const int fd = lockFolder(path, m_error);
        if (fd >= 0 && stillAt(fd, path)) {
            m_fd = fd;
            m_error = 0;
            m_folder = platform::FileRef::fromNativePath(path);
            return;
        }
        if (fd >= 0)
            ::close(fd);
        m_error = EAGAIN;
    }
}

RunFolder::~RunFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RunFolder::discard()
{
    // Renamed while the lock is held: no other run can take it for a leftover meanwhile.
    DiscardFolder(m_folder);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RunFolder::removeLeftovers(const platform::FileRef& temporary)
{
    if (!temporary)
        return;
    const QByteArray base = temporary.nativePath();
    std::vector<QByteArray> names;
    if (DIR* dir = ::opendir(base.constData())) {
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const QByteArray& name : names) {
        const QByteArray path = base + '/' + name;
        const platform::FileRef item = platform::FileRef::fromNativePath(path);
        // Hidden trees of discards cut short: nobody works in them any more.
        if ((name.startsWith('.' + kPrefix) || name.startsWith(".Hearthvale_")) && name.contains(".discarded-")) {
            DeleteFolder(item, true);
            continue;
        }
        if (!name.startsWith(kPrefix))
            continue;
        int error = 0;
        const int fd = lockFolder(path, error);
        if (fd < 0)
            continue; // a run that still goes, or no folder
        DeleteFolder(item, true);
        ::close(fd);
    }
}

} // namespace Module1
