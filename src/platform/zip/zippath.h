// The one decision on where an archive path may lead when it is extracted.
#pragma once

#include <QString>

namespace platform::zip {

// Whether `path`, a path relative to an extraction's destination folder with "/" between its
// components and no trailing "/", names a place strictly inside that folder. Refused: the
// empty path, an absolute path, a backslash anywhere, a drive prefix such as "C:", and any
// component that is empty, "." or "..". Every place that extraction writes is judged here.
bool staysInside(const QString& path);

// Where a link at `linkPath` (relative to the destination, see staysInside) that holds
// `target` leads, as a path relative to the destination; the null text when the target is
// absolute, climbs above the destination, or climbs back ("..") after descending (which
// another link on the way could turn into an escape). Empty and "." components of the target
// are dropped. The result is not judged yet: see linkStaysInside.
QString linkDestination(const QString& linkPath, const QString& target);

// Whether a link at `linkPath` holding `target` leads to a place inside the destination:
// linkDestination, judged by staysInside.
bool linkStaysInside(const QString& linkPath, const QString& target);

} // namespace platform::zip
