// Writes the members of an open archive below one destination folder, never outside it.
//
// Every place is reached from the destination's own descriptor, one component at a time,
// with O_NOFOLLOW: a link already on disk (or made by an earlier member) is never walked
// through. Every relative path is judged by staysInside first, link targets by
// linkStaysInside, and a path that the system could not name (longer than PATH_MAX with the
// destination's, or with a name longer than NAME_MAX) is refused.
#pragma once

#include "platform/zip/zipmember.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace platform::zip {

class ExtractedFiles;

class ExtractionTarget {
public:
    ExtractionTarget();
    ~ExtractionTarget();
    ExtractionTarget(const ExtractionTarget&) = delete;
    ExtractionTarget& operator=(const ExtractionTarget&) = delete;

    // Takes the folder at `folderPath` as the destination, made first when `create` and it is
    // missing (its parent must exist). The folder itself may be a link only with `followLink`.
    // Returns the reason of a failure, empty on success (so do the operations below).
    QString openRoot(const QString& folderPath, bool create, bool followLink);
    // Takes the destination of `other` (which must have one) as this target's own.
    bool shareRoot(const ExtractionTarget& other);
    // Records every regular file written from now on in `files`.
    void recordInto(ExtractedFiles* files) { m_record = files; }

    // Writes `member` at `relativePath` below the destination, as what it is: a folder, a
    // file (replacing a file or link already there) or a link.
    QString extractMember(zip_t* archive, const MemberInfo& member, const QString& relativePath);
    // Makes the folder at `relativePath` (and every folder above it) when missing; the
    // permissions apply when this extraction makes it.
    QString makeFolder(const QString& relativePath, std::optional<mode_t> permissions);

private:
    QString unnameableReason(const QString& relativePath) const;
    QString folderAt(const QStringList& components, qsizetype count, int& fd);
    QString parentOf(const QString& relativePath, int& fd, QByteArray& leaf);
    QString writeFile(zip_t* archive, const MemberInfo& member, const QString& relativePath);
    QString makeLink(zip_t* archive, const MemberInfo& member, const QString& relativePath);
    QString readLinkTarget(zip_t* archive, const MemberInfo& member, QByteArray& target);
    void closeFolders();

    int m_root = -1;
    qsizetype m_rootLength = 0; // bytes of the destination's path
    ExtractedFiles* m_record = nullptr;
    QHash<QString, int> m_folders; // open folders below the root, by relative path
    QSet<QString> m_created;       // folders that this extraction made
    std::unique_ptr<char[]> m_buffer;
};

} // namespace platform::zip
