/*
 * Gives each text of the direct download's failures by looking up its key in Qt's translations
 * under the context "loc" and falling back to the built-in English text.
 */
#include "web/webtexts.h"

#include <QCoreApplication>

namespace loc {
namespace {

QString lookup(const char* key, const char* english)
{
    const QString translated = QCoreApplication::translate("loc", key);
    // QCoreApplication::translate returns its source text when no translation is loaded, so
    // getting the key back means "untranslated" and the English default is used instead. A
    // translation that is literally the key would also be replaced.
    return translated == QLatin1String(key) ? QString::fromUtf8(english) : translated;
}

} // namespace

QString downloadversionunknown()
{
    return lookup("loc.downloadversionunknown",
                  "The latest Hearthvale version is not known yet (its information could not be loaded "
                  "from the server), so it cannot be downloaded.");
}

QString downloadversioninvalid()
{
    return lookup("loc.downloadversioninvalid",
                  "The server names the latest Hearthvale version in a form that cannot be used for a "
                  "download, so nothing was downloaded. Version named: ");
}

QString downloadhttperror()
{
    return lookup("loc.downloadhttperror",
                  "The download of Hearthvale failed: the server answered with status <0> instead of "
                  "sending the archive.");
}

QString downloadincomplete()
{
    return lookup("loc.downloadincomplete",
                  "The download of Hearthvale was cut short: <0> of <1> bytes arrived. Please try again.");
}

QString downloadconnectionerror()
{
    return lookup("loc.downloadconnectionerror", "The download of Hearthvale failed: ");
}

} // namespace loc
