// The Forge installation: the Forge archive is laid over the unpacked minecraft.jar and a new
// minecraft.jar is written from the result.
//
// Work folders: Hearthvale_Forge (the unpacked Forge archive) and Hearthvale_MN (the unpacked
// jar, then the merged tree) in the user's private temporary folder.
//
// The player's jar is never left missing or half written: the backup "minecraft-bck.jar" is
// made as a copy beside the jar, the new jar is written under a hidden name in `bin`, and only
// once it is complete does it take the name minecraft.jar, in one rename. An existing
// "minecraft-bck.jar" is never replaced, removed or written.
#include "mainwindow/wmain.h"

#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/module1.h"
#include "platform/dialogs.h"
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
// The new jar while it is being written; it becomes minecraft.jar once complete.
const QString kNewJar = QStringLiteral(".minecraft.jar.hearthvale-new");

QString withZlib(const QString& text)
{
    return text + QStringLiteral(";zlib:") + ZipArchive::zlibVersion();
}

QString systemError(int code)
{
    return qt_error_string(code);
}

// ---- The backup -------------------------------------------------------------------------------

// Gives `from` the name `to` unless `to` is taken; errno (EEXIST when taken) on failure.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link refuses a taken name.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor hard links: the last resort looks before it renames.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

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

// Makes `backup` hold what `jar` holds while `jar` stays in place: a file is copied (data,
// permissions, modification time) under a hidden name and then given the backup's name; a
// link is copied as a link. A backup that exists is never replaced (EEXIST). 0 or errno.
int copyAsBackup(const FileRef& jar, const FileRef& backup)
{
    const QByteArray from = jar.nativePath();
    const QByteArray to = backup.nativePath();
    if (from.isEmpty() || to.isEmpty())
        return EINVAL;
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(from.constData(), target.data(), target.size() - 1);
        if (n < 0)
            return errno;
        target[static_cast<size_t>(n)] = '\0';
        return ::symlink(target.data(), to.constData()) == 0 ? 0 : errno;
    }
    if (!S_ISREG(st.st_mode))
        return EINVAL;

    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    const QByteArray partial = backup.parent().nativePath() + "/." + backup.name().toUtf8()
                               + ".hearthvale-" + QByteArray::number(::getpid());
    ::unlink(partial.constData()); // a leftover of an interrupted run of ours
    const int out = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = renameNoReplace(partial, to);
    if (error != 0)
        ::unlink(partial.constData());
    return error;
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

    ZipExtractor extractor;
    const FileRef temporary = platform::folders::temporary();

    // The Forge archive, unpacked into a fresh Hearthvale_Forge.
    const FileRef forgeWork = temporary.child(kForgeWork);
    if (forgeWork.exists()) {
        const int code = Module1::DeleteFolder(forgeWork, false);
        if (code != 0) {
            fail(loc::errorforgedelete() + QString::number(code), QStringLiteral("errordeltemphv"),
                 QString::number(code));
            return;
        }
    }
    forgeWork.createAsFolder();
    if (!extractor.extract(forgefile, forgeWork)) {
        fail(loc::errorforgearchiveopen() + extractor.errorText(), QStringLiteral("errorextrhv"),
             withZlib(extractor.errorText()));
        return;
    }
    logaction(loc::forgeextracted() + QStringLiteral(" ") + forgeWork.absolutePath());

    // The jar, unpacked into a fresh Hearthvale_MN.
    const FileRef jarWork = temporary.child(kJarWork);
    if (jarWork.exists()) {
        const int code = Module1::DeleteFolder(jarWork, false);
        if (code != 0) {
            fail(loc::errorhvldelete() + QString::number(code), QStringLiteral("errordeltemphvl"),
                 QString::number(code));
            return;
        }
    }
    jarWork.createAsFolder();
    const FileRef bin = minecraftfolder.child(kBin);
    const FileRef jar = bin.child(kJar);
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
    // should the copy fail, the old jar is renamed to the backup's name just before the new
    // jar takes its place.
    const FileRef backup = bin.child(kBackup);
    bool backupPending = false;
    if (!backup.exists() && jar.exists())
        backupPending = copyAsBackup(jar, backup) != 0 && !backup.exists();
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
    const FileRef newJar = minecraftfolder.child(kBin).child(kNewJar);
    Module1::DeleteFolder(newJar, false); // a leftover of an interrupted run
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

    // The complete new jar takes the jar's place in one rename (the old jar, when its backup
    // could not be copied, first becomes the backup itself).
    int placed = 0;
    bool jarIsBackup = false;
    if (backupPending && jar.exists() && !backup.exists()) {
        placed = renameNoReplace(jar.nativePath(), backup.nativePath());
        jarIsBackup = placed == 0;
        if (placed == EEXIST)
            placed = 0;
    }
    if (placed == 0) {
        FileRef written = newJar;
        placed = written.rename(kJar);
        if (placed != 0 && jarIsBackup)
            renameNoReplace(backup.nativePath(), jar.nativePath());
    }
    if (placed != 0) {
        Module1::DeleteFolder(newJar, false);
        dialogs.messageBox(loc::errorminecraftclosure() + QStringLiteral("File ") + jar.absolutePath()
                           + QStringLiteral(": ") + systemError(placed));
        return;
    }

    // The work folders are done with: they go at once, and their files are deleted meanwhile.
    Module1::DiscardFolder(forgeWork);
    Module1::DiscardFolder(jarWork);
    logaction(loc::forgesuccess());
    Uploadactionresult(kAction, QStringLiteral("success"), QString());
    Checkstatus();
    DisplayStatus();
}

void WMain::PBForgeInstall_Action(QPushButton*)
{
    installforge();
}
