// One installation at a time per Minecraft folder, across processes: an advisory lock (flock)
// on the Minecraft folder itself, held from the start of an installation to its end, and on
// the folders that the installation changes (`mods`, `bin`) as they resolve through links, so
// that two Minecraft folders that share one of them never change it at once.
#pragma once

#include <vector>
#include <sys/stat.h>

#include "platform/files.h"

namespace Module1 {

// Locks the open folder `fd` (flock) without waiting: `fd`, locked; or -1 and `error` set when
// another open of the folder holds the lock, `fd` then closed.
int lockOpen(int fd, int& error);

class InstallationLock {
public:
    // Tries to take the lock of `minecraftFolder` without waiting. held() tells whether it was
    // taken; it is given back when the object goes.
    explicit InstallationLock(const platform::FileRef& minecraftFolder);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    bool held() const { return m_held; }
    // Why it was not taken: EWOULDBLOCK while another installation holds it, another errno
    // when the folder could not be opened; 0 when held.
    int error() const { return m_error; }

    // Takes the lock of `folder` too (following links), without waiting, for as long as this
    // object lives; a folder already locked here (the same folder reached twice) is taken at
    // once. 0; EWOULDBLOCK while another installation holds it; another errno when it cannot
    // be opened (ENOENT when it does not exist).
    int alsoLock(const platform::FileRef& folder);
    // The same for the folder open as `folder`: the very folder that this open reaches is
    // locked, whatever its path leads to by now.
    int alsoLock(int folder);

private:
    bool holds(const struct stat& folder) const;

    std::vector<int> m_fds;
    bool m_held = false;
    int m_error = 0;
};

} // namespace Module1
