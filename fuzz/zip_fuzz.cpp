// Any bytes as a zip archive: open, walk the whole tree, then extract everything into a fresh
// folder. Nothing may appear outside that folder (its parent holds only it afterwards).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "platform/files.h"
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipextractor.h"
#include "platform/zip/zipfolderitem.h"

using platform::FileRef;
using platform::zip::ZipArchive;
using platform::zip::ZipExtractor;
using platform::zip::ZipFolderItem;

namespace {

// Holds input.zip and the parent folder; the whole tree is removed at exit.
QByteArray g_work; // a private folder for the runs of this process

// Errors are ignored and 0 is returned, so nftw goes on through the rest of the tree.
int removeOne(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

// FTW_DEPTH visits a folder's contents before the folder, so remove() finds it empty; FTW_PHYS
// removes a symbolic link itself rather than following it to its target.
void removeTree(const QByteArray& path)
{
    ::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Checks every folder: each index below count() gives an item that the folder reports as its
// child, and the indexes count() and -1 give null. The depth cap of 4096 stops the recursion on
// very deep trees.
void walk(ZipFolderItem* folder, int depth)
{
    if (!folder || depth > 4096)
        return;
    const int count = folder->count();
    for (int i = 0; i < count; ++i) {
        ZipFolderItem* item = folder->item(i);
        if (!item)
            abort(); // item() must answer for every index below count()
        const QString name = item->name();
        if (!folder->hasChild(name))
            abort();
        item->path();
        if (item->isFolder())
            walk(item, depth + 1);
    }
    if (folder->item(count) != nullptr || folder->item(-1) != nullptr)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/hv-fuzz-zip-XXXXXX";
    if (!::mkdtemp(pattern))
        abort();
    g_work = pattern;
    std::atexit([] { removeTree(g_work); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray archivePath = g_work + "/input.zip";
    const QByteArray parentPath = g_work + "/parent";
    const QByteArray destinationPath = parentPath + "/destination";
    // Clears what an earlier run left, so the listings below see only this run's output.
    removeTree(parentPath);
    {
        QFile file(QString::fromUtf8(archivePath));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const FileRef archiveFile = FileRef::fromNativePath(archivePath);

    {
        ZipArchive archive;
        // An archive that does not open is no failure: the extractor below still gets the same
        // bytes.
        if (archive.open(archiveFile)) {
            walk(archive.root(), 0);
            archive.memberPaths();
        }
        archive.close();
    }

    if (!QDir().mkpath(QString::fromUtf8(destinationPath)))
        abort();
    ZipExtractor extractor;
    extractor.extract(archiveFile, FileRef::fromNativePath(destinationPath));

    // Hidden and System make dot files and broken links count too; destination must be the one
    // entry.
    const QStringList beside = QDir(QString::fromUtf8(parentPath))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList{QStringLiteral("destination")}) {
        fprintf(stderr, "extraction wrote outside its folder: %s\n", qPrintable(beside.join(QLatin1Char(' '))));
        abort();
    }
    // Nothing beside the work files either (an absolute member path, a link followed out).
    const QStringList work = QDir(QString::fromUtf8(g_work))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The work folder must hold exactly these two entries.
    if (work != QStringList{QStringLiteral("input.zip"), QStringLiteral("parent")}) {
        fprintf(stderr, "extraction wrote outside its folder: %s\n", qPrintable(work.join(QLatin1Char(' '))));
        abort();
    }
    removeTree(parentPath);
    return 0;
}
