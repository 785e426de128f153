// What the component needs to know about one member of an open archive.
#pragma once

#include <zip.h>

#include <QString>
#include <optional>
#include <sys/types.h>

namespace platform::zip {

enum class MemberKind { File, Folder, Link };

struct MemberInfo {
    zip_uint64_t index = 0;
    QString path;                      // the name as stored, decoded; a folder keeps its "/"
    MemberKind kind = MemberKind::File;
    std::optional<mode_t> permissions; // Unix permission bits (0777 at most) when recorded
    zip_uint64_t size = 0;             // declared size of the data
    zip_uint64_t compressedSize = 0;
    zip_uint16_t method = ZIP_CM_STORE;
    zip_uint16_t encryption = ZIP_EM_NONE;
    time_t modified = 0;
    bool hasModified = false;
};

// Reads the member's name, kind, attributes and sizes; false (with the reason) when libzip
// cannot tell them.
bool readMemberInfo(zip_t* archive, zip_uint64_t index, MemberInfo& info, QString& reason);

// The member's path without the trailing "/" of a folder: the path its items live at.
QString itemPath(const MemberInfo& info);

// Mac metadata under "__MACOSX/": never shown and never extracted.
bool isMacMetadata(const QString& memberPath);

// Why the member's data cannot be read by this component (encryption, Zip64 sizes, a
// compression method other than stored or deflated); empty when it can.
QString unsupportedReason(const MemberInfo& info);

} // namespace platform::zip
