// Detection of what is installed: the Minecraft folder, Forge in minecraft.jar and the
// Hearthvale version in mods. Nothing here shows anything; every caller runs DisplayStatus.
#include "mainwindow/wmain.h"

#include "install/stagedcommit.h"
#include "mainwindow/archivefiles.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/services.h"
#include "platform/text.h"
#include "text/loc.h"

namespace {

using platform::FileRef;

// A special folder that is given and exists, else a null reference.
FileRef existing(const FileRef& folder)
{
    return folder && folder.exists() ? folder : FileRef();
}

// bin/minecraft.jar inside the folder (the folder itself is not tested).
bool holdsMinecraftJar(const FileRef& folder)
{
    const FileRef bin = folder.child(QStringLiteral("bin"));
    if (!bin || !bin.exists())
        return false;
    const FileRef jar = bin.child(QStringLiteral("minecraft.jar"));
    return jar && jar.exists();
}

} // namespace

void WMain::Checkstatus()
{
    Checkminecraft();
    Checkforge();
    Checkhearthvale();
}

void WMain::checkstatusUnder(Module1::InstallationLock& lock)
{
    struct Closing {
        Module1::InstallationLock*& held;
        ~Closing() { held = nullptr; }
    } closing {m_closingLock};
    m_closingLock = &lock;
    Checkstatus();
}

void WMain::Checkminecraft()
{
    namespace folders = platform::folders;

    // The candidates in their order, each built only when its special folder is there. The
    // first one that holds bin/minecraft.jar ends the search; later ones are not looked at.
    const auto take = [this](const FileRef& candidate) {
        if (!isminecraftfolder(candidate))
            return false;
        minecraftok = true;
        minecraftfolder = candidate;
        return true;
    };
    if (const FileRef library = existing(folders::library())) {
        const FileRef support = library.child(QStringLiteral("Application Support"));
        if (support && support.exists() && take(support.child(QStringLiteral("minecraft"))))
            return;
    }
    if (const FileRef data = existing(folders::applicationData()); data && take(data.child(QStringLiteral(".minecraft"))))
        return;
    if (const FileRef shared = existing(folders::sharedApplicationData());
        shared && take(shared.child(QStringLiteral(".minecraft"))))
        return;
    if (const FileRef home = existing(folders::home()); home && take(home.child(QStringLiteral(".minecraft"))))
        return;

    // No candidate passes: only the flag is cleared; a folder known before stays named.
    minecraftok = false;
}

bool WMain::isminecraftfolder(const FileRef& folder)
{
    if (!folder || !folder.exists())
        return false;
    return holdsMinecraftJar(folder);
}

void WMain::PBMInecraftSelect_Action(QPushButton*)
{
    const FileRef chosen = platform::Dialogs::current().selectFolder(this);
    if (!chosen)
        return;
    if (holdsMinecraftJar(chosen)) {
        minecraftok = true;
        minecraftfolder = chosen;
    } else {
        minecraftok = false;
        minecraftfolder = FileRef();
    }
    DisplayStatus();
}

void WMain::Checkforge()
{
    if (minecraftok) {
        const FileRef bin = minecraftfolder.child(QStringLiteral("bin"));
        if (bin && bin.exists()
            && isfileinarchive(bin.child(QStringLiteral("minecraft.jar")),
                               QStringLiteral("mod_MinecraftForge.class"))) {
            forgeok = true;
            return;
        }
    }
    forgeok = false;
    Checkforgearchive();
}

void WMain::Checkhearthvale()
{
    namespace text = platform::text;

    hearthvaleok = false;
    if (minecraftok) {
        // An installation cut short while it put its items in place is finished (or undone)
        // before mods is read. One that can be neither leaves mods in a state that is not shown
        // as an installation.
        const Module1::Recovery recovery = Module1::lockAndRecover(minecraftfolder, m_closingLock);
        logrecovery(recovery);
        const FileRef mods = minecraftfolder.child(QStringLiteral("mods"));
        if (recovery.unresolved.isEmpty() && mods && mods.exists()) {
            // The count is read again at every pass (the listing is kept, so this stays linear).
            // Names match whatever their letter case, so the version text comes from the
            // matching item that is last in that same order (bytes break a tie), not from the
            // listing's byte order, where "H" comes before "h".
            QString last;
            QByteArray lastNative;
            for (int i = 1; i <= mods.count(); ++i) {
                const FileRef item = mods.item(i);
                if (item) {
                    const QString name = item.name();
                    if (text::equals(text::left(name, 10), QStringLiteral("hearthvale"))) {
                        const int order = hearthvaleok ? text::compare(name, last) : 1;
                        if (order > 0 || (order == 0 && item.nativeName() > lastNative)) {
                            last = name;
                            lastNative = item.nativeName();
                            hearthvaleversion = archivefiles::versionTextOfName(name);
                        }
                        hearthvaleok = true;
                    }
                }
                platform::yieldPoint();
            }
        }
    }
    Checkhearthvalearchive();
}

void WMain::logrecovery(const Module1::Recovery& recovery)
{
    for (const QString& line : recovery.log)
        logaction(line);
    for (const FileRef& folder : recovery.unresolved) {
        if (m_unresolvedLogged.contains(folder.nativePath()))
            continue;
        m_unresolvedLogged.insert(folder.nativePath());
        logaction(loc::installationnotcompleted().replace(QStringLiteral("<0>"), folder.absolutePath()));
    }
}
