#include "platform/folders.h"

#include <QCoreApplication>
#include <QFile>

#include <dirent.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/textfile.h"

namespace platform::folders {
namespace {

// An environment variable as the file system's bytes; empty when unset.
QByteArray environment(const char* name)
{
    return qgetenv(name);
}

QByteArray homePath()
{
    QByteArray home = environment("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return QByteArray(entry->pw_dir);
    return {};
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs file, with $HOME expanded; empty when the
// file or the line is missing or malformed.
QByteArray desktopFromUserDirs(const FileRef& file, const QByteArray& home)
{
    auto input = TextInputFile::open(file);
    if (!input)
        return {};
    QByteArray found;
    while (!input->atEnd()) {
        const QByteArray line = input->readLine().trimmed();
        if (!line.startsWith("XDG_DESKTOP_DIR"))
            continue;
        QByteArray value = line.mid(int(qstrlen("XDG_DESKTOP_DIR"))).trimmed();
        if (!value.startsWith('='))
            continue;
        value = value.mid(1).trimmed();
        if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
            continue;
        value = value.mid(1, value.size() - 2);
        value.replace("\\\"", "\"");
        if (value == "$HOME" || value.startsWith("$HOME/"))
            value = home + value.mid(5);
        if (value.startsWith('/'))
            found = value;  // the last assignment wins, as in a shell
    }
    return found;
}

} // namespace

FileRef library()
{
    return {};
}

FileRef applicationData()
{
    const QByteArray data = environment("XDG_DATA_HOME");
    if (data.startsWith('/'))
        return FileRef::fromNativePath(data);
    const QByteArray home = homePath();
    return home.isEmpty() ? FileRef() : FileRef::fromNativePath(home + "/.local/share");
}

FileRef sharedApplicationData()
{
    for (const QByteArray& folder : environment("XDG_DATA_DIRS").split(':')) {
        if (folder.startsWith('/'))
            return FileRef::fromNativePath(folder);
    }
    return FileRef::fromNativePath("/usr/local/share");
}

FileRef home()
{
    return FileRef::fromNativePath(homePath());
}

FileRef desktop()
{
    const QByteArray home = homePath();
    QByteArray config = environment("XDG_CONFIG_HOME");
    if (!config.startsWith('/'))
        config = home.isEmpty() ? QByteArray() : home + "/.config";
    if (!config.isEmpty()) {
        const QByteArray desktop = desktopFromUserDirs(
            FileRef::fromNativePath(config + "/user-dirs.dirs"), home);
        if (!desktop.isEmpty())
            return FileRef::fromNativePath(desktop);
    }
    return home.isEmpty() ? FileRef() : FileRef::fromNativePath(home + "/Desktop");
}

FileRef temporary()
{
    const QByteArray tmpdir = environment("TMPDIR");
    if (!tmpdir.isEmpty())
        return FileRef::fromNativePath(tmpdir);
    return detail::privateTemporaryIn("/tmp");
}

namespace {

// Whether `path` is a real folder of the user's alone: owned by `uid`, mode 0700 (a wider
// mode of the user's own folder is narrowed).
bool isPrivateFolder(const QByteArray& path, uid_t uid)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

} // namespace

FileRef detail::privateTemporaryIn(const QByteArray& base)
{
    const uid_t uid = ::getuid();
    const QByteArray path = base + "/hearthvale-" + QByteArray::number(uid);
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolder(path, uid))
            return FileRef::fromNativePath(path);
    }
    // The name is taken (by another user, or by something that is no folder): a private
    // folder of a name of its own, the one made earlier when there is one.
    const QByteArray prefix = "hearthvale-" + QByteArray::number(uid) + '-';
    if (DIR* dir = ::opendir(base.constData())) {
        QByteArray found;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith(prefix) && isPrivateFolder(base + '/' + name, uid)) {
                found = base + '/' + name;
                break;
            }
        }
        ::closedir(dir);
        if (!found.isEmpty())
            return FileRef::fromNativePath(found);
    }
    QByteArray fresh = base + '/' + prefix + "XXXXXX";
    if (!::mkdtemp(fresh.data()))
        return {};
    return FileRef::fromNativePath(fresh);
}

FileRef resources()
{
    if (!QCoreApplication::instance())
        return {};
    return FileRef::fromPath(QCoreApplication::applicationDirPath()).child(
        QStringLiteral("resources"));
}

} // namespace platform::folders
