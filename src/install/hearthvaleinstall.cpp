// The Hearthvale installation: the items of the archive's "Put in mods folder" are extracted
// into `mods`, after the old installation has been removed, and config-custom.txt is edited.
#include "mainwindow/wmain.h"

#include <QCheckBox>
#include <QList>

#include "install/module1.h"
#include "mainwindow/archivefiles.h"
#include "platform/dialogs.h"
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

    // 2. The mods folder.
    const FileRef mods = minecraftfolder.child(kMods);
    if (!mods.exists())
        mods.createAsFolder();

    // 3. The old hearthvale folder, after the player's consent.
    const FileRef hearthvale = mods.child(kHearthvale);
    if (hearthvale.exists()) {
        if (!confirmed(loc::install(), loc::hearthvaleinstallconfirm(), loc::hearthvaleinstallwarning())) {
            logaction(loc::hearthvalecancelled());
            return;
        }
        const int code = Module1::DeleteFolder(hearthvale, false);
        if (code != 0) {
            fail(loc::errorhearthvaledelete() + QString::number(code), QStringLiteral("errordelhearth"),
                 QString::number(code));
            return;
        }
        logaction(loc::hearthvaledeleted());
    }

    // 4. hearthvale-custom, unless the player keeps it.
    const FileRef custom = mods.child(kHearthvaleCustom);
    if (!CBHearthvaleCustom()->isChecked() && custom.exists()) {
        const int code = Module1::DeleteFolder(custom, false);
        if (code != 0) {
            fail(loc::errorhearthvalecustomdelete() + QString::number(code),
                 QStringLiteral("errordelhearthcust"), QString::number(code));
            return;
        }
        logaction(loc::hearthvalecustomdeleted());
    }

    // 5. Old Hearthvale files, collected before any is deleted so that each is seen once.
    QList<FileRef> oldFiles;
    const int count = mods.count();
    for (int place = 1; place <= count; ++place) {
        const FileRef item = mods.trueItem(place);
        if (item && isOldHearthvaleFile(item))
            oldFiles.append(item);
    }
    for (const FileRef& item : oldFiles) {
        item.deleteItem();
        logaction(loc::hearthvalearchivedeleted() + item.name());
    }

    // 6. The items of "Put in mods folder" that mods does not hold yet.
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
        fail(loc::errorfolderextraction().replace(QStringLiteral("<0>"), kModsFolder) + reason,
             QStringLiteral("errorextrhearthcust"), withZlib(reason));
        return;
    }
    for (int index = 0; index < items->count(); ++index) {
        ZipFolderItem* item = items->item(index);
        if (!item)
            continue;
        const QString name = item->name();
        const FileRef destination = mods.child(name);
        if (destination.exists())
            continue;
        if (!item->extract(destination)) {
            const QString reason = item->errorText();
            archive.close();
            // The place was free before: what the refused item left there goes, so that a
            // half-extracted folder is never taken for an installation.
            Module1::DeleteFolder(destination, true);
            fail(loc::errorfolderextraction().replace(QStringLiteral("<0>"), name) + reason,
                 QStringLiteral("errorextrhearthcust"), withZlib(reason));
            return;
        }
        logaction(loc::folderextractioncomplete().replace(QStringLiteral("<0>"), name));
    }

    // 7. The end.
    archive.close();
    Setlanguages();
    SetOldBlockIds();
    logaction(loc::hearthvalesuccess());
    Uploadactionresult(kAction, QStringLiteral("success"), QString());
    Checkstatus();
    DisplayStatus();
}

void WMain::PBHearthvaleInstall_Action(QPushButton*)
{
    installhearthvale();
}
