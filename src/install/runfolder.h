// A work folder private to one installation run: a fresh folder "hearthvale-run-XXXXXX" in the
// temporary folder, locked (flock) for as long as the run lasts, so that what earlier runs left
// can be told from the folders of runs that are still going (of other Minecraft folders, or of
// another copy of the installer).
#pragma once

#include "platform/files.h"

namespace Module1 {

class RunFolder {
public:
    // Makes and locks a fresh folder in `temporary`; made() tells whether it worked, error()
    // why not (an errno).
    explicit RunFolder(const platform::FileRef& temporary);
    // Gives the lock back; the folder stays (what a failed run leaves, for the next run).
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool made() const { return m_fd >= 0; }
    int error() const { return m_error; }
    platform::FileRef folder() const { return m_folder; }

    // Takes the folder away at once and deletes it in the background (Module1::DiscardFolder).
    void discard();

    // Removes what earlier runs left in `temporary`: run folders whose lock nobody holds, and
    // the hidden trees of deletions that were cut short. Failures are passed over.
    static void removeLeftovers(const platform::FileRef& temporary);

private:
    platform::FileRef m_folder;
    int m_fd = -1;
    int m_error = 0;
};

} // namespace Module1
