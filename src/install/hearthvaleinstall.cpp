// The Hearthvale installation, as one transaction: the items of the archive's "Put in mods
// folder" are first unpacked into a hidden staging folder inside `mods`; only once every one is
// there do the old items leave their names and the new ones take theirs, each by one rename.
// Then config-custom.txt is edited. One installation at a time per Minecraft folder.
#include "mainwindow/wmain.h"

#include <QCheckBox>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <memory>
#include <unistd.h>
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

// ---- The commit -------------------------------------------------------------------------------
//
// The new items are unpacked into a hidden staging folder of mods, "new". Once they are all
// there, the file system is flushed and a record of the commit is written into the staging
// folder: one step per name of mods that changes. Only then do the renames begin. Each step
// moves at most two items, known by their inodes, so that where they are tells whether
// the step was taken, and the same step can be taken again or undone after a kill:
// - an old item that only goes moves into "old";
// - a new item that only comes moves from "new" into mods, unless the name has been taken
//   meanwhile (then it stays behind);
// - an old item that a new one replaces is exchanged with it in one rename, so the name is
//   never missing (where the file system cannot exchange: the old one moves into "old", then
//   the new one follows).
// After the last rename mods is flushed, the record is removed, and the staging folder goes
// with the old items in it.
//
// A run killed before the record stood changed nothing in mods: the next run deletes its
// staging folder. A recorded commit is finished by the next start or installation, under the
// lock, before anything looks at mods; one that cannot be finished is undone. What cannot be
// put back stays where it is: its record is renamed "kept", and no run touches that folder.

const QByteArray kRecord = "commit";
const QByteArray kKept = "kept";

// An item's identity, never following a link: its inode (mods, "new" and "old" lie on one file
// system, and a device number need not survive a restart); empty when there is no item.
struct Identity {
    ino_t ino = 0;
    explicit operator bool() const { return ino != 0; }
    bool operator==(const Identity& other) const { return ino == other.ino; }
};

Identity identityOf(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return {};
    return {st.st_ino};
}

QByteArray identityText(const Identity& id)
{
    return id ? QByteArray::number(qulonglong(id.ino)) : "-";
}

bool parseIdentity(const QByteArray& text, Identity& id)
{
    id = {};
    if (text == "-")
        return true;
    bool ok = false;
    id.ino = ino_t(text.toULongLong(&ok));
    return ok && id;
}

// One name of mods that changes.
struct Step {
    enum class Role { Hearthvale, Custom, OldFile, NewItem };
    QByteArray name;
    Identity old;   // the item that leaves the name; empty when the name is new
    Identity fresh; // the item that takes it; empty when the name only goes
    Role role = Role::NewItem;
};

