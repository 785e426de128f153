#include "platform/zip/zipextractor.h"

#include "platform/zip/extractiontarget.h"
#include "platform/zip/ziphandles.h"
#include "platform/zip/zipmember.h"

namespace platform::zip {

bool ZipExtractor::extract(const FileRef& archive, const FileRef& destinationFolder)
{
    m_error.clear();
    const QString archivePath = archive.absolutePath();
    auto failure = [this](const QString& path, const QString& reason) {
        m_error = QStringLiteral("File ") + path + QStringLiteral(": ") + reason;
        return false;
    };

    QString reason;
    ZipHandle zip = openReadOnly(archivePath, reason);
    if (!zip)
        return failure(archivePath, reason);
    if (destinationFolder.isNull())
        return failure(archivePath, QStringLiteral("no destination folder given"));
    ExtractionTarget target;
    reason = target.openRoot(destinationFolder.absolutePath(), true, false);
    if (!reason.isEmpty())
        return failure(archivePath, reason);

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        MemberInfo member;
        if (!readMemberInfo(zip.get(), static_cast<zip_uint64_t>(index), member, reason))
            return failure(archivePath, reason);
        if (isMacMetadata(member.path))
            continue;
        reason = target.extractMember(zip.get(), member, itemPath(member));
        if (!reason.isEmpty())
            return failure(member.path, reason);
    }
    if (zip_close(zip.get()) != 0)
        return failure(archivePath, zipErrorText(zip.get()));
    (void)zip.release(); // zip_close has freed it
    return true;
}

} // namespace platform::zip
