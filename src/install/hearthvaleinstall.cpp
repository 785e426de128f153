// The Hearthvale installation, as one transaction: the items of the archive's "Put in mods
// folder" are first unpacked into a hidden staging folder inside `mods`; only once every one is
// there do the old items leave their names and the new ones take theirs, each by one rename.
// Then config-custom.txt is edited. One installation at a time per Minecraft folder.
#include "mainwindow/wmain.h"

#include <QCheckBox>
#include <QList>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "install/installationlock.h"
#include "install/module1.h"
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
// The hidden staging folders in mods begin so; nothing else of ours has such a name.
const QByteArray kStagingPrefix = QByteArrayLiteral(".hearthvale-staging-");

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

// The item's name as the file system stores it.
QByteArray nativeName(const FileRef& item)
{
    const QByteArray path = item.nativePath();
    return path.mid(path.lastIndexOf('/') + 1);
}

FileRef childNamed(const FileRef& folder, const QByteArray& name)
{
    return FileRef::fromNativePath(folder.nativePath() + '/' + name);
}

bool present(const FileRef& item)
{
    struct stat st;
    return ::lstat(item.nativePath().constData(), &st) == 0;
}

// Removes what killed runs left in mods: their staging folders. No other installation works in
// this mods meanwhile: the caller holds the lock of its Minecraft folder.
void removeLeftovers(const FileRef& mods)
{
    QList<FileRef> leftovers;
    const int count = mods.count();
    for (int place = 1; place <= count; ++place) {
        const FileRef item = mods.trueItem(place);
        if (item && nativeName(item).startsWith(kStagingPrefix))
            leftovers.append(item);
    }
    for (const FileRef& item : leftovers)
        Module1::DeleteFolder(item, true);
}

// The hidden folder in mods that receives the new items ("new") and the old items that leave
// their names ("old"). Every move between it and mods is one rename and is remembered, so that
// rollBack() can put everything back. The folder goes, with whatever it still holds, when the
// object goes: on failure the unpacked items, after the commit the old installation.
class Staging {
public:
    explicit Staging(const FileRef& mods) : m_mods(mods)
    {
        QByteArray path = mods.nativePath() + '/' + kStagingPrefix + "XXXXXX";
        if (!::mkdtemp(path.data())) {
            m_error = errno;
            return;
        }
        m_folder = FileRef::fromNativePath(path);
        m_new = childNamed(m_folder, "new");
        m_old = childNamed(m_folder, "old");
        if ((m_error = m_new.createAsFolder()) == 0)
            m_error = m_old.createAsFolder();
    }
    ~Staging() { Module1::DeleteFolder(m_folder, true); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // 0 when the folder is ready, else the errno that stopped it.
    int error() const { return m_error; }
    FileRef folder() const { return m_folder; }
    // Where the new item `name` is unpacked.
    FileRef newItem(const QString& name) const { return m_new.child(name); }

    // Takes the old item `name` of mods away from its name. When a new item of that name
    // waits, the two are exchanged in one step, so the name is never absent; else the old item
    // moves into "old". 0 or errno.
    int takeAway(const QByteArray& name)
    {
        const FileRef old = childNamed(m_mods, name);
        const FileRef waiting = childNamed(m_new, name);
        if (present(waiting)) {
            const int code = move(waiting, old, RENAME_EXCHANGE);
            if (code == 0) {
                m_placed.insert(name);
                return 0;
            }
            if (code != EINVAL && code != ENOSYS)
                return code;
            // A file system that cannot exchange: the old item leaves, the new one follows.
            if (const int aside = move(old, childNamed(m_old, name), RENAME_NOREPLACE); aside != 0)
                return aside;
            return place(name);
        }
        return move(old, childNamed(m_old, name), RENAME_NOREPLACE);
    }

    // Gives the new item `name` its place in mods, unless that name is taken (EEXIST). 0 or
    // errno; 0 also when an exchange has already put it there.
    int place(const QByteArray& name)
    {
        if (m_placed.contains(name))
            return 0;
        const int code = move(childNamed(m_new, name), childNamed(m_mods, name), RENAME_NOREPLACE);
        if (code == 0)
            m_placed.insert(name);
        return code;
    }

    // Undoes every move, the last first.
    void rollBack()
    {
        for (auto it = m_moves.rbegin(); it != m_moves.rend(); ++it)
            rename(it->to, it->from, it->flags);
        m_moves.clear();
        m_placed.clear();
    }

private:
    struct Move {
        QByteArray from, to;
        unsigned flags;
    };

    // RENAME_EXCHANGE swaps the two; RENAME_NOREPLACE never takes a name that is in use. The
    // paths are absolute, so they name the same items relative to any folder.
    static int rename(const QByteArray& from, const QByteArray& to, unsigned flags)
    {
        if (flags == RENAME_EXCHANGE)
            return platform::durable::exchange(AT_FDCWD, from, to);
        return platform::durable::rename(AT_FDCWD, from, to, true);
    }

    int move(const FileRef& from, const FileRef& to, unsigned flags)
    {
        const int code = rename(from.nativePath(), to.nativePath(), flags);
        if (code == 0)
            m_moves.push_back({from.nativePath(), to.nativePath(), flags});
        return code;
    }

    FileRef m_mods, m_folder, m_new, m_old;
    int m_error = 0;
    std::vector<Move> m_moves;
    QSet<QByteArray> m_placed;
};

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
    const Module1::InstallationLock lock(minecraftfolder);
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

