// A zip archive opened for reading or writing, over libzip.
//
// Stored and deflated members are read; a Zip64 or encrypted member is a failure with an
// error text. Member names are decoded as UTF-8 (names that are not UTF-8 are taken as
// CP437); members under "__MACOSX/" are hidden from the tree and never extracted. The folder
// tree (ZipFolderItem) is built once, when the archive opens, and grows with what is stored.
// Failures are results: false or nullptr, with the reason in errorText().
#pragma once

#include "platform/files.h"
#include "platform/zip/ziphandles.h"
#include "platform/zip/zipfolderitem.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

struct stat;

namespace platform::zip {

class ExtractedFiles;
class ExtractionTarget;

class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive(); // an archive still open is closed (its result is lost)
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens `file`. For reading: false (without failing) for a missing file, a folder or
    // anything that is not a readable zip archive. For writing: a missing file is created as
    // a new, empty archive; an existing one is read first and only replaced, when the archive
    // is closed, once its new content is complete.
    bool open(const FileRef& file, bool writable = false);
    // Whether open() would open `file` for reading: a readable zip archive, its end records
    // (end of central directory, and the Zip64 ones where there are any) and its central
    // directory within the file. A file cut off before its end is not. Nothing is built and
    // nothing stays open.
    static bool opensForReading(const FileRef& file);
    // Whether `file` (itself, not what a link points at) is a regular file holding a zip
    // archive that libzip's consistency check (ZIP_CHECKCONS: every local header where the
    // central directory says, and agreeing with it; the central directory and end records
    // within the archive) accepts, the archive taken up to the end of its end record and
    // comment. Bytes after that do not count, as they do not when the archive is opened.
    // Costs one read of the central directory and of each local header, not of member data.
    static bool isConsistentArchive(const FileRef& file);
    bool isOpen() const { return m_zip != nullptr; }
    bool isWritable() const { return m_writable; }
    FileRef file() const { return m_file; }

    // The root of the folder tree; nullptr while no archive is open. Its items live until
    // close().
    ZipFolderItem* root() const { return m_root.get(); }

    // Every member path in central-directory order, folders with their trailing "/", the
    // hidden "__MACOSX/" members left out.
    QStringList memberPaths() const;

    // Copies the member `memberPath` of `source` (an open archive) into this archive (open for
    // writing) as `asPath` (the same path when empty), with its compressed data as it is (no
    // new deflating), its time and its attributes. `source` must stay open until this archive
    // has been closed.
    bool addFromArchive(ZipArchive& source, const QString& memberPath, const QString& asPath = QString());

    // Files that an extraction wrote and that are stored into this archive (open for writing)
    // from now on take their member from the extracted archive as it is, compressed data and
    // all, while they are still the files written; everything else (attributes, time, names)
    // is taken from disk as for any file. `files` must outlive close(); nullptr stops it.
    void takeMembersFrom(const ExtractedFiles* files) { m_extracted = files; }

    // libzip writes archives compactly whenever they are closed, so there is nothing more to
    // do: true while an archive is open.
    bool compact();

    // Writes the archive out (its central directory included) when it was opened for writing,
    // and lets it go; false, with the reason, when that fails (the archive is let go all the
    // same, and a file that existed keeps its former content). True when nothing is open.
    bool close();

    // The text of the last failure (of the archive, of one of its items or of a store).
    QString errorText() const { return m_error; }

    // The version text of zlib.
    static QString zlibVersion();

private:
    friend class ZipFolderItem;

    void buildTree();
    ZipFolderItem* addToTree(const QString& itemPath, MemberKind kind, qint64 member);
    bool extractItem(ZipFolderItem* item, const FileRef& destination, QString& error);
    bool extractTree(ExtractionTarget& target, ZipFolderItem* folder, const QString& prefix,
                     QString& failedPath, QString& reason);
    ZipFolderItem* storeItem(ZipFolderItem* folder, const FileRef& item, QString& error);
    ZipFolderItem* storeEntry(ZipFolderItem* parent, const QByteArray& prefix, const QByteArray& name,
                              const QByteArray& diskPath, const struct stat& st, QString& failedPath,
                              QString& reason);
    bool fail(const QString& text);

    ZipHandle m_zip;
    FileRef m_file;
    bool m_writable = false;
    std::unique_ptr<ZipFolderItem> m_root;
    QHash<QString, qint64> m_memberByPath; // exact member path -> index (the last of equal paths)
    QString m_error;
    const ExtractedFiles* m_extracted = nullptr;
};

} // namespace platform::zip
