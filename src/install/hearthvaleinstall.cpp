// The Hearthvale installation, as one transaction: the items of the archive's "Put in mods
// folder" are first unpacked into a hidden staging folder inside `mods`; only once every one is
// there do the old items leave their names and the new ones take theirs, each by one rename
// (install/stagedcommit.h). Then config-custom.txt is edited. One installation at a time per
// Minecraft folder.
#include "mainwindow/wmain.h"

#include <QCheckBox>
#include <QList>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <vector>

#include "install/configedits.h"
#include "install/installationlock.h"
#include "install/module1.h"
#include "install/stagedcommit.h"
#include "mainwindow/archivefiles.h"
#include "platform/dialogs.h"
#include "platform/durable.h"
#include "platform/text.h"
#include "platform/zip/ziparchive.h"
#include "text/loc.h"

namespace {

using platform::Dialogs;
using platform::FileRef;
using platform::zip::ZipArchive;
using platform::zip::ZipFolderItem;

const QString kAction = QStringLiteral("hearthvaleinstall");
const QString kMods = QStringLiteral("mods");
const QString kHearthvale = QStringLiteral("hearthvale");
const QString kHearthvaleCustom = QStringLiteral("hearthvale-custom");
const QString kModsFolder = QStringLiteral("Put in mods folder");

QString withZlib(const QString& text)
{
    return text + QStringLiteral(";zlib:") + ZipArchive::zlibVersion();
}

// Asks the player to go on; false when the cancel button was pressed.
bool confirmed(const QString& action, const QString& message, const QString& explanation)
{
    Dialogs::MessageDialog dialog;
    dialog.icon = Dialogs::Icon::Caution;
    dialog.actionCaption = action;
    dialog.cancelVisible = true;
    dialog.message = message;
    dialog.explanation = explanation;
    dialog.window = WMain::instance();
    return Dialogs::current().messageDialog(dialog) != Dialogs::Button::Cancel;
}

// An old Hearthvale file of `mods`: not a folder, its name's first ten characters "hearthvale".
bool isOldHearthvaleFile(const FileRef& item)
{
    return !item.isFolder() && platform::text::equals(platform::text::left(item.name(), 10), kHearthvale);
}

// The folder "Put in mods folder" of the archive's first item: the first folder item of that
// name (a file or link of that name holds nothing to install).
ZipFolderItem* modsFolderOf(ZipFolderItem* first)
{
    for (int index = 0; index < first->count(); ++index) {
        ZipFolderItem* item = first->item(index);
        if (item && item->isFolder() && platform::text::equals(item->name(), kModsFolder))
            return item;
    }
    return nullptr;
}

} // namespace

