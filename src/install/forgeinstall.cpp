// The Forge installation: the Forge archive is laid over the unpacked minecraft.jar and a new
// minecraft.jar is written from the result.
//
// One installation at a time per Minecraft folder and per `bin` (Module1::InstallationLock). Work folders:
// Hearthvale_Forge (the unpacked Forge archive) and Hearthvale_MN (the unpacked jar, then the
// merged tree) in a folder private to the run (Module1::RunFolder) in the user's temporary
// folder.
//
// `bin` holds a whole minecraft.jar at every instant: the backup "minecraft-bck.jar" is made
// as a copy beside the jar (or, when it cannot be copied, as a second name of the old jar at
// the moment the new one takes its place), the new jar is written under a hidden name in `bin`,
// flushed, and only once it is complete does it take the name minecraft.jar, in one rename;
// `bin` is flushed after each rename. An existing "minecraft-bck.jar" is never replaced,
// removed or written. Each run first removes the hidden names that killed runs left, except
// the old jar that an exchange of names left behind: that one becomes the backup.
#include "mainwindow/wmain.h"

#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/installationlock.h"
#include "install/module1.h"
#include "install/runfolder.h"
#include "platform/dialogs.h"
#include "platform/durable.h"
#include "platform/folders.h"
#include "platform/zip/extractedfiles.h"
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipextractor.h"
#include "text/loc.h"

namespace {

using platform::FileRef;
using platform::zip::ExtractedFiles;
using platform::zip::ZipArchive;
using platform::zip::ZipExtractor;
using platform::zip::ZipFolderItem;

const QString kAction = QStringLiteral("forgeinstall");
const QString kForgeWork = QStringLiteral("Hearthvale_Forge");
const QString kJarWork = QStringLiteral("Hearthvale_MN");
const QString kBin = QStringLiteral("bin");
const QString kJar = QStringLiteral("minecraft.jar");
const QString kBackup = QStringLiteral("minecraft-bck.jar");
const QString kMetaInf = QStringLiteral("META-INF");
// The hidden names of this installation in `bin`, each followed by the process id: the new
// jar while it is written (the zip component writes it under this name and a suffix of its
// own first), and the backup's copy while it is made.
const QByteArray kNewJarPrefix = ".minecraft.jar.hearthvale-new";
const QByteArray kPartialBackupPrefix = ".minecraft-bck.jar.hearthvale-";
// The name that the exchange of names passes through, followed by "<inode>-<size>" of the new
// jar: it holds the new jar until the exchange and the old jar after it (placeByExchange).
const QByteArray kExchangePrefix = ".minecraft.jar.hearthvale-exchange-";

QString withZlib(const QString& text)
{
    return text + QStringLiteral(";zlib:") + ZipArchive::zlibVersion();
}

QString systemError(int code)
{
    return qt_error_string(code);
}

// ---- The backup -------------------------------------------------------------------------------

int copyData(int in, int out)
{
    bool plainCopy = false;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n;
        if (!plainCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                plainCopy = true;
                buffer.resize(1 << 20);
                continue;
            }
        } else {
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        return errno;
                    }
                    done += w;
                }
            }
        }
        if (n == 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno;
    }
}

