// The special folders of the platform. Each gives a null FileRef when the platform has none.
// Every call reads the environment afresh (tests point HOME and XDG_* into a fixture). Except
// for temporary(), a folder is given whether or not it exists yet.
#pragma once

#include "platform/files.h"

namespace platform::folders {

FileRef library();                // ~/Library on macOS; none on Linux
FileRef applicationData();        // $XDG_DATA_HOME (when absolute), else ~/.local/share
// The first absolute folder of $XDG_DATA_DIRS, else /usr/local/share.
FileRef sharedApplicationData();
// $HOME, else the home folder of the user's password entry; null when neither is known.
FileRef home();
// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), read
// at every call: "$HOME/..." or an absolute path; else ~/Desktop.
FileRef desktop();
// The user's private temporary folder: $TMPDIR when set (taken as it is), else
// /tmp/hearthvale-<uid>, made with mode 0700 when missing (and set to 0700 when it is the
// user's own folder with a wider mode). When that name is taken (owned by someone else, a
// link or anything but a folder) a private folder /tmp/hearthvale-<uid>-XXXXXX is used
// instead: the one made earlier, else a fresh one (mkdtemp). Null when none can be made.
FileRef temporary();
// The folder "resources" beside the executable; null without a QCoreApplication.
FileRef resources();

namespace detail {
// temporary() without $TMPDIR: the folder "hearthvale-<uid>" inside `base` ("/tmp"), with the
// same checks. Tests pass a base of their own.
FileRef privateTemporaryIn(const QByteArray& base);
} // namespace detail

} // namespace platform::folders
