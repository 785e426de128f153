/*
 * Builds file trees from a TreeLayout and reads them back into one, reads zip members into the
 * same form, and sets up real failures (immutable flags, tmpfs mounts) that the objects undo.
 * readTree and readTreeExcept share readInto, which walks the tree with lstat and records one
 * entry per leaf. LogHook watches the action log through textChanged, and runWorkFolder finds the
 * newest run folder in a temporary folder.
 */
#include "support/installtestsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace installtest {

using platform::FileRef;

namespace {

// Makes the folders above `path`, e.g. "/h/a/b" makes "/h/a"; a path with no slash or only a
// leading one needs nothing and gives true.
bool makeParents(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 || QDir().mkpath(QFile::decodeName(path.left(slash)));
}

QString decoded(const QByteArray& bytes, Contents contents)
{
    // Latin-1 maps each byte to one character, so binary contents round-trip through makeTree.
    return contents == Contents::Latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

// Walks `path` recursively, adding entries keyed by their path relative to the top; large files
// (over 1 << 24 = 16777216 bytes) are recorded by size and the nanosecond part of their
// modification time, without reading them.
void readInto(const QByteArray& path, const QString& prefix, const QStringList& skipped, Contents contents,
              TreeLayout& tree)
{
    QDir dir(QFile::decodeName(path));
    // Sorted by name and including hidden and system entries, so the walk is in a fixed order.
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QByteArray child = path + '/' + QFile::encodeName(name);
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        // A plain prefix test: skipping "cache" leaves out "cache/x" and also "cachefile".
        if (std::any_of(skipped.begin(), skipped.end(), [&](const QString& s) { return relative.startsWith(s); }))
            continue;
        struct stat st;
        // lstat never follows a link; an entry that vanished meanwhile is left out.
        if (::lstat(child.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[8192];
            // readlink does not add a terminator, so only the n bytes returned are used; on
            // failure the target is empty.
            const ssize_t n = ::readlink(child.constData(), target, sizeof target);
            tree.insert(relative, QStringLiteral("link:") + QFile::decodeName(QByteArray(target, n < 0 ? 0 : int(n))));
        } else if (S_ISDIR(st.st_mode)) {
            const qsizetype before = tree.size();
            readInto(child, relative, skipped, contents, tree);
            // A folder that added nothing, whether empty or with all its items skipped, is
            // recorded as "dir".
            if (tree.size() == before)
                tree.insert(relative, QStringLiteral("dir"));
        } else if (S_ISFIFO(st.st_mode)) {
            tree.insert(relative, QStringLiteral("fifo"));
        } else if (S_ISSOCK(st.st_mode)) {
            tree.insert(relative, QStringLiteral("socket"));
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            tree.insert(relative, QStringLiteral("device"));
        } else if (st.st_size > (1 << 24)) {
            // Large (sparse) files are told apart by size and change time only.
            tree.insert(relative, QStringLiteral("large:%1:%2").arg(st.st_size).arg(st.st_mtim.tv_nsec));
        } else {
            QFile file(QFile::decodeName(child));
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? decoded(file.readAll(), contents)
                                                                  : QStringLiteral("<unreadable>"));
        }
    }
}

bool setImmutable(const QByteArray& path, bool on)
{
    // O_NOFOLLOW keeps a link from being followed, and O_NONBLOCK lets a fifo open without waiting
    // for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first so only the immutable bit changes and the others are kept.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

void makeTree(const FileRef& root, const TreeLayout& layout, Contents contents)
{
    // TreeLayout is a QMap, so keys come in sorted order; makeParents still makes any folder a key
    // needs.
    QDir().mkpath(root.absolutePath());
    for (auto it = layout.begin(); it != layout.end(); ++it) {
        const QByteArray path = root.nativePath() + '/' + it.key().toUtf8();
        // Each ASSERT returns from makeTree at the first failure, leaving the later entries
        // unmade.
        ASSERT_TRUE(makeParents(path)) << path.constData();
        const QString& what = it.value();
        if (what == QLatin1String("dir")) {
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path))) << path.constData();
        } else if (what.startsWith(QLatin1String("link:"))) {
            // mid(5) drops "link:", so "link:../x" makes a link whose content is "../x".
            ASSERT_EQ(::symlink(what.mid(5).toUtf8().constData(), path.constData()), 0)
                << path.constData() << ": " << std::strerror(errno);
        } else if (what == QLatin1String("fifo")) {
            // The mode is still reduced by the process umask.
            ASSERT_EQ(::mkfifo(path.constData(), 0644), 0) << path.constData();
        } else {
            QFile file(QFile::decodeName(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.constData();
            // The file's bytes follow `contents`, matching how readInto decodes them.
            file.write(contents == Contents::Latin1 ? what.toLatin1() : what.toUtf8());
        }
    }
}

TreeLayout readTree(const FileRef& root, Contents contents)
{
    return readTreeExcept(root, {}, contents);
}

TreeLayout readTreeExcept(const FileRef& root, const QStringList& skipped, Contents contents)
{
    TreeLayout tree;
    // An empty prefix makes top-level entries bare names.
    readInto(root.nativePath(), QString(), skipped, contents, tree);
    return tree;
}

bool Immutables::add(const FileRef& item)
{
    const QByteArray path = item.nativePath();
    if (!setImmutable(path, true))
        return false;
    // Only items whose flag was really set are recorded, so clear() touches no others.
    m_paths.push_back(path);
    return true;
}

void Immutables::clear()
{
    // Flags are cleared newest first; failures are ignored and the list is emptied anyway.
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it)
        setImmutable(*it, false);
    m_paths.clear();
}

