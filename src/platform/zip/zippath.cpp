/*
 * Judges archive paths and link targets against an extraction's destination folder. staysInside
 * refuses by component. linkDestination resolves a link's target against the folder that holds the
 * link, and linkStaysInside feeds both the link's own path and that result to staysInside.
 */
#include "platform/zip/zippath.h"

#include <QStringList>

namespace platform::zip {

namespace {

bool isDrivePrefix(const QString& component)
{
    // Needs an ASCII letter followed by ":", as in "C:" or "c:x". A non-ASCII letter before ":" is
    // not taken as a drive.
    return component.size() >= 2 && component.at(1) == u':' && component.at(0).unicode() < 128
        && component.at(0).isLetter();
}

} // namespace

bool staysInside(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0)))
        return false;
    // Empty parts are kept, so "a//b" and "a/" produce an empty component, which the loop refuses.
    const QStringList components = path.split(u'/');
    if (isDrivePrefix(components.first()))
        return false;
    for (const QString& component : components) {
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
    }
    return true;
}

QString linkDestination(const QString& linkPath, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return QString();
    QStringList place = linkPath.split(u'/');
    // For linkPath "a/b/l" the place starts as ["a", "b"].
    place.removeLast(); // the folder that holds the link
    bool descended = false;
    for (const QString& component : target.split(u'/')) {
        if (component.isEmpty() || component == u".")
            continue;
        if (component == u"..") {
            // "x/../y" fails once "x" has descended, and a link at the top level with target
            // "../x" fails on the empty place. A link "a/l" with target "../x" gives "x".
            if (descended || place.isEmpty())
                return QString();
            place.removeLast();
        } else {
            descended = true;
            place.append(component);
        }
    }
    return place.join(u'/');
}

bool linkStaysInside(const QString& linkPath, const QString& target)
{
    return staysInside(linkPath) && staysInside(linkDestination(linkPath, target));
}

} // namespace platform::zip
