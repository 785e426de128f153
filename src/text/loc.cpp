/*
 * Builds every accessor declared in loc.h from one table, HV_LOC_ENTRIES: each row's name becomes
 * the function's name and, after "loc.", its translation key, and its second field is the English
 * text returned when no translation answers. Every accessor goes through lookup, which asks
 * QCoreApplication::translate in context "loc" on each call, so a translator installed or removed
 * later takes effect on the next call. A new text therefore needs one new row here and a matching
 * declaration in loc.h before other files can call it.
 */
#include "text/loc.h"

#include <QCoreApplication>
#include <QUrl>

#include "app/settings.h"

namespace loc {
namespace {

// Qt answers an unknown key with the key itself; that means "no translation", so the English
// default applies. Any other answer is the translation and is returned as it stands.
QString lookup(const char* key, const QString& english)
{
    // The context is always "loc" and the key is "loc." plus the accessor's name, e.g.
    // "loc.download" for download().
    QString translated = QCoreApplication::translate("loc", key);
    // The key is compared as Latin-1, which matches exactly because every key is built from a C++
    // identifier and is plain ASCII. A translation whose text is exactly its own key is taken as
    // missing and gives the English text.
    return translated == QLatin1String(key) ? english : translated;
}

// Overload for rows whose English is a string literal; the hearthvaleinfoloaded row passes a
// QString and so goes straight to the other overload.
QString lookup(const char* key, const char* english)
{
    // The literal is read as UTF-8 and converted again on every call, since nothing is cached.
    return lookup(key, QString::fromUtf8(english));
}

} // namespace

// Every entry: accessor name (the key is "loc." + name) and its English text.
#define HV_LOC_ENTRIES(X) \
    X(attemptingtoload, "Attempting to load information on the latest version...") \
    X(lang, "en") \
    X(nohearthvalefound, "No Hearthvale archive found, please select it.") \
    X(selectfile, "Select") \
    X(download, "Download") \
    X(install, "Install") \
    X(leavehearthvalecustom, "Leave existing hearthvale-custom, if any") \
    X(fallback, "Fallback language:") \
    X(languages, "Don't change\rEnglish\rFrench") \
    X(enjoyinghearthvale, "Are you enjoying Hearthvale? Feeling like paying me a cider?") \
    X(actionlog, "Action log:") \
    X(credits, "Credits: Minecraft: Mojang, ModLoader: Tolbecka, Forge: Forge Team, Hearthvale & Hearthvale installer: Varnhelm") \
    X(foundvalidforge, "Found valid Forge archive: ") \
    X(hearthvaletooold, "This Hearthvale archive is too old to be installed with this installer: ") \
    X(nodownloadordesktopfound, "Neither the downloads nor the desktop folder could be found. Cancelling.") \
    X(downloadinghearthvale, "Downloading Hearthvale") \
    X(minecraftfolderfound, "Minecraft folder located at ") \
    X(selectminecraftmanually, "Could not locate the minecraft folder. Please select it manually.") \
    X(selectforgearchive, "Forge is not installed. Please select the Forge zip archive.") \
    X(forgeinstalled, "Forge seems to be installed.") \
    X(foundvalidhearthvale, "Found valid Hearthvale archive: ") \
    X(forgearchivefound, "Forge is not installed. Forge zip archive found at: ") \
    X(hearthvaleuptodate, "Hearthvale seems to be installed, at latest version: ") \
    X(hearthvalenotinstalled, "Hearthvale does not seem to be installed.") \
    X(hearthvalearchivefound, "Hearthvale archive located at ") \
    X(selectfolderstring, "Select Folder") \
    X(directdownload, "Direct Download") \
    X(hearthvaleversionunknown, "Hearthvale seems to be installed, at a possibly outdated version: ") \
    X(hearthvaleoutofdate, "Hearthvale seems to be installed, but at an outdated version: ") \
    X(latestversion, "Latest version: ") \
    X(releasedon, "Released on: ") \
    X(changes, "Changes: ") \
    X(hearthvaleinfoloaded, QStringLiteral("Loaded informations on the latest Hearthvale version from ") + QUrl(settings::siteurl()).host()) \
    X(errorforgedelete, "Error when deleting Hearthvale_Forge: ") \
    X(errorforgearchiveopen, "Error opening Forge archive: ") \
    X(forgeextracted, "Extracted the Forge archive.") \
    X(errorminecraftopening, "Error opening Minecraft.jar: ") \
    X(minecraftextracted, "Extracted minecraft.jar.") \
    X(errorhvldelete, "Error when deleting Hearthvale_MN: ") \
    X(minecraftbackup, "Backed-up the old minecraft.jar as minecraft-bck.jar.") \
    X(errormetainfdelete, "Error when deleting META_INF: ") \
    X(metainfdeleted, "Deleted META-INF from expended minecraft.jar") \
    X(errornewminecraftjar, "Error creating new minecraft.jar: ") \
    X(erroraddingfile, "Error adding <0> to minecraft.jar: ") \
    X(errorcompressingminecraft, "Error zipping new minecraft.jar: ") \
    X(errorminecraftclosure, "Error closing new minecraft.jar: ") \
    X(forgesuccess, "Successfully installed Forge.") \
    X(installanyway, "Install Anyway") \
    X(errorfolderextraction, "Error when attempting to extract <0> folder: ") \
    X(hearthvalesuccess, "Successfully installed Hearthvale.") \
    X(updatedlanguages, "Updated languages in config-custom.txt.") \
    X(nohearthvalecustom, "config-custom.txt was not changed: there is no hearthvale-custom folder in mods.") \
    X(useoldblockids, "Use Hearthvale 2.0 block and item ids") \
    X(olderversionconfirm, "Are you sure you want to install an ealier version of Hearthvale <0> instead of <1>?") \
    X(olderversionwarning, "Villages created with newer versions might not work with older ones.") \
    X(hearthvalecancelled, "Hearthvale installation cancelled.") \
    X(hearthvaleinstallconfirm, "Are you sure you want to install a new version of Hearthvale?") \
    X(hearthvaleinstallwarning, "This will remove any changes you might have made to the hearthvale folder.") \
    X(errorhearthvaledelete, "Error when deleting hearthvale: ") \
    X(hearthvaledeleted, "Deleted old hearthvale directory.") \
    X(errorhearthvalecustomdelete, "Error when deleting hearthvale-custom: ") \
    X(hearthvalecustomdeleted, "Deleted old hearthvale-custom directory.") \
    X(hearthvalearchivedeleted, "Deleted old hearthvale zip file: ") \
    X(folderextractioncomplete, "Extracted <0> to mods directory.") \
    X(downloadversionunknown, "The latest Hearthvale version is not known yet (its information could not be loaded from the server), so it cannot be downloaded.") \
    X(downloadversioninvalid, "The server names the latest Hearthvale version in a form that cannot be used for a download, so nothing was downloaded. Version named: ") \
    X(downloadhttperror, "The download of Hearthvale failed: the server answered with status <0> instead of sending the archive.") \
    X(downloadincomplete, "The download of Hearthvale was cut short: <0> of <1> bytes arrived. Please try again.") \
    X(downloadnotarchive, "The download of Hearthvale gave no zip archive. Please try again.") \
    X(downloadconnectionerror, "The download of Hearthvale failed: ") \
    X(installationrunning, "Another installation is running in this Minecraft folder. Nothing was changed; please try again once it has finished.") \
    X(rollbackincomplete, "Not everything could be put back as it was; what could not is kept in <0>.") \
    X(installationnotcompleted, "Found an unfinished Hearthvale installation in <0>.") \
    X(hearthvalekeptin, "The old hearthvale directory could not be deleted; it is kept in <0>.") \
    X(hearthvalecustomkeptin, "The old hearthvale-custom directory could not be deleted; it is kept in <0>.")

// Expands to one definition per row, e.g. X(download, "Download") gives QString download() {
// return lookup("loc." "download", "Download"); }, where the two adjacent literals join into
// "loc.download". The English argument is evaluated before lookup runs, so for
// hearthvaleinfoloaded the host of settings::siteurl() is read and the English text built on every
// call, even when a translation is then returned instead.
#define HV_LOC_ACCESSOR(name, english) \
    QString name() { return lookup("loc." #name, english); }

// Defines each row once, inside namespace loc, to match the declarations in loc.h; both macros are
// undefined right after.
HV_LOC_ENTRIES(HV_LOC_ACCESSOR)

#undef HV_LOC_ACCESSOR
#undef HV_LOC_ENTRIES

} // namespace loc
