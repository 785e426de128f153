/*
 * The site address can be overridden at run time through a static string; the other values come
 * from build macros or a literal.
 */
#include "app/settings.h"

#include "buildsettings.h"

namespace settings {
namespace {
QString& siteOverride()
{
    static QString url;
    return url;
}
} // namespace

QString siteurl()
{
    const QString& overridden = siteOverride();
    // An empty override falls back to the built HEARTHVALE_SITEURL.
    return overridden.isEmpty() ? QStringLiteral(HEARTHVALE_SITEURL) : overridden;
}

void setSiteurl(const QString& url)
{
    siteOverride() = url;
}

QString forgeurl() { return QStringLiteral(HEARTHVALE_FORGEURL); }
QString donationurl() { return QStringLiteral(HEARTHVALE_DONATIONURL); }
QString donationbuttonid() { return QStringLiteral(HEARTHVALE_DONATIONBUTTONID); }
QString installerversion() { return QStringLiteral("1.2"); }

} // namespace settings