void WMain::installhearthvale()
{
    Dialogs& dialogs = Dialogs::current();
    const auto fail = [&](const QString& shown, const QString& result, const QString& errormsg) {
        dialogs.messageBox(shown);
        Uploadactionresult(kAction, result, errormsg);
    };
    const auto failExtraction = [&](const QString& name, const QString& reason) {
        fail(loc::errorfolderextraction().replace(QStringLiteral("<0>"), name) + reason,
             QStringLiteral("errorextrhearthcust"), withZlib(reason));
    };

    // One installation at a time in this Minecraft folder, across processes. A folder that
    // cannot be opened to lock it is left to the steps below, which report what fails.
    Module1::InstallationLock lock(minecraftfolder);
    if (!lock.held() && lock.error() == EWOULDBLOCK) {
        dialogs.messageBox(loc::installationrunning());
        return;
    }

    // 1. Older-version guard.
    const QString archiveVersion = archivefiles::versionTextOfName(hearthvalefile.name());
    if (Calculateversionasint(archiveVersion) < Calculateversionasint(hearthvaleversion)) {
        const QString message = loc::olderversionconfirm()
                                    .replace(QStringLiteral("<0>"), archiveVersion)
                                    .replace(QStringLiteral("<1>"), hearthvaleversion);
        if (!confirmed(loc::installanyway(), message, loc::olderversionwarning())) {
            logaction(loc::hearthvalecancelled());
            return;
        }
    }

    // 2. The mods folder. It is locked too: another Minecraft folder may share it through a
    // link. What interrupted runs left in it is finished or undone first.
    const FileRef mods = minecraftfolder.child(kMods);
    if (!mods.exists())
        mods.createAsFolder();
    // Locked through the very open that the work below goes through.
    const platform::durable::OpenFolder modsFolder(mods.nativePath());
    const int locked = !lock.held()         ? lock.error()
                       : modsFolder.fd >= 0 ? lock.alsoLock(modsFolder.fd)
                                            : lock.alsoLock(mods);
    if (locked == EWOULDBLOCK) {
        dialogs.messageBox(loc::installationrunning());
        return;
    }
    Module1::Recovery leftovers;
    if (modsFolder.fd >= 0) {
        // Where the locks cannot be taken at all, nothing is finished or undone.
        leftovers = Module1::recoverWithLocksHeld(minecraftfolder, modsFolder.fd, mods.nativePath(), locked == 0);
        logrecovery(leftovers);
    }

    // 3. The player's consent to replace the old hearthvale folder.
    const FileRef hearthvale = mods.child(kHearthvale);
    const bool hearthvaleGoes = hearthvale.exists();
    if (hearthvaleGoes
        && !confirmed(loc::install(), loc::hearthvaleinstallconfirm(), loc::hearthvaleinstallwarning())) {
        logaction(loc::hearthvalecancelled());
        return;
    }

    // What the old installation gives up: hearthvale, hearthvale-custom unless the player keeps
    // it (4.), the old Hearthvale files (5., each seen once).
    using Step = Module1::CommitStep;
    const FileRef custom = mods.child(kHearthvaleCustom);
    const bool customGoes = !CBHearthvaleCustom()->isChecked() && custom.exists();
    // An old folder that could not be deleted fails here, before anything changes, as its
    // deletion would.
    const auto deletable = [&](bool goesAway, const FileRef& folder, const QString& shown, const QString& result) {
        const int code = goesAway && modsFolder.fd >= 0 ? Module1::CheckFolderDeletable(modsFolder.fd, folder.nativeName()) : 0;
        if (code != 0)
            fail(shown + QString::number(code), result, QString::number(code));
        return code == 0;
    };
    if (!deletable(hearthvaleGoes, hearthvale, loc::errorhearthvaledelete(), QStringLiteral("errordelhearth"))
        || !deletable(customGoes, custom, loc::errorhearthvalecustomdelete(), QStringLiteral("errordelhearthcust")))
        return;
    std::vector<Step> going;
    const auto goes = [&](const FileRef& item, Step::Role role) {
        going.push_back({item.nativeName(), Module1::identify(modsFolder.fd, item.nativeName()), {}, role});
    };
    if (hearthvaleGoes)
        goes(hearthvale, Step::Role::Hearthvale);
    if (customGoes)
        goes(custom, Step::Role::Custom);
    const auto isGoing = [&going](const QByteArray& name) {
        return std::any_of(going.begin(), going.end(), [&name](const Step& step) { return step.name == name; });
    };
    QList<FileRef> oldFiles; // what is left once those two are gone (a link may bear their names)
    const int count = mods.count();
    for (int place = 1; place <= count; ++place) {
        const FileRef item = mods.trueItem(place);
        if (item && !isGoing(item.nativeName()) && isOldHearthvaleFile(item))
            oldFiles.append(item);
    }
    for (const FileRef& item : oldFiles)
        goes(item, Step::Role::OldFile);

    {
        // 6. The items of "Put in mods folder" that mods will not hold once the old ones are gone,
        // unpacked into the staging folder. Until the commit below nothing in mods changes.
        int made = modsFolder.error;
        const std::unique_ptr<Module1::StagedCommit> staging =
            modsFolder.fd >= 0 ? Module1::StagedCommit::make(modsFolder.fd, mods.nativePath(), made) : nullptr;
        if (!staging) {
            failExtraction(kModsFolder, QStringLiteral("File ") + mods.absolutePath() + QStringLiteral(": ")
                                            + qt_error_string(made));
            return;
        }
        ZipArchive archive;
        ZipFolderItem* first = nullptr;
        if (archivefiles::isRegularFile(hearthvalefile) && archive.open(hearthvalefile) && archive.root())
            first = archive.root()->item(0);
        ZipFolderItem* items = first ? modsFolderOf(first) : nullptr;
        if (!items) {
            // Nothing can be installed from this archive: the run ends as a failed extraction.
            QString reason = archive.errorText();
            if (reason.isEmpty()) {
                QString why;
                if (!archive.isOpen())
                    why = QStringLiteral("is no readable zip archive");
                else if (!first)
                    why = QStringLiteral("holds no member");
                else
                    why = QStringLiteral("has no \"") + kModsFolder + QStringLiteral("\" folder in its first item");
                reason = QStringLiteral("File ") + hearthvalefile.absolutePath() + QStringLiteral(": ") + why;
            }
            archive.close();
            failExtraction(kModsFolder, reason);
            return;
        }
        std::vector<Step> coming; // in tree order
        for (int index = 0; index < items->count(); ++index) {
            ZipFolderItem* item = items->item(index);
            if (!item)
                continue;
            const QString name = item->name();
            const FileRef inMods = mods.child(name);
            // The names of the staging folders are the installer's own: an archive item of such
            // a name would pass for one at the next start.
            if (Module1::isStagingName(inMods ? inMods.nativeName() : name.toUtf8())) {
                archive.close();
                failExtraction(name, QStringLiteral("File ") + (inMods ? inMods.absolutePath() : name)
                                         + QStringLiteral(": the name is reserved for the installer's own work folders"));
                return;
            }
            // A name that is no single path component has no destination: its extraction
            // fails and says why.
            const FileRef destination =
                inMods ? FileRef::fromNativePath(staging->newPath(inMods.nativeName())) : FileRef();
            if (destination
                && (staging->holds(inMods.nativeName()) || (inMods.exists() && !isGoing(inMods.nativeName()))))
                continue;
            if (!item->extract(destination)) {
                const QString reason = item->errorText();
                archive.close();
                failExtraction(name, reason);
                return;
            }
            coming.push_back({inMods.nativeName(), {}, staging->unpacked(inMods.nativeName()), Step::Role::NewItem});
        }
        archive.close();

        // The commit, in the order of the steps: the old items leave their names (an old item
        // that a new one replaces is exchanged with it), then the other new items take theirs.
        std::vector<Step>& steps = staging->steps();
        for (Step& step : going) {
            for (const Step& item : coming)
                if (item.name == step.name)
                    step.fresh = item.fresh;
            steps.push_back(step);
        }
        for (const Step& item : coming)
            if (!isGoing(item.name))
                steps.push_back(item);
        const QString stagingPath = FileRef::fromNativePath(staging->folder()).absolutePath();
        const auto shownName = [&mods](const QByteArray& name) {
            return FileRef::fromNativePath(mods.nativePath() + '/' + name).name();
        };
        const configedits::Choices choices {configedits::fallbackLineOf(PMFallback()), CBOldBlockIds()->isChecked()};
        if (const int code = staging->record(choices, leftovers.unresolved)) {
            const auto& [first, second] = staging->sharedNames();
            failExtraction(kModsFolder, code == EMLINK ? QStringLiteral("File ") + mods.absolutePath() + QStringLiteral(": ")
                                                             + shownName(first) + QStringLiteral(" and ") + shownName(second)
                                                             + QStringLiteral(" are one file")
                                                       : QStringLiteral("File ") + stagingPath + QStringLiteral(": ")
                                                             + qt_error_string(code));
            return;
        }
        // A failure puts everything back; what cannot be put back stays in the staging folder,
        // which the message names.
        const auto rollBack = [&](const QString& shown, const QString& result, const QString& errormsg) {
            QString text = shown;
            const bool whole = staging->rollBack();
            if (!whole)
                text += QStringLiteral("\n") + loc::rollbackincomplete().replace(QStringLiteral("<0>"), stagingPath);
            fail(text, result, errormsg);
            if (!whole) {
                // mods holds neither installation whole: it is not shown as one.
                hearthvaleok = false;
                DisplayStatus();
            }
        };
        for (const Step& step : steps) {
            const int code = staging->take(step);
            if (code == 0)
                continue;
            const QString number = QString::number(code);
            switch (step.role) {
            case Step::Role::Hearthvale:
                return rollBack(loc::errorhearthvaledelete() + number, QStringLiteral("errordelhearth"), number);
            case Step::Role::Custom:
                return rollBack(loc::errorhearthvalecustomdelete() + number, QStringLiteral("errordelhearthcust"), number);
            case Step::Role::OldFile: // an old file that cannot go stays; one that lost its name fails
            case Step::Role::NewItem: {
                const QString name = shownName(step.name);
                const QString reason = QStringLiteral("File ") + name + QStringLiteral(": ") + qt_error_string(code);
                return rollBack(loc::errorfolderextraction().replace(QStringLiteral("<0>"), name) + reason,
                                QStringLiteral("errorextrhearthcust"), withZlib(reason));
            }
            }
        }
        if (const int code = staging->flushMods()) {
            const QString reason = QStringLiteral("File ") + mods.absolutePath() + QStringLiteral(": ") + qt_error_string(code);
            return rollBack(loc::errorfolderextraction().replace(QStringLiteral("<0>"), kModsFolder) + reason,
                            QStringLiteral("errorextrhearthcust"), withZlib(reason));
        }

        std::vector<QByteArray> placed; // the new items that took their places
        for (const Step& item : coming)
            if (staging->placed(item))
                placed.push_back(item.name);

        // 7. The end: the player's choices as recorded, while the record still holds them for a
        // run that is cut short here; then the record goes. A folder made by this run holds no
        // note of earlier edits, so the edits are always made here.
        const QStringList edits = staging->applyEdits(minecraftfolder).value_or(QStringList());
        // What interrupted runs left and could not be completed is behind this installation now.
        staging->supersede();
        staging->close();
        // The staging folder goes, with the old installation in it. An old folder that stays
        // (made undeletable since it was checked) is named where it stays.
        staging->deleteNow();
        const auto deletedOrKept = [&](const QString& name, const QString& deleted, QString kept) {
            const QString where = staging->keptOld(mods.child(name).nativeName());
            logaction(where.isEmpty() ? deleted : kept.replace(QStringLiteral("<0>"), where));
        };

        // The log tells the steps only once they all stand.
        if (hearthvaleGoes)
            deletedOrKept(kHearthvale, loc::hearthvaledeleted(), loc::hearthvalekeptin());
        if (customGoes)
            deletedOrKept(kHearthvaleCustom, loc::hearthvalecustomdeleted(), loc::hearthvalecustomkeptin());
        for (const FileRef& item : oldFiles)
            logaction(loc::hearthvalearchivedeleted() + item.name());
        for (const QByteArray& name : placed)
            logaction(loc::folderextractioncomplete().replace(QStringLiteral("<0>"), shownName(name)));
        for (const QString& line : edits)
            logaction(line);
    }

    logaction(loc::hearthvalesuccess());
    Uploadactionresult(kAction, QStringLiteral("success"), QString());
    checkstatusUnder(lock);
    DisplayStatus();
}

void WMain::PBHearthvaleInstall_Action(QPushButton*)
{
    installhearthvale();
}
