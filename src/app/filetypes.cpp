/*
 * Holds the Zip file type in a static optional that make fills and release empties.
 */
#include "app/filetypes.h"

#include <optional>

namespace FileTypes {
namespace {
std::optional<platform::FileType>& zipType()
{
    static std::optional<platform::FileType> type;
    return type;
}
} // namespace

void make()
{
    zipType() = platform::FileType{QStringLiteral("Zip"), {QStringLiteral("zip")}, QString(), QString()};
}

void release()
{
    zipType().reset();
}

const platform::FileType& Zip()
{
    // After release, or before make, the type is built here again.
    if (!zipType())
        make();
    return *zipType();
}

} // namespace FileTypes
