// One installation at a time per Minecraft folder, across processes: an advisory lock (flock)
// on the Minecraft folder itself, held from the start of an installation to its end.
#pragma once

#include "platform/files.h"

namespace Module1 {

class InstallationLock {
public:
    // Tries to take the lock of `minecraftFolder` without waiting. held() tells whether it was
    // taken; it is given back when the object goes.
    explicit InstallationLock(const platform::FileRef& minecraftFolder);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // Why it was not taken: EWOULDBLOCK while another installation holds it, another errno
    // when the folder could not be opened; 0 when held.
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace Module1