    // 2. The mods folder.
    const FileRef mods = minecraftfolder.child(kMods);
    if (!mods.exists())
        mods.createAsFolder();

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
    if (lock.held())
        removeLeftovers(mods);
    const FileRef custom = mods.child(kHearthvaleCustom);
    const bool customGoes = !CBHearthvaleCustom()->isChecked() && custom.exists();
    QSet<QByteArray> going;
    if (hearthvaleGoes)
        going.insert(nativeName(hearthvale));
    if (customGoes)
        going.insert(nativeName(custom));
    QList<FileRef> oldFiles; // what is left once those two are gone (a link may bear their names)
    const int count = mods.count();
    for (int place = 1; place <= count; ++place) {
        const FileRef item = mods.trueItem(place);
        if (item && !going.contains(nativeName(item)) && isOldHearthvaleFile(item))
            oldFiles.append(item);
    }
    for (const FileRef& item : oldFiles)
        going.insert(nativeName(item));

    {
        // 6. The items of "Put in mods folder" that mods will not hold once the old ones are gone,
        // unpacked into the staging folder. Until the commit below nothing in mods changes.
        Staging staging(mods);
        if (staging.error() != 0) {
            failExtraction(kModsFolder, QStringLiteral("File ") + mods.absolutePath() + QStringLiteral(": ")
                                            + qt_error_string(staging.error()));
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
        QList<QByteArray> staged; // in tree order
        for (int index = 0; index < items->count(); ++index) {
            ZipFolderItem* item = items->item(index);
            if (!item)
                continue;
            const QString name = item->name();
            const FileRef destination = staging.newItem(name);
            const FileRef inMods = mods.child(name);
            // A name that is no single path component has no destination: its extraction
            // fails and says why.
            if (present(destination) || (inMods.exists() && !going.contains(nativeName(inMods))))
                continue;
            if (!item->extract(destination)) {
                const QString reason = item->errorText();
                archive.close();
                failExtraction(name, reason);
                return;
            }
            staged.append(nativeName(destination));
        }
        archive.close();

        // The commit: the old items leave their names (an old item that a new one replaces is
        // exchanged with it), then the other new items take theirs. A failure puts everything back;
        // the log tells the steps only once they all stand.
        QStringList lines;
        const auto rollBack = [&](const QString& shown, const QString& result, int code) {
            staging.rollBack();
            fail(shown + QString::number(code), result, QString::number(code));
        };
        if (hearthvaleGoes) {
            if (const int code = staging.takeAway(nativeName(hearthvale)); code != 0)
                return rollBack(loc::errorhearthvaledelete(), QStringLiteral("errordelhearth"), code);
            lines << loc::hearthvaledeleted();
        }
        if (customGoes) {
            if (const int code = staging.takeAway(nativeName(custom)); code != 0)
                return rollBack(loc::errorhearthvalecustomdelete(), QStringLiteral("errordelhearthcust"), code);
            lines << loc::hearthvalecustomdeleted();
        }
        for (const FileRef& item : oldFiles) {
            // An old file that cannot go stays, and keeps its name from a new item.
            staging.takeAway(nativeName(item));
            lines << loc::hearthvalearchivedeleted() + item.name();
        }
        for (const QByteArray& name : staged) {
            const int code = staging.place(name);
            if (code == EEXIST)
                continue;
            const QString shownName = childNamed(mods, name).name();
            if (code != 0) {
                staging.rollBack();
                failExtraction(shownName, QStringLiteral("File ") + shownName + QStringLiteral(": ") + qt_error_string(code));
                return;
            }
            lines << loc::folderextractioncomplete().replace(QStringLiteral("<0>"), shownName);
        }
        for (const QString& line : lines)
            logaction(line);
    } // the staging folder goes, with the old installation in it

    // 7. The end.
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
