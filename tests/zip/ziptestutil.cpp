#include "ziptestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <dirent.h>
#include <unistd.h>

namespace ziptest {

void ZipTest::makeFile(const QString& relative, const QByteArray& data) const
{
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
    return n < 0 ? QString() : QString::fromUtf8(buffer, n);
}

mode_t ZipTest::permissions(const QString& relative) const
{
    struct stat st;
    if (::lstat(QFile::encodeName(path(relative)).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QStringList ZipTest::listing(const QString& relative) const
{
    QStringList items;
    list(relative, QString(), items);
    items.sort();
    return items;
}

void ZipTest::list(const QString& relative, const QString& prefix, QStringList& items) const
{
    const QString base = relative.isEmpty() ? QString() : relative + u'/';
    DIR* folder = ::opendir(QFile::encodeName(path(relative)).constData());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == u"." || name == u"..")
            continue;
        const QString item = base + name;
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
