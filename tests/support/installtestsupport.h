// Helpers of the tests that install onto real folders (test_install, test_hostile): trees
// written from a short description and read back as one, real failures (immutable items,
// read-only or tiny mounts) that are always undone, and a hook that runs when a given line
// reaches the action log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <memory>
#include <vector>

#include "platform/files.h"

class QTextEdit;

// Readable texts in the messages of failed expectations.
void PrintTo(const QString& text, std::ostream* os);

namespace installtest {

// A tree described as "path" -> what it is: "dir" (a folder), "link:<target>" (a symbolic
// link), "fifo" (a named pipe), anything else is a file with that content. Parents are made as
// needed.
using TreeLayout = QMap<QString, QString>;

// How the bytes of a file stand in a TreeLayout: as UTF-8 text, or byte for byte as Latin-1
// (one character a byte, for contents that are not text).
enum class Contents { Utf8, Latin1 };

void makeTree(const platform::FileRef& root, const TreeLayout& layout, Contents contents = Contents::Utf8);
// The tree under `root` in the same description (never following a link); a folder that
// holds items is described by its items only, an empty folder as "dir". Other special files
// read as "socket" or "device", a file over 16 MiB as "large:<size>:<change time ns>" and a
// file that does not open as "<unreadable>".
TreeLayout readTree(const platform::FileRef& root, Contents contents = Contents::Utf8);
// The same, leaving out every path that begins with one of `skipped` (relative to root).
TreeLayout readTreeExcept(const platform::FileRef& root, const QStringList& skipped,
                          Contents contents = Contents::Utf8);

// Items made immutable (chattr +i) for one test; every flag is cleared again by clear() and
// the destructor.
class Immutables {
public:
    ~Immutables() { clear(); }
    // False (the flag could not be set: no root, or a file system without the flag).
    bool add(const platform::FileRef& item);
    void clear();

private:
    std::vector<QByteArray> m_paths;
};

// Mounts a tmpfs at `folder` (which must exist); unmounted (lazily) by the destructor.
class TmpfsMount {
public:
    TmpfsMount() = default;
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    // `options` as for mount -o (e.g. "size=64k"); false when it cannot be mounted.
    bool mount(const platform::FileRef& folder, const QByteArray& options);
    // New options (e.g. "size=1m") for the mounted file system, read-only when `readOnly`.
    bool remount(const QByteArray& options, bool readOnly = false);
    // Makes the mount read-only, keeping its options.
    bool remountReadOnly();
    void unmount();

private:
    QByteArray m_path;
    QByteArray m_options;
};

// Calls `action` once, the first time a line equal to `line` is appended to `log`.
class LogHook {
public:
    LogHook(QTextEdit* log, const QString& line, std::function<void()> action);
    ~LogHook();
    bool fired() const { return *m_fired; }

private:
    QMetaObject::Connection m_connection;
    std::shared_ptr<bool> m_fired;
};

// The member names and file contents of a zip archive, read with libzip directly. Folder
// members end with "/" and map to "dir".
TreeLayout readZip(const QString& path, QString* error = nullptr);

// The work folder `name` ("Hearthvale_Forge" or "Hearthvale_MN") of the Forge installation
// run whose folder ("hearthvale-run-XXXXXX") in `temporary` is the newest; a place that does
// not exist when there is no run folder.
platform::FileRef runWorkFolder(const platform::FileRef& temporary, const QString& name);

} // namespace installtest
