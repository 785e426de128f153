/*
 * Turns libzip's stat and external attributes of one member into a MemberInfo. It also holds the
 * small member rules the component applies: a member's item path, the test for Mac metadata and
 * the reason its data cannot be read.
 */
#include "platform/zip/zipmember.h"

#include "platform/text.h"
#include "platform/zip/ziphandles.h"

#include <sys/stat.h>

namespace platform::zip {

namespace {

constexpr zip_uint64_t kLargestPlainSize = 0xFFFFFFFFu; // beyond this a member needs Zip64

} // namespace

bool readMemberInfo(zip_t* archive, zip_uint64_t index, MemberInfo& info, QString& reason)
{
    zip_stat_t st;
    zip_stat_init(&st);
    // A member without a name cannot be placed in the tree, so it fails with the archive's last
    // error text.
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
        reason = zipErrorText(archive);
        return false;
    }
    // The reset makes every field that the stat leaves out keep its default: size 0, stored, not
    // encrypted, no time.
    info = MemberInfo();
    info.index = index;
    info.path = QString::fromUtf8(st.name);
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    info.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
    info.encryption = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) ? st.encryption_method : ZIP_EM_NONE;
    info.hasModified = (st.valid & ZIP_STAT_MTIME) != 0;
    info.modified = info.hasModified ? st.mtime : 0;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        reason = zipErrorText(archive);
        return false;
    }
    // The Unix mode sits in the high 16 bits. For example, 0xA1FF0000 gives 0120777, a link with
    // permissions 0777.
    const mode_t mode = attributes >> 16;
    // A zero mode counts as no recorded Unix mode, so permissions stay empty and the kind rests on
    // the trailing "/" alone.
    const bool unixMode = system == ZIP_OPSYS_UNIX && mode != 0;
    if (unixMode)
        info.permissions = mode & 0777;

    // A trailing "/" makes a folder whatever the mode says; only after that does a link mode, and
    // then a directory mode, decide the kind.
    if (info.path.endsWith(u'/'))
        info.kind = MemberKind::Folder;
    else if (unixMode && S_ISLNK(mode))
        info.kind = MemberKind::Link;
    else if (unixMode && S_ISDIR(mode))
        info.kind = MemberKind::Folder;
    else
        info.kind = MemberKind::File;
    return true;
}

QString itemPath(const MemberInfo& info)
{
    QString path = info.path;
    // Only a folder loses its "/", so "a/b/" becomes "a/b" and a file path is returned as stored.
    if (info.kind == MemberKind::Folder && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool isMacMetadata(const QString& memberPath)
{
    // Only the first component is tested, and a "/" must follow it. "__MACOSX/x" matches;
    // "a/__MACOSX/x" and a bare "__MACOSX" do not.
    const qsizetype slash = memberPath.indexOf(u'/');
    return slash >= 0 && platform::text::equals(memberPath.left(slash), QStringLiteral("__MACOSX"));
}

QString unsupportedReason(const MemberInfo& info)
{
    if (info.encryption != ZIP_EM_NONE)
        return QStringLiteral("encrypted members are not supported");
    // Either size above the 32-bit limit is enough to refuse the member.
    if (info.size > kLargestPlainSize || info.compressedSize > kLargestPlainSize)
        return QStringLiteral("Zip64 members are not supported");
    // The number is put into the text, so method 12 gives "compression method 12 is not
    // supported".
    if (info.method != ZIP_CM_STORE && info.method != ZIP_CM_DEFLATE)
        return QStringLiteral("compression method %1 is not supported").arg(info.method);
    return QString();
}

} // namespace platform::zip
