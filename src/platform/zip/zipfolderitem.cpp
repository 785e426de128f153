/*
 * Builds and serves the folder tree of a ZipArchive. Each item holds its archive, its parent, one
 * name component and a kind, and owns its children in the order they were made. Children are
 * indexed by exact name in one hash for folders and one for files and links. ZipArchive calls
 * ensureChild while it fills the tree. extract and store clear the item's error text and pass the
 * work to the archive, which writes into that text when it fails.
 */
#include "platform/zip/zipfolderitem.h"

#include "platform/text.h"
#include "platform/zip/ziparchive.h"

#include <QStringList>

namespace platform::zip {

ZipFolderItem::ZipFolderItem(ZipArchive* archive, ZipFolderItem* parent, QString name, MemberKind kind)
    : m_archive(archive), m_parent(parent), m_name(std::move(name)), m_kind(kind)
{
}

ZipFolderItem::~ZipFolderItem() = default;

QString ZipFolderItem::path() const
{
    QStringList names;
    // The walk stops at the item without a parent, so the root's name never appears and the root's
    // path is "". For example, "b" under "a" under the root gives ["a", "b"], which joins to
    // "a/b".
    for (const ZipFolderItem* item = this; item->m_parent; item = item->m_parent)
        names.prepend(item->m_name);
    return names.join(u'/');
}

ZipFolderItem* ZipFolderItem::item(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

ZipFolderItem* ZipFolderItem::child(const QString& name) const
{
    for (const auto& item : m_items) {
        // Uses the system's text comparison in child order and returns the first match. This can
        // differ from the exact, per-kind hash lookup in ensureChild.
        if (platform::text::equals(item->m_name, name))
            return item.get();
    }
    return nullptr;
}

ZipFolderItem* ZipFolderItem::ensureChild(const QString& name, MemberKind kind)
{
    // A folder and a file of one name land in different hashes and so become two items; file and
    // link items share one hash.
    QHash<QString, ZipFolderItem*>& index = kind == MemberKind::Folder ? m_folderIndex : m_otherIndex;
    if (ZipFolderItem* found = index.value(name))
        return found;
    // The constructor is private, so the item is made with new here; std::make_unique could not
    // reach it.
    m_items.push_back(std::unique_ptr<ZipFolderItem>(new ZipFolderItem(m_archive, this, name, kind)));
    ZipFolderItem* made = m_items.back().get();
    index.insert(name, made);
    return made;
}

bool ZipFolderItem::extract(const FileRef& destination)
{
    m_error.clear();
    return m_archive->extractItem(this, destination, m_error);
}

ZipFolderItem* ZipFolderItem::store(const FileRef& item)
{
    m_error.clear();
    return m_archive->storeItem(this, item, m_error);
}

} // namespace platform::zip
