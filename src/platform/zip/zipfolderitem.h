// One item of an archive's folder tree: a file, a folder or a link.
//
// The tree belongs to its ZipArchive and lives until the archive is closed; items are handed
// out as plain pointers into it. Inside one folder identity is exact (two names that differ
// only in case are two items), children keep the order in which they first appear in the
// central directory, and a folder that exists only as the prefix of member paths is an item
// too. Lookups by name (child, hasChild) use the system's text comparison and return the first
// match.
#pragma once

#include "platform/files.h"
#include "platform/zip/zipmember.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace platform::zip {

class ZipArchive;

class ZipFolderItem {
public:
    ~ZipFolderItem();
    ZipFolderItem(const ZipFolderItem&) = delete;
    ZipFolderItem& operator=(const ZipFolderItem&) = delete;

    QString name() const { return m_name; } // one path component; "" for the root
    QString path() const;                   // the path inside the archive, no trailing "/"
    bool isFolder() const { return m_kind == MemberKind::Folder; }
    bool isLink() const { return m_kind == MemberKind::Link; }
    ZipFolderItem* parent() const { return m_parent; }

    int count() const { return static_cast<int>(m_items.size()); }
    ZipFolderItem* item(int index) const; // counted from 0; nullptr out of range
    ZipFolderItem* child(const QString& name) const;
    bool hasChild(const QString& name) const { return child(name) != nullptr; }

    // Extracts this item to `destination`, which is the item's own place (not the folder that
    // is to hold it): a file or link item is written as that file or link (replacing a file
    // or link there), a folder item becomes that folder, made when missing, with its whole
    // subtree. On failure the error text (here and on the archive) is "File " + the path of
    // the member that failed + ": " + the reason.
    bool extract(const FileRef& destination);

    // Stores the file, folder or link at `item` inside this folder item (on the root: at the
    // top level of the archive) under its own name: a folder with everything in it (invisible
    // items included), file data only, a link as a link whose target is never visited.
    // Returns the new item, or nullptr with the reason in errorText().
    ZipFolderItem* store(const FileRef& item);

    // The text of this item's last failure; empty after a success.
    QString errorText() const { return m_error; }

private:
    friend class ZipArchive;
    ZipFolderItem(ZipArchive* archive, ZipFolderItem* parent, QString name, MemberKind kind);
    // The item of that exact name and kind, made at the end when missing.
    ZipFolderItem* ensureChild(const QString& name, MemberKind kind);

    ZipArchive* m_archive;
    ZipFolderItem* m_parent;
    QString m_name;
    MemberKind m_kind;
    qint64 m_member = -1; // index of the member that describes the item; -1 for an implied folder
    std::vector<std::unique_ptr<ZipFolderItem>> m_items;
    QHash<QString, ZipFolderItem*> m_folderIndex; // exact names of the folder items
    QHash<QString, ZipFolderItem*> m_otherIndex;  // exact names of the file and link items
    QString m_error;
};

} // namespace platform::zip
