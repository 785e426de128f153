/*
 * Opens an archive read-only through libzip to copy one member's stored details and bytes, builds
 * repeated text of a given length, and creates and inspects files under the fixture's temporary
 * folder. Inspection uses lstat and readlink, so a link is reported as a link and never followed.
 * listing walks folders through the recursive list, which carries a running prefix, and sorts the
 * collected paths once at the end.
 */
#include "ziptestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <dirent.h>
#include <unistd.h>

namespace ziptest {

// Returns a RawMember with found false when the archive cannot be opened or has no member of that
// name.
RawMember readRaw(const QString& archivePath, const char* name)
{
    RawMember member;
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!za)
        return member;
    zip_stat_t st;
    zip_uint8_t system = 0;
    if (zip_stat(za, name, 0, &st) == 0) {
        member.found = true;
        member.compressedSize = st.comp_size;
        member.method = st.comp_method;
        member.modified = st.mtime;
        // The host system byte is read into system and then dropped; attributes keeps the external
        // attributes as stored.
        zip_file_get_external_attributes(za, st.index, 0, &system, &member.attributes);
        if (zip_file_t* file = zip_fopen_index(za, st.index, 0)) {
            char buffer[8192];
            zip_int64_t n;
            // Reads 8 KiB at a time until zip_fread returns 0 or an error; after an error, data
            // holds only what was read before it.
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
                member.data.append(buffer, n);
            zip_fclose(file);
        }
    }
    // Closes without writing anything back, since the archive was only read.
    zip_discard(za);
    return member;
}

// Repeats one sentence until there are at least size bytes, then cuts to exactly size; a size of 0
// gives an empty array.
QByteArray compressible(int size)
{
    QByteArray data;
    while (data.size() < size)
        data += "class net.minecraft.src.Block extends Object; ";
    return data.left(size);
}


void ZipTest::makeFile(const QString& relative, const QByteArray& data) const
{
    // Creates the parent folders first, so nested relative paths can be written.
    QDir().mkpath(QFileInfo(path(relative)).path());
    ASSERT_TRUE(testsupport::writeBytes(path(relative), data)) << relative.toStdString();
}

void ZipTest::makeFolder(const QString& relative) const
{
    ASSERT_TRUE(QDir().mkpath(path(relative))) << relative.toStdString();
}

void ZipTest::makeLink(const QString& relative, const QString& target) const
{
    QDir().mkpath(QFileInfo(path(relative)).path());
    // symlink takes the target first and the link's path second; the target is stored as given and
    // not resolved.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()), 0)
        << relative.toStdString();
}

bool ZipTest::exists(const QString& relative) const
{
    struct stat st;
    return ::lstat(QFile::encodeName(path(relative)).constData(), &st) == 0;
}

bool ZipTest::isLink(const QString& relative) const
{
    struct stat st;
    return ::lstat(QFile::encodeName(path(relative)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString ZipTest::linkTarget(const QString& relative) const
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(path(relative)).constData(), buffer, sizeof buffer);
    // readlink adds no terminator, so the length n bounds the text; a failure gives a null
    // QString.
    return n < 0 ? QString() : QString::fromUtf8(buffer, n);
}

mode_t ZipTest::permissions(const QString& relative) const
{
    struct stat st;
    if (::lstat(QFile::encodeName(path(relative)).constData(), &st) != 0)
        return 0;
    // Gives 0 when lstat fails, and masks off the file-type bits otherwise.
    return st.st_mode & 07777;
}

QStringList ZipTest::listing(const QString& relative) const
{
    QStringList items;
    list(relative, QString(), items);
    // Sorted once after the whole walk, because readdir returns entries in no set order.
    items.sort();
    return items;
}

void ZipTest::list(const QString& relative, const QString& prefix, QStringList& items) const
{
    // base is the path below the temporary folder, while prefix is the path relative to the folder
    // the listing started from.
    const QString base = relative.isEmpty() ? QString() : relative + u'/';
    DIR* folder = ::opendir(QFile::encodeName(path(relative)).constData());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == u"." || name == u"..")
            continue;
        const QString item = base + name;
        // Links are checked first, so a link to a folder is listed with its target and not
        // descended into.
        if (isLink(item)) {
            items.append(prefix + name + QStringLiteral(" -> ") + linkTarget(item));
        } else if (QFileInfo(path(item)).isDir()) {
            items.append(prefix + name + u'/');
            list(item, prefix + name + u'/', items);
        } else {
            items.append(prefix + name);
        }
    }
    ::closedir(folder);
}

} // namespace ziptest