bool TmpfsMount::mount(const FileRef& folder, const QByteArray& options)
{
    // A mount already held by this object is undone first; m_path is set only when the new mount
    // succeeds.
    unmount();
    const QByteArray path = folder.nativePath();
    // Empty options pass no data, so tmpfs uses its default size.
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.isEmpty() ? nullptr : options.constData()) != 0)
        return false;
    m_path = path;
    m_options = options;
    // Called after each mount and unmount, since the folder's contents change under it.
    platform::clearListingCache();
    return true;
}

bool TmpfsMount::remount(const QByteArray& options, bool readOnly)
{
    // Nothing is mounted by this object, so there is nothing to remount.
    if (m_path.isEmpty())
        return false;
    // Without `readOnly` a remount makes the file system writable again.
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", m_path.constData(), "tmpfs", flags, options.isEmpty() ? nullptr : options.constData()) != 0)
        return false;
    // Kept so remountReadOnly() can reuse the latest options.
    m_options = options;
    return true;
}

bool TmpfsMount::remountReadOnly()
{
    return remount(m_options, true);
}

void TmpfsMount::unmount()
{
    if (m_path.isEmpty())
        return;
    ::umount2(m_path.constData(), MNT_DETACH);
    m_path.clear();
    platform::clearListingCache();
}

LogHook::LogHook(QTextEdit* log, const QString& line, std::function<void()> action)
    : m_fired(std::make_shared<bool>(false))
{
    // The flag is shared with the lambda, so fired() and the connection see the same value.
    std::shared_ptr<bool> fired = m_fired;
    // With `log` as context, the connection also ends when the log is destroyed.
    m_connection = QObject::connect(log, &QTextEdit::textChanged, log, [log, line, action, fired]() {
        if (*fired)
            return;
        // Trailing empty lines are dropped and only the last remaining line is compared, each time
        // the text changes.
        QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        if (!lines.isEmpty() && lines.last() == line) {
            *fired = true;
            action();
        }
    });
}

LogHook::~LogHook()
{
    QObject::disconnect(m_connection);
}

TreeLayout readZip(const QString& path, QString* error)
{
    TreeLayout tree;
    int code = 0;
    // On failure `code` gets libzip's error number, which the error text shows as a number.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        if (error)
            *error = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + QString::number(code);
        return tree;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        // Names ending with "/" are folder members and have no contents read.
        if (name.endsWith(u'/')) {
            tree.insert(name, QStringLiteral("dir"));
            continue;
        }
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        // The buffer is sized from the member's uncompressed size.
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (file) {
            zip_fread(file, data.data(), st.size);
            zip_fclose(file);
        } else if (error) {
            *error = QStringLiteral("cannot read ") + name;
        }
        // Contents are always decoded as UTF-8, whatever Contents makeTree used.
        tree.insert(name, QString::fromUtf8(data));
    }
    // zip_discard closes without writing anything back.
    zip_discard(archive);
    return tree;
}

platform::FileRef runWorkFolder(const platform::FileRef& temporary, const QString& name)
{
    // Returned when no run folder exists, so the resulting place does not exist.
    QString newest = QStringLiteral("hearthvale-run-none");
    QDateTime newestTime;
    // Only real folders matching the pattern count; links are left out.
    const QFileInfoList runs = QDir(temporary.absolutePath()).entryInfoList({QStringLiteral("hearthvale-run-*")},
                                                                            QDir::Dirs | QDir::NoSymLinks);
    for (const QFileInfo& run : runs) {
        // Only a strictly later time replaces the choice, so on a tie the first folder listed
        // wins.
        if (!newestTime.isValid() || run.lastModified() > newestTime) {
            newest = run.fileName();
            newestTime = run.lastModified();
        }
    }
    return temporary.child(newest).child(name);
}

} // namespace installtest
