// Recognition of Forge and Hearthvale archives, their search in the download folders, the
// detection timer and the two archive choosers.
#include "mainwindow/wmain.h"

#include <sys/stat.h>

#include "app/filetypes.h"
#include "mainwindow/archivefiles.h"
#include "mainwindow/archiveverdicts.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/services.h"
#include "platform/text.h"
#include "text/loc.h"

namespace archivefiles {

bool isRegularFile(const platform::FileRef& file)
{
    if (!file)
        return false;
    struct stat info {};
    if (::stat(file.nativePath().constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode);
}

QString versionTextOfName(const QString& name)
{
    namespace text = platform::text;
    const int length = text::length(name);
    if (length <= 14)
        return QString();
    return text::left(text::right(name, length - 10), length - 14);
}

} // namespace archivefiles

namespace {

using platform::FileRef;

const QString kForgeEntry = QStringLiteral("mod_MinecraftForge.class");
const QString kModsFolder = QStringLiteral("Put in mods folder");
const QString kMinecraftFolder = QStringLiteral("Put in minecraft folder");

// Whether the first top-level item of the archive has a direct child called `name` (a verdict
// kept while the file is unchanged, see archiveverdicts.h).
bool firstItemHolds(const FileRef& file, const QString& name)
{
    return archivefiles::holds(file, archivefiles::Question::FirstItemHolds, name);
}

// Each download folder once per call: with the usual layout (the desktop inside the home
// folder) the list names the home's Downloads and Documents twice, and a second walk of the
// same folder cannot change what either search finds.
bool alreadyWalked(QList<FileRef>& walked, const FileRef& folder)
{
    if (walked.contains(folder))
        return true;
    walked.append(folder);
    return false;
}

} // namespace

bool WMain::isfileinarchive(const FileRef& file, const QString& name)
{
    return archivefiles::holds(file, archivefiles::Question::RootHolds, name);
}

bool WMain::isfilehearthvalearchive(const FileRef& file)
{
    namespace text = platform::text;
    if (!file)
        return false;
    const QString name = file.name();
    if (text::countFields(name, QStringLiteral("Hearthvale")) <= 1
        || text::countFields(name, QStringLiteral("Server")) != 1)
        return false;
    return firstItemHolds(file, kModsFolder);
}

bool WMain::isfileoldhearthvalearchive(const FileRef& file)
{
    return firstItemHolds(file, kMinecraftFolder);
}

QList<platform::FileRef> WMain::getdownloadlocations()
{
    namespace folders = platform::folders;
    QList<FileRef> locations;
    const auto appendChild = [&locations](const FileRef& folder, const QString& name) {
        const FileRef child = folder.child(name);
        if (child && child.exists())
            locations.append(child);
    };

    const FileRef desktop = folders::desktop();
    const bool desktopExists = desktop && desktop.exists();
    if (desktopExists)
        locations.append(desktop);
    const FileRef home = folders::home();
    if (home && home.exists()) {
        appendChild(home, QStringLiteral("Downloads"));
        appendChild(home, QStringLiteral("Documents"));
    }
    if (desktopExists) {
        if (const FileRef beside = desktop.parent()) {
            appendChild(beside, QStringLiteral("Downloads"));
            appendChild(beside, QStringLiteral("Documents"));
        }
    }
    return locations;
}

void WMain::Checkforgearchive()
{
    if (forgefile && !forgefile.exists())
        forgefile = FileRef();
    if (forgefile)
        return;

    const QList<FileRef> locations = getdownloadlocations();
    QList<FileRef> walked;
    for (qsizetype f = 0; f < locations.size(); ++f) {
        const FileRef& folder = locations.at(f);
        if (folder && folder.exists() && !alreadyWalked(walked, folder)) {
            for (int n = 1; n <= folder.count(); ++n) {
                const FileRef item = folder.item(n);
                if (isfileinarchive(item, kForgeEntry)) {
                    forgefile = item;
                    logaction(loc::foundvalidforge() + item.absolutePath());
                    return;
                }
                platform::yieldPoint();
            }
        }
        platform::yieldPoint();
    }
}

void WMain::Checkhearthvalearchive()
{
    namespace text = platform::text;

    if (hearthvalefile && !hearthvalefile.exists())
        hearthvalefile = FileRef();
    if (hearthvalefile)
        return;

    const QList<FileRef> locations = getdownloadlocations();
    QList<FileRef> walked;
    qint32 bestVersion = 0;
    FileRef best;
    for (qsizetype f = 0; f < locations.size(); ++f) {
        const FileRef& folder = locations.at(f);
        if (folder && folder.exists() && !alreadyWalked(walked, folder)) {
            for (int n = 1; n <= folder.count(); ++n) {
                const FileRef item = folder.item(n);
                // A candidate is present, exists and is a Hearthvale archive; the last test
                // answers false for anything that does not exist, so it is the only one made.
                if (isfilehearthvalearchive(item)) {
                    const qint32 version = Calculateversionasint(archivefiles::versionTextOfName(item.name()));
                    // Strictly greater: among equal versions the first met stays.
                    if (version > bestVersion) {
                        bestVersion = version;
                        best = item;
                    }
                }
                platform::yieldPoint();
            }
        }
        platform::yieldPoint();
    }

    if (!best)
        return;
    // The archive reported last is not reported (nor taken) again while it stays the best.
    if (formerbestfile && text::equals(formerbestfile.absolutePath(), best.absolutePath()))
        return;
    if (isfileoldhearthvalearchive(best)) {
        logaction(loc::hearthvaletooold() + best.absolutePath());
    } else {
        hearthvalefile = best;
        loadlanguages();
        logaction(loc::foundvalidhearthvale() + hearthvalefile.absolutePath());
    }
    formerbestfile = best;
}

void WMain::TMFileAutoDetect_Action(QTimer*)
{
    Checkhearthvalearchive();
    Checkforgearchive();
    DisplayStatus();
}

void WMain::PBForgeSelect_Action(QPushButton*)
{
    platform::Dialogs& dialogs = platform::Dialogs::current();
    const FileRef chosen = dialogs.openFile(WMain::instance(), FileTypes::Zip());
    if (chosen) {
        if (isfileinarchive(chosen, kForgeEntry))
            forgefile = chosen;
        else
            dialogs.beep();
    }
    DisplayStatus();
}

void WMain::PBModLoaderSelect1_Action(QPushButton*)
{
    platform::Dialogs& dialogs = platform::Dialogs::current();
    const FileRef chosen = dialogs.openFile(WMain::instance(), FileTypes::Zip());
    if (chosen) {
        if (isfilehearthvalearchive(chosen)) {
            hearthvalefile = chosen;
            loadlanguages();
        } else {
            dialogs.beep();
        }
    }
    DisplayStatus();
}
