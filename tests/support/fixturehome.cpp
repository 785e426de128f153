/*
 * Builds a throwaway home tree under a fresh temporary folder and, for the life of a FixtureHome,
 * points HOME, the XDG data and config variables and TMPDIR into it. On destruction it puts the
 * old values back and deletes the tree. Relative paths given to the helpers resolve against the
 * home folder, while absolute ones are used as they are. The helpers create missing parent folders
 * first, report problems through ADD_FAILURE without stopping the test, and still return the
 * FileRef. The free functions do raw descriptor I/O and tree removal, and EnvScope saves and
 * restores a single variable the same way the fixture does.
 */
#include <QThreadPool>
#include "fixturehome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Creates each missing folder above the last slash, from the top down, and returns 0 or an errno
// value. "/t/a/b/f" makes "/t/a", then "/t/a/b". A path with no slash, or only a leading one,
// needs nothing. An existing parent that is not a folder gives ENOTDIR; lstat is used, so a link
// to a folder also fails. An EEXIST from mkdir counts as success.
int makeParents(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return 0;
    const QByteArray parent = path.left(slash);
    struct stat st;
    if (::lstat(parent.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (const int error = makeParents(parent))
        return error;
    return ::mkdir(parent.constData(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

// With FTW_DEPTH, a folder arrives as FTW_DP only after its contents, so rmdir finds it empty.
// Everything else, links included, is unlinked. A nonzero return stops the walk, and nftw returns
// that value.
int removeOne(const char* path, const struct stat*, int flag, FTW*)
{
    const int result = flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return result == 0 ? 0 : errno;
}

} // namespace

FixtureHome::FixtureHome()
{
    QByteArray base = QFile::encodeName(QDir::tempPath()) + "/hearthvale-fixture-XXXXXX";
    // mkdtemp fills in the XXXXXX of base in place. On failure, m_root and m_saved stay empty, so
    // the destructor neither restores nor removes anything.
    if (!::mkdtemp(base.data())) {
        ADD_FAILURE() << "cannot make a fixture folder: " << std::strerror(errno);
        return;
    }
    m_root = platform::FileRef::fromNativePath(base);

    // Old values are saved before any change. An unset variable is stored as nullopt, so the
    // destructor unsets it again rather than leaving it set to an empty value.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "TMPDIR"}) {
        m_saved.push_back({name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt});
    }
    // absolutePath starts with '/', so at() uses it unchanged.
    for (const auto& folder : {home(), dataHome(), configHome(), desktop(), shared(), tmp()})
        makeFolder(folder.absolutePath());
    // Places the desktop folder at $HOME/Desktop, matching desktop().
    writeFile(configHome().child(QStringLiteral("user-dirs.dirs")).absolutePath(),
              "# written by the test fixture\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");

    // The environment changes only after the folders exist.
    qputenv("HOME", home().nativePath());
    qputenv("XDG_DATA_HOME", dataHome().nativePath());
    qputenv("XDG_DATA_DIRS", shared().nativePath());
    qputenv("XDG_CONFIG_HOME", configHome().nativePath());
    qputenv("TMPDIR", tmp().nativePath());
}

FixtureHome::~FixtureHome()
{
    // Work the installer handed to worker threads (folders it deletes) ends before the home goes.
    QThreadPool::globalInstance()->waitForDone();
    for (const Saved& saved : m_saved) {
        if (saved.value)
            qputenv(saved.name, *saved.value);
        else
            qunsetenv(saved.name);
    }
    // m_root is empty only when mkdtemp failed.
    if (m_root)
        removeTree(m_root);
}

platform::FileRef FixtureHome::home() const
{
    return m_root.child(QStringLiteral("home"));
}

platform::FileRef FixtureHome::desktop() const
{
    return home().child(QStringLiteral("Desktop"));
}

platform::FileRef FixtureHome::dataHome() const
{
    return home().child(QStringLiteral(".local")).child(QStringLiteral("share"));
}

platform::FileRef FixtureHome::configHome() const
{
    return home().child(QStringLiteral(".config"));
}

platform::FileRef FixtureHome::shared() const
{
    return m_root.child(QStringLiteral("shared"));
}

platform::FileRef FixtureHome::tmp() const
{
    return m_root.child(QStringLiteral("tmp"));
}

platform::FileRef FixtureHome::at(const QString& path) const
{
    if (path.startsWith(QLatin1Char('/')))
        return platform::FileRef::fromPath(path);
    return platform::FileRef::fromPath(home().absolutePath() + QLatin1Char('/') + path);
}

platform::FileRef FixtureHome::writeFile(const QString& path, const QByteArray& bytes) const
{
    const platform::FileRef file = at(path);
    if (const int error = makeParents(file.nativePath()))
        ADD_FAILURE() << "cannot make the folders of " << path.toStdString() << ": "
                      << std::strerror(error);
    else if (!writeBytes(file, bytes))
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << std::strerror(errno);
    return file;
}

platform::FileRef FixtureHome::makeFolder(const QString& path) const
{
    const platform::FileRef folder = at(path);
    // The extra "/x" makes makeParents create the folder itself, as the parent of a name that is
    // never created.
    const int error = makeParents(folder.nativePath() + "/x");
    if (error)
        ADD_FAILURE() << "cannot make the folder " << path.toStdString() << ": "
                      << std::strerror(error);
    return folder;
}

platform::FileRef FixtureHome::makeLink(const QString& path, const QString& target) const
{
    const platform::FileRef link = at(path);
    if (const int error = makeParents(link.nativePath()))
        ADD_FAILURE() << "cannot make the folders of " << path.toStdString() << ": "
                      << std::strerror(error);
    else if (::symlink(QFile::encodeName(target).constData(), link.nativePath().constData()) != 0)
        ADD_FAILURE() << "cannot make the link " << path.toStdString() << ": "
                      << std::strerror(errno);
    return link;
}

platform::FileRef FixtureHome::makeFifo(const QString& path) const
{
    const platform::FileRef fifo = at(path);
    if (const int error = makeParents(fifo.nativePath()))
        ADD_FAILURE() << "cannot make the folders of " << path.toStdString() << ": "
                      << std::strerror(error);
    else if (::mkfifo(fifo.nativePath().constData(), 0644) != 0)
        ADD_FAILURE() << "cannot make the pipe " << path.toStdString() << ": "
                      << std::strerror(errno);
    return fifo;
}

bool writeBytes(const platform::FileRef& file, const QByteArray& bytes)
{
    // O_NOFOLLOW makes open fail when the last component is a symlink, so this never writes
    // through a link. O_TRUNC drops any old content.
    const int fd = ::open(file.nativePath().constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write interrupted by a signal is retried; any other failure, or a write of zero bytes,
        // closes and returns false.
        if (n <= 0 && errno != EINTR) {
            ::close(fd);
            return false;
        }
        if (n > 0)
            done += n;
    }
    return ::close(fd) == 0;
}

std::optional<QByteArray> readBytes(const platform::FileRef& file)
{
    // O_NONBLOCK lets a FIFO open without waiting for a writer; a read then sees end of file and
    // gives empty bytes. A missing file gives nullopt, which is distinct from an empty one.
    const int fd = ::open(file.nativePath().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

int removeTree(const platform::FileRef& item)
{
    if (!item.exists())
        return 0;
    // A missing item counts as success. FTW_PHYS removes links instead of following them, and at
    // most 32 descriptors are held open during the walk.
    return ::nftw(item.nativePath().constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS);
}

EnvScope::EnvScope(const char* name, const std::optional<QByteArray>& value) : m_name(name)
{
    // The previous value, or its absence, is saved before the change, so the destructor can
    // restore it exactly.
    if (qEnvironmentVariableIsSet(name))
        m_saved = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

EnvScope::~EnvScope()
{
    if (m_saved)
        qputenv(m_name, *m_saved);
    else
        qunsetenv(m_name);
}

} // namespace testsupport