// Makes "minecraft-bck.jar" hold what minecraft.jar holds while the jar stays in place, in the
// folder open as `bin`: a file is copied (data, permissions, modification time) under a hidden
// name, flushed and then given the backup's name; a link is copied as a link. A backup that
// exists is never replaced (EEXIST). 0 or errno.
int copyAsBackup(int bin)
{
    const QByteArray from = kJar.toUtf8();
    const QByteArray to = kBackup.toUtf8();
    struct stat st;
    if (::fstatat(bin, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlinkat(bin, from.constData(), target.data(), target.size() - 1);
        if (n < 0)
            return errno;
        target[static_cast<size_t>(n)] = '\0';
        return ::symlinkat(target.data(), bin, to.constData()) == 0 ? 0 : errno;
    }
    if (!S_ISREG(st.st_mode))
        return EINVAL;

    const int in = ::openat(bin, from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    const QByteArray partial = kPartialBackupPrefix + QByteArray::number(::getpid());
    ::unlinkat(bin, partial.constData(), 0); // a leftover of an interrupted run of ours
    const int out = ::openat(bin, partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = copyData(in, out);
    ::close(in);
    if (error == 0 && ::fchmod(out, st.st_mode & 07777) != 0)
        error = errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0 && ::futimens(out, times) != 0)
        error = errno;
    if (error == 0)
        error = platform::durable::syncOpenFile(out, partial);
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = platform::durable::rename(bin, partial, to, true);
    if (error == 0)
        platform::durable::syncFolder(bin, kBin.toUtf8());
    else
        ::unlinkat(bin, partial.constData(), 0);
    return error;
}

// Undoes a placement by exchange that failed after the exchange: the old jar becomes
// minecraft.jar again (from the backup's name when it already had it) and the new jar goes.
// Should a step of this fail, the names stay as they are: minecraft.jar is the whole new jar,
// and the old jar has the backup's name or waits under the exchange name for the next run.
void putNamesBack(int bin, const QByteArray& exchangeName, bool fromBackup)
{
    namespace durable = platform::durable;
    if (fromBackup && durable::rename(bin, kBackup.toUtf8(), exchangeName, true) != 0)
        return;
    if (durable::exchange(bin, exchangeName, kJar.toUtf8()) != 0)
        return;
    ::unlinkat(bin, exchangeName.constData(), 0);
    durable::syncFolder(bin, kBin.toUtf8());
}

// Places the new jar where the file system has no hard links. The new jar first takes the
// exchange name, which tells it from the old jar by its inode number and size; the exchange
// of that name and minecraft.jar puts the new jar in place and the old jar under the exchange
// name, from where it gets the backup's name. A failure after the exchange puts the names
// back; a run killed meanwhile leaves the exchange name to the next (settleExchangeLeftover).
// 0 or errno.
int placeByExchange(int bin, const QByteArray& newJar)
{
    namespace durable = platform::durable;
    struct stat st;
    if (::fstatat(bin, newJar.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const QByteArray exchangeName = kExchangePrefix + QByteArray::number(qulonglong(st.st_ino)) + '-'
                                    + QByteArray::number(qlonglong(st.st_size));
    int error = durable::rename(bin, newJar, exchangeName, true);
    if (error != 0)
        return error;
    error = durable::exchange(bin, exchangeName, kJar.toUtf8());
    if (error != 0) {
        ::unlinkat(bin, exchangeName.constData(), 0); // still the new jar
        return error;
    }
    error = durable::rename(bin, exchangeName, kBackup.toUtf8(), true);
    const bool backupNamed = error == 0;
    if (backupNamed)
        error = durable::syncFolder(bin, kBin.toUtf8());
    if (error != 0)
        putNamesBack(bin, exchangeName, backupNamed);
    return error;
}

// Gives the flushed new jar the name minecraft.jar in one step. With `makeBackup`, the old
// jar keeps its content under the backup's name, and minecraft.jar is never missing
// meanwhile: a second name (hard link) before the rename, or, where the file system has no
// hard links, an exchange of names (placeByExchange). 0 or errno.
int placeNewJar(int bin, const QByteArray& newJar, bool makeBackup)
{
    namespace durable = platform::durable;
    const QByteArray jar = kJar.toUtf8();
    int error = durable::syncFile(bin, newJar);
    if (error != 0)
        return error;
    if (makeBackup) {
        error = durable::link(bin, jar, kBackup.toUtf8());
        if (error != 0 && error != EEXIST)
            return placeByExchange(bin, newJar);
    }
    error = durable::rename(bin, newJar, jar);
    if (error != 0)
        return error;
    return durable::syncFolder(bin, kBin.toUtf8());
}

// What a killed run left under the exchange name `name` in the folder open as `bin`. Its new
// jar, while the file has the inode and size that the name gives, never took its place: it
// goes. A file of another size is the old jar that the exchange put there: it gets the
// backup's name when that is free, and otherwise stays. A file of the named size under
// another inode (file systems whose inode numbers change when they are mounted again) could
// be either, and stays too.
void settleExchangeLeftover(int bin, const QByteArray& name)
{
    const QList<QByteArray> parts = name.mid(kExchangePrefix.size()).split('-');
    bool inodeRead = false;
    bool sizeRead = false;
    const qulonglong inode = parts.size() == 2 ? parts[0].toULongLong(&inodeRead) : 0;
    const qlonglong size = parts.size() == 2 ? parts[1].toLongLong(&sizeRead) : 0;
    struct stat st;
    if (!inodeRead || !sizeRead || ::fstatat(bin, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (qlonglong(st.st_size) != size) {
        if (platform::durable::rename(bin, name, kBackup.toUtf8(), true) == 0)
            platform::durable::syncFolder(bin, kBin.toUtf8());
    } else if (qulonglong(st.st_ino) == inode) {
        ::unlinkat(bin, name.constData(), 0);
    }
}

// Removes what killed runs left in the folder open as `bin`: hidden new jars and hidden
// backup copies, nothing else; settles what they left under an exchange name.
void removeLeftovers(int bin)
{
    const int copy = ::fcntl(bin, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    std::vector<QByteArray> names;
    std::vector<QByteArray> exchangeNames;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(kNewJarPrefix) || name.startsWith(kPartialBackupPrefix))
            names.push_back(name);
        else if (name.startsWith(kExchangePrefix))
            exchangeNames.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names)
        ::unlinkat(bin, name.constData(), 0);
    for (const QByteArray& name : exchangeNames)
        settleExchangeLeftover(bin, name);
}

// ---- The new jar ------------------------------------------------------------------------------

// Stores every item of `work` at the top level of `archive`, in the work folder's listing order
// (the count read afresh before each place). An item is taken as itself (a link as the link).
// On failure `failedName` is the item's name and the reason is the root's error text.
bool storeWorkFolder(ZipArchive& archive, const FileRef& work, QString& failedName)
{
    ZipFolderItem* root = archive.root();
    for (int place = 1; place <= work.count(); ++place) {
        const FileRef item = work.trueItem(place);
        if (!item.exists())
            continue;
        if (!root || !root->store(item)) {
            failedName = item.name();
            return false;
        }
    }
    return true;
}

} // namespace

void WMain::installforge()
{
    platform::Dialogs& dialogs = platform::Dialogs::current();
    const auto fail = [&](const QString& shown, const QString& result, const QString& errormsg) {
        dialogs.messageBox(shown);
        Uploadactionresult(kAction, result, errormsg);
    };

    // Another installation in this Minecraft folder: nothing is touched and nothing reported.
    // (A folder that cannot be opened fails below, where the jar is read.)
    // `bin` is locked too, as it resolves: another Minecraft folder may share it through a link.
    Module1::InstallationLock lock(minecraftfolder);
    const FileRef bin = minecraftfolder.child(kBin);
    const int binLocked = lock.held() ? lock.alsoLock(bin) : lock.error();
    if (binLocked == EWOULDBLOCK) {
        dialogs.messageBox(loc::installationrunning());
        return;
    }
    const FileRef jar = bin.child(kJar);
    const platform::durable::OpenFolder binFolder(bin.nativePath());
    if (binLocked == 0 && binFolder.fd >= 0)
        removeLeftovers(binFolder.fd);

    // The work folders, in a folder of this run's own.
    const FileRef temporary = platform::folders::temporary();
    Module1::RunFolder::removeLeftovers(temporary);
    Module1::RunFolder run(temporary);
    const FileRef forgeWork = run.folder().child(kForgeWork);
    // Without a work folder the Forge archive cannot be unpacked: the run ends as that failure.
    if (!run.made()) {
        const QString place = temporary ? temporary.absolutePath() : QStringLiteral("the temporary folder");
        const QString reason = QStringLiteral("File ") + place + QStringLiteral(": cannot make a work folder: ")
                               + systemError(run.error());
        fail(loc::errorforgearchiveopen() + reason, QStringLiteral("errorextrhv"), withZlib(reason));
        return;
    }

    // The Forge archive, unpacked into Hearthvale_Forge.
    ZipExtractor extractor;
    forgeWork.createAsFolder();
    if (!extractor.extract(forgefile, forgeWork)) {
        fail(loc::errorforgearchiveopen() + extractor.errorText(), QStringLiteral("errorextrhv"),
             withZlib(extractor.errorText()));
        return;
    }
    logaction(loc::forgeextracted() + QStringLiteral(" ") + forgeWork.absolutePath());

    // The jar, unpacked into Hearthvale_MN.
    const FileRef jarWork = run.folder().child(kJarWork);
    jarWork.createAsFolder();
    // The jar's files that reach the new jar unchanged take their members from it as they are.
    ExtractedFiles jarFiles;
    if (!extractor.extract(jar, jarWork, &jarFiles)) {
        fail(loc::errorminecraftopening() + extractor.errorText(), QStringLiteral("errorextrmnjar"),
             withZlib(extractor.errorText()));
        return;
    }
    logaction(loc::minecraftextracted());

    mergefolders(jarWork, forgeWork);

    // The backup. It is made now as a copy, so the jar stays usable whatever happens later;
    // should the copy fail, the old jar gets the backup's name when the new jar takes its
    // place. The log tells of it once it stands.
    const FileRef backup = bin.child(kBackup);
    bool backupPending = false;
    if (!backup.exists() && jar.exists())
        backupPending = (binFolder.fd < 0 || copyAsBackup(binFolder.fd) != 0) && !backup.exists();
    if (!backupPending)
        logaction(loc::minecraftbackup());

    const FileRef metaInf = jarWork.child(kMetaInf);
    if (metaInf.exists()) {
        const int code = Module1::DeleteFolder(metaInf, false);
        if (code != 0) {
            fail(loc::errormetainfdelete() + QString::number(code), QStringLiteral("errordelmetainf"),
                 QString::number(code));
            return;
        }
        logaction(loc::metainfdeleted());
    }

    // The new jar, written under a hidden name beside the old one.
    const QByteArray newJarName = kNewJarPrefix + '-' + QByteArray::number(::getpid());
    const FileRef newJar = FileRef::fromNativePath(bin.nativePath() + '/' + newJarName);
    // Lets the partial new jar go, so that `bin` keeps only the player's files.
    const auto dropNewJar = [&newJar](ZipArchive& archive) {
        archive.close();
        Module1::DeleteFolder(newJar, false);
    };
    // The component's texts name the file it writes; the player knows it as minecraft.jar.
    const auto jarText = [&](const QString& text) {
        QString shown = text;
        return shown.replace(newJar.absolutePath(), jar.absolutePath());
    };
    ZipArchive archive;
    if (!archive.open(newJar, true)) {
        const QString reason = jarText(archive.errorText());
        dropNewJar(archive);
        fail(loc::errornewminecraftjar() + reason, QStringLiteral("errorcreatemnjar"), withZlib(reason));
        return;
    }

    archive.takeMembersFrom(&jarFiles);
    QString failedName;
    if (!storeWorkFolder(archive, jarWork, failedName)) {
        const QString reason = archive.root() ? archive.root()->errorText() : archive.errorText();
        dropNewJar(archive);
        fail(loc::erroraddingfile().replace(QStringLiteral("<0>"), failedName) + reason,
             QStringLiteral("erroraddfile"), withZlib(reason));
        return;
    }

    if (!archive.compact()) {
        const QString reason = jarText(archive.errorText());
        dropNewJar(archive);
        dialogs.messageBox(loc::errorcompressingminecraft() + reason);
        return;
    }
    if (!archive.close()) {
        const QString reason = jarText(archive.errorText());
        dropNewJar(archive);
        dialogs.messageBox(loc::errorminecraftclosure() + reason);
        return;
    }

    // The complete new jar, flushed, takes the jar's place in one rename.
    const int placed = binFolder.fd < 0 ? EBADF
                                        : placeNewJar(binFolder.fd, newJarName, backupPending && !backup.exists());
    if (placed != 0) {
        Module1::DeleteFolder(newJar, false);
        dialogs.messageBox(loc::errorminecraftclosure() + QStringLiteral("File ") + jar.absolutePath()
                           + QStringLiteral(": ") + systemError(placed));
        return;
    }
    if (backupPending)
        logaction(loc::minecraftbackup());

    // The work folders are done with: they go at once, and their files are deleted meanwhile.
    run.discard();
    logaction(loc::forgesuccess());
    Uploadactionresult(kAction, QStringLiteral("success"), QString());
    checkstatusUnder(lock);
    DisplayStatus();
}

void WMain::PBForgeInstall_Action(QPushButton*)
{
    installforge();
}