int openFolder(const QByteArray& path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Flushes the entries of the folder at `path` (mods may be a link to a folder elsewhere).
int syncFolderAt(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int code = platform::durable::syncFolder(fd, path);
    ::close(fd);
    return code;
}

// A staging folder in mods, with its record. It is deleted when the object goes, unless its
// record is kept.
class Staging {
public:
    // Makes a fresh staging folder in `mods`.
    static std::unique_ptr<Staging> make(const QByteArray& mods, int& error)
    {
        QByteArray path = mods + '/' + kStagingPrefix + "XXXXXX";
        if (!::mkdtemp(path.data())) {
            error = errno;
            return nullptr;
        }
        auto staging = std::unique_ptr<Staging>(new Staging(mods, path));
        if (::mkdir(staging->m_new.constData(), 0755) != 0 || ::mkdir(staging->m_old.constData(), 0755) != 0
            || staging->m_fd < 0) {
            error = errno;
            return nullptr;
        }
        error = 0;
        return staging;
    }

    // The staging folder `path` of an earlier run, as it was left.
    static std::unique_ptr<Staging> left(const QByteArray& mods, const QByteArray& path)
    {
        return std::unique_ptr<Staging>(new Staging(mods, path));
    }

    ~Staging()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_kept)
            Module1::DeleteFolder(FileRef::fromNativePath(m_folder), true);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    QByteArray folder() const { return m_folder; }
    QByteArray newPath(const QByteArray& name) const { return m_new + '/' + name; }
    std::vector<Step>& steps() { return m_steps; }

    // Flushes what was unpacked and then records the steps; from here on the commit is decided.
    // 0 or errno.
    int record()
    {
        namespace durable = platform::durable;
        QByteArray text;
        for (const Step& step : m_steps)
            text += QByteArray::number(step.role == Step::Role::OldFile ? 1 : 0) + ' ' + identityText(step.old) + ' '
                    + identityText(step.fresh) + ' ' + step.name.toHex() + '\n';
        const QByteArray partial = kRecord + ".new";
        const int fd = ::openat(m_fd, partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        int error = writeAll(fd, text);
        if (::close(fd) != 0 && error == 0)
            error = errno;
        // One flush of the file system: the unpacked items and the record.
        if (error == 0)
            error = durable::syncFileSystem(m_fd, m_folder);
        if (error == 0)
            error = durable::rename(m_fd, partial, kRecord);
        if (error == 0)
            error = durable::syncFolder(m_fd, m_folder);
        return error;
    }

    // Reads the record; false when there is none or it cannot be read. `kept` tells a record
    // that is kept.
    bool readRecord(bool& kept)
    {
        m_kept = kept = ::faccessat(m_fd, kKept.constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        if (kept)
            return false;
        const int fd = ::openat(m_fd, kRecord.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        QByteArray text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(fd);
        m_steps.clear();
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> fields = line.split(' ');
            Step step;
            if (fields.size() != 4 || !parseIdentity(fields[1], step.old) || !parseIdentity(fields[2], step.fresh)
                || !(step.old || step.fresh))
                return keepAsItIs();
            step.role = fields[0] == "1" ? Step::Role::OldFile : Step::Role::NewItem;
            step.name = QByteArray::fromHex(fields[3]);
            // Only single names of mods: a record cannot reach anything else.
            if (step.name.isEmpty() || step.name == "." || step.name == ".." || step.name.contains('/')
                || step.name.contains('\0'))
                return keepAsItIs();
            m_steps.push_back(step);
        }
        return true;
    }

    // Takes step `step`, or finds it taken. An old Hearthvale file that cannot go stays (and
    // keeps its name from a new item); a new item whose name has been taken stays behind.
    // 0 or errno.
    int take(const Step& step)
    {
        const int code = forward(step);
        if (code != 0 && (step.role == Step::Role::OldFile || (!step.old && code == EEXIST)))
            return 0;
        return code;
    }

    // After the last step: mods flushed, and the record removed. 0 or errno.
    int finish()
    {
        if (const int code = syncFolderAt(m_mods))
            return code;
        ::unlinkat(m_fd, kRecord.constData(), 0);
        return 0;
    }

    // Undoes every step, the last first. What cannot be put back stays, and so does this
    // folder: its record is kept. True when everything is back.
    bool rollBack()
    {
        bool whole = true;
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
            whole = backward(*it) == 0 && whole;
        if (whole && syncFolderAt(m_mods) == 0) {
            ::unlinkat(m_fd, kRecord.constData(), 0);
            return true;
        }
        keepAsItIs();
        return false;
    }

    // Whether the new item `name` took its place in mods.
    bool placed(const Step& step) const { return step.fresh && identityOf(inMods(step.name)) == step.fresh; }

private:
    Staging(const QByteArray& mods, const QByteArray& folder)
        : m_mods(mods)
        , m_folder(folder)
        , m_new(folder + "/new")
        , m_old(folder + "/old")
        , m_fd(openFolder(folder))
    {
    }

    static int writeAll(int fd, const QByteArray& data)
    {
        for (qsizetype done = 0; done < data.size();) {
            const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (n < 0 && errno != EINTR)
                return errno;
            done += n > 0 ? n : 0;
        }
        return 0;
    }

    bool keepAsItIs()
    {
        namespace durable = platform::durable;
        if (durable::rename(m_fd, kRecord, kKept) != 0) {
            // No record to rename: a mark of its own.
            const int fd = ::openat(m_fd, kKept.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        durable::syncFolder(m_fd, m_folder);
        m_kept = true;
        return false;
    }

    QByteArray inMods(const QByteArray& name) const { return m_mods + '/' + name; }
    QByteArray inNew(const QByteArray& name) const { return m_new + '/' + name; }
    QByteArray inOld(const QByteArray& name) const { return m_old + '/' + name; }

    static int move(const QByteArray& from, const QByteArray& to)
    {
        return platform::durable::rename(AT_FDCWD, from, to, true);
    }

    int forward(const Step& step) const
    {
        if (!step.fresh) {
            if (identityOf(inOld(step.name)) == step.old)
                return 0;
            if (!(identityOf(inMods(step.name)) == step.old))
                return ESTALE;
            return move(inMods(step.name), inOld(step.name));
        }
        if (placed(step))
            return 0;
        if (!(identityOf(inNew(step.name)) == step.fresh))
            return ESTALE;
        if (step.old && identityOf(inMods(step.name)) == step.old) {
            const int code = platform::durable::exchange(AT_FDCWD, inNew(step.name), inMods(step.name));
            if (code != EINVAL && code != ENOSYS)
                return code;
            // A file system that cannot exchange: the old item leaves, the new one follows.
            if (const int aside = move(inMods(step.name), inOld(step.name)))
                return aside;
        }
        return move(inNew(step.name), inMods(step.name));
    }

    int backward(const Step& step) const
    {
        const Identity now = identityOf(inMods(step.name));
        if (step.fresh && now == step.fresh) {
            if (step.old && identityOf(inNew(step.name)) == step.old)
                return platform::durable::exchange(AT_FDCWD, inNew(step.name), inMods(step.name));
            if (const int code = move(inMods(step.name), inNew(step.name)))
                return code;
        } else if (!step.old || now == step.old) {
            return 0;
        }
        if (!step.old)
            return 0;
        if (!(identityOf(inOld(step.name)) == step.old))
            return ESTALE;
        return move(inOld(step.name), inMods(step.name));
    }

    QByteArray m_mods, m_folder, m_new, m_old;
    int m_fd = -1;
    bool m_kept = false;
    std::vector<Step> m_steps;
};

// The staging folders that lie in mods, by path.
QList<QByteArray> stagingFolders(const FileRef& mods)
{
    QList<QByteArray> folders;
    const int count = mods.count();
    for (int place = 1; place <= count; ++place) {
        const FileRef item = mods.trueItem(place);
        if (item && nativeName(item).startsWith(kStagingPrefix))
            folders.append(item.nativePath());
    }
    return folders;
}

// Finishes or undoes what killed runs left in mods (see above): the staging folders `left`.
// The caller holds the locks of the Minecraft folder and of mods.
void completeLeftovers(const FileRef& mods, const QList<QByteArray>& left)
{
    for (const QByteArray& path : left) {
        const auto staging = Staging::left(mods.nativePath(), path);
        bool kept = false;
        if (!staging->readRecord(kept))
            continue; // not recorded: mods never changed, and the folder goes; kept: it stays
        bool done = true;
        for (const Step& step : staging->steps())
            done = done && staging->take(step) == 0;
        if (!done || staging->finish() != 0)
            staging->rollBack();
    }
}

} // namespace

void Module1::CompleteInterruptedInstallation(const FileRef& minecraftFolder)
{
    const FileRef mods = minecraftFolder.child(kMods);
    if (!mods || !mods.exists())
        return;
    if (stagingFolders(mods).isEmpty())
        return;
    // While an installation runs here, its staging folder is its own; once the locks are held,
    // the folders are listed again.
    Module1::InstallationLock lock(minecraftFolder);
    if (lock.held() && lock.alsoLock(mods) == 0)
        completeLeftovers(mods, stagingFolders(mods));
}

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
    // link. What killed runs left in it is finished or undone first.
    const FileRef mods = minecraftfolder.child(kMods);
    if (!mods.exists())
        mods.createAsFolder();
    if (lock.held()) {
        const int locked = lock.alsoLock(mods);
        if (locked == EWOULDBLOCK) {
            dialogs.messageBox(loc::installationrunning());
            return;
        }
        if (locked == 0)
            completeLeftovers(mods, stagingFolders(mods));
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
    const FileRef custom = mods.child(kHearthvaleCustom);
    const bool customGoes = !CBHearthvaleCustom()->isChecked() && custom.exists();
    std::vector<Step> going;
    const auto goes = [&](const FileRef& item, Step::Role role) {
        going.push_back({nativeName(item), identityOf(item.nativePath()), {}, role});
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
        if (item && !isGoing(nativeName(item)) && isOldHearthvaleFile(item))
            oldFiles.append(item);
    }
    for (const FileRef& item : oldFiles)
        goes(item, Step::Role::OldFile);

    {
        // 6. The items of "Put in mods folder" that mods will not hold once the old ones are gone,
        // unpacked into the staging folder. Until the commit below nothing in mods changes.
        int made = 0;
        const std::unique_ptr<Staging> staging = Staging::make(mods.nativePath(), made);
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
            // A name that is no single path component has no destination: its extraction
            // fails and says why.
            const FileRef destination =
                inMods ? FileRef::fromNativePath(staging->newPath(nativeName(inMods))) : FileRef();
            if (destination
                && (identityOf(destination.nativePath()) || (inMods.exists() && !isGoing(nativeName(inMods)))))
                continue;
            if (!item->extract(destination)) {
                const QString reason = item->errorText();
                archive.close();
                failExtraction(name, reason);
                return;
            }
            coming.push_back({nativeName(inMods), {}, identityOf(destination.nativePath()), Step::Role::NewItem});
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
        if (const int code = staging->record()) {
            failExtraction(kModsFolder, QStringLiteral("File ") + stagingPath + QStringLiteral(": ") + qt_error_string(code));
            return;
        }
        // A failure puts everything back; what cannot be put back stays in the staging folder,
        // which the message names.
        const auto rollBack = [&](const QString& shown, const QString& result, const QString& errormsg) {
            QString text = shown;
            if (!staging->rollBack())
                text += QStringLiteral("\n") + loc::rollbackincomplete().replace(QStringLiteral("<0>"), stagingPath);
            fail(text, result, errormsg);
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
            case Step::Role::OldFile: // never fails: an old file that cannot go stays
            case Step::Role::NewItem: {
                const QString name = shownName(step.name);
                const QString reason = QStringLiteral("File ") + name + QStringLiteral(": ") + qt_error_string(code);
                return rollBack(loc::errorfolderextraction().replace(QStringLiteral("<0>"), name) + reason,
                                QStringLiteral("errorextrhearthcust"), withZlib(reason));
            }
            }
        }
        if (const int code = staging->finish()) {
            const QString reason = QStringLiteral("File ") + mods.absolutePath() + QStringLiteral(": ") + qt_error_string(code);
            return rollBack(loc::errorfolderextraction().replace(QStringLiteral("<0>"), kModsFolder) + reason,
                            QStringLiteral("errorextrhearthcust"), withZlib(reason));
        }

        // The log tells the steps only once they all stand.
        if (hearthvaleGoes)
            logaction(loc::hearthvaledeleted());
        if (customGoes)
            logaction(loc::hearthvalecustomdeleted());
        for (const FileRef& item : oldFiles)
            logaction(loc::hearthvalearchivedeleted() + item.name());
        for (const Step& item : coming)
            if (staging->placed(item))
                logaction(loc::folderextractioncomplete().replace(QStringLiteral("<0>"), shownName(item.name)));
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
