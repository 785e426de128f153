// The fallback-language popup and the two edits of config-custom.txt.
//
// Both edits write the whole new content into config-custom-new.txt beside the old file and
// rename it over config-custom.txt only once it is complete and flushed, so a failure at any
// step leaves the player's configuration as it was (and removes the work file). When the player
// made config-custom.txt a symbolic link, the file it leads to is replaced the same way, in its
// own folder, and the link stays.
#include "install/configedits.h"

#include "mainwindow/wmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "mainwindow/archivefiles.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "platform/zip/ziparchive.h"
#include "text/loc.h"

namespace {

using platform::FileRef;
using platform::TextInputFile;
using platform::TextOutputFile;

const QString kFallbackKey = QStringLiteral("fallback_language=");

// Added lines are UTF-8.
const QByteArray kFallbackCommentFr = QByteArrayLiteral("//Deuxi\xC3\xA8me langue mise par l'installateur");
const QByteArray kFallbackCommentEn = QByteArrayLiteral("//Fallback language line set by installer");

const char* const kIdLines[] = {
    "block_building_id=180", "block_panel_id=181",  "block_wood_id=182",  "block_earth_id=183",
    "block_stone_id=184",    "block_crops_id=185",  "block_panes_id=186", "item_range_start=1515",
};

// The key prefix of an identifier line: its text up to and including "=".
QString keyPrefix(const char* line)
{
    const QString text = QString::fromLatin1(line);
    return text.left(text.indexOf(QChar(u'=')) + 1);
}

// The file that an edit replaces: config-custom.txt itself, or, when the player made it a
// symbolic link, the ordinary file that the link leads to (the link stays as it is). Null when
// the link leads to no ordinary file: such a file is left alone.
FileRef fileBehind(const FileRef& config)
{
    if (!config.isLink())
        return config;
    char* resolved = ::realpath(config.nativePath().constData(), nullptr);
    if (!resolved)
        return FileRef();
    const FileRef target = FileRef::fromNativePath(QByteArray(resolved));
    ::free(resolved);
    struct stat st;
    if (::stat(target.nativePath().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return FileRef();
    return target;
}

// The digest of the whole content of the ordinary file at `path` (never through a link, never
// waiting on a named pipe); "-" when it cannot be read.
QByteArray digestOfFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "-";
    struct stat st;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        hash.addData(QByteArrayView(buffer, n));
    }
    ::close(fd);
    return ok ? hash.result().toHex() : QByteArray("-");
}

// mods/hearthvale-custom/config-custom.txt of the Minecraft folder.
FileRef configOf(const FileRef& minecraftFolder)
{
    return minecraftFolder.child(QStringLiteral("mods"))
        .child(QStringLiteral("hearthvale-custom"))
        .child(QStringLiteral("config-custom.txt"));
}

using LineWriter = std::function<bool(TextOutputFile& out, const QByteArray& line)>;
using Appender = std::function<bool(TextOutputFile& out)>;
using configedits::Rewrite;

// Rewrites config-custom.txt in mods/hearthvale-custom of the Minecraft folder: each line of
// the old file (none when there is none) goes through `copy`, then `append` adds its lines.
// Done when the new file has replaced the old one. When `mods` is missing nothing is done.
// A missing hearthvale-custom is not made: a folder holding only the installer's lines would
// keep a later installation, which leaves an existing hearthvale-custom in place, from
// extracting the archive's own. A missing config-custom.txt is no error. A config-custom.txt
// that exists but cannot be read is left alone, never replaced. The new file keeps the old
// one's permission bits; a link keeps leading where it led, to the new file.
Rewrite rewriteConfig(const FileRef& minecraftFolder, const LineWriter& copy, const Appender& append,
                      const configedits::BeforeReplace& beforeReplace)
{
    const FileRef mods = minecraftFolder.child(QStringLiteral("mods"));
    if (!mods || !mods.exists())
        return Rewrite::NotDone;
    const FileRef custom = mods.child(QStringLiteral("hearthvale-custom"));
    if (!custom.exists())
        return Rewrite::NoCustomFolder;
    const FileRef config = fileBehind(custom.child(QStringLiteral("config-custom.txt")));
    if (!config)
        return Rewrite::NotDone;
    // Beside a link's target, in a folder of the player's, the work file has a hidden name.
    const QByteArray targetName = config.nativeName();
    const FileRef work = config.parent() == custom
                             ? custom.child(QStringLiteral("config-custom-new.txt"))
                             : FileRef::fromNativePath(config.parent().nativePath() + "/." + targetName + ".hearthvale-new");

    std::unique_ptr<TextInputFile> in;
    if (config.exists()) {
        in = TextInputFile::open(config);
        if (!in)
            return Rewrite::NotDone;
    }
    std::unique_ptr<TextOutputFile> out = TextOutputFile::create(work);
    if (!out)
        return Rewrite::NotDone;
    if (in)
        out->takeModeOf(config);

    bool ok = true;
    if (in) {
        while (ok && !in->atEnd())
            ok = copy(*out, in->readLine());
        ok = ok && !in->failed();
        in->close();
    }
    ok = ok && append(*out);
    ok = out->close() && ok;
    if (ok && beforeReplace)
        beforeReplace(digestOfFile(work.nativePath()));
    if (ok && platform::replaceFile(work, config) == 0)
        return Rewrite::Done;
    work.deleteItem();
    return Rewrite::NotDone;
}

} // namespace

void WMain::loadlanguages()
{
    using platform::zip::ZipArchive;
    using platform::zip::ZipFolderItem;

    if (!hearthvalefile)
        return;
    QComboBox* popup = PMFallback();
    const QString selected = popup->currentText();

    if (!archivefiles::isRegularFile(hearthvalefile))
        return;
    ZipArchive archive;
    if (!archive.open(hearthvalefile)) {
        archive.close();
        return;
    }
    const auto step = [](ZipFolderItem* node, const QString& name) -> ZipFolderItem* {
        return node && node->hasChild(name) ? node->child(name) : nullptr;
    };
    ZipFolderItem* root = archive.root();
    ZipFolderItem* first = root ? root->item(0) : nullptr;
    ZipFolderItem* languages =
        step(step(step(first, QStringLiteral("Put in mods folder")), QStringLiteral("hearthvale")),
             QStringLiteral("languages"));
    if (languages) {
        const int count = languages->count();
        for (int i = 0; i < count; ++i) {
            const ZipFolderItem* language = languages->item(i);
            if (!language)
                continue;
            const QString name = language->name();
            popup->addItem(name);
            if (platform::text::equals(name, selected))
                popup->setCurrentIndex(popup->count() - 1);
        }
    }
    archive.close();
}

void WMain::Setlanguages()
{
    const QByteArray fallbackLine = configedits::fallbackLineOf(PMFallback());
    if (fallbackLine.isEmpty())
        return;  // "Don't change" (or nothing selected)
    for (const QString& line : configedits::apply(minecraftfolder, {fallbackLine, false}))
        logaction(line);
}

void WMain::SetOldBlockIds()
{
    if (!CBOldBlockIds()->isChecked())
        return;
    for (const QString& line : configedits::apply(minecraftfolder, {QByteArray(), true}))
        logaction(line);
}

namespace configedits {

QByteArray fallbackLineOf(const QComboBox* popup)
{
    const int row = popup->currentIndex();
    if (row <= 0)
        return QByteArray();
    if (row == 1)
        return QByteArrayLiteral("fallback_language=en");
    if (row == 2)
        return QByteArrayLiteral("fallback_language=fr");
    return kFallbackKey.toUtf8() + popup->currentText().toUtf8();
}

Rewrite setFallbackLanguage(const FileRef& minecraftFolder, const QByteArray& fallbackLine,
                            const BeforeReplace& beforeReplace)
{
    bool replaced = false;
    const LineWriter copy = [&](TextOutputFile& out, const QByteArray& line) {
        namespace text = platform::text;
        // The line as read: an indented key is no match.
        if (text::equals(text::left(QString::fromUtf8(line), 18), kFallbackKey)) {
            replaced = true;
            return out.writeLine(fallbackLine);
        }
        return out.writeLine(line);
    };
    const Appender append = [&](TextOutputFile& out) {
        if (replaced)
            return true;
        return out.writeLine(kFallbackCommentFr) && out.writeLine(kFallbackCommentEn)
               && out.writeLine(fallbackLine);
    };
    return rewriteConfig(minecraftFolder, copy, append, beforeReplace);
}

Rewrite setOldBlockIds(const FileRef& minecraftFolder, const BeforeReplace& beforeReplace)
{
    QStringList prefixes;
    for (const char* line : kIdLines)
        prefixes.append(keyPrefix(line));

    const LineWriter copy = [&](TextOutputFile& out, const QByteArray& line) {
        const QByteArray trimmed = line.trimmed();
        const QString text = QString::fromUtf8(trimmed);
        for (const QString& prefix : prefixes) {
            if (platform::text::beginsWith(text, prefix))
                return true;  // dropped: the block below sets it
        }
        return out.writeLine(trimmed);
    };
    const Appender append = [](TextOutputFile& out) {
        bool ok = out.writeLine(QByteArray())
                  && out.writeLine(QByteArrayLiteral("//Ids de blocs et d'objets Hearthvale 2.0 fix\xC3\xA9s par l'installateur"))
                  && out.writeLine(QByteArrayLiteral("//Hearthvale 2.0 block and items ids set by installer"));
        for (const char* line : kIdLines)
            ok = ok && out.writeLine(QByteArray(line));
        return ok;
    };
    return rewriteConfig(minecraftFolder, copy, append, beforeReplace);
}

QByteArray configDigest(const FileRef& minecraftFolder)
{
    const FileRef config = configOf(minecraftFolder);
    if (!config || !config.exists())
        return "-";
    const FileRef behind = fileBehind(config);
    return behind ? digestOfFile(behind.nativePath()) : QByteArray("-");
}

QString logLine(Rewrite rewrite)
{
    if (rewrite == Rewrite::Done)
        return loc::updatedlanguages();
    if (rewrite == Rewrite::NoCustomFolder)
        return loc::nohearthvalecustom();
    return QString();
}

QStringList apply(const FileRef& minecraftFolder, const Choices& choices, int firstEdit,
                  const std::function<void(int edit, const QByteArray& digest)>& noting)
{
    QStringList lines;
    const auto note = [&lines](Rewrite rewrite) {
        if (const QString line = logLine(rewrite); !line.isEmpty())
            lines << line;
    };
    const auto before = [&noting](int edit) -> BeforeReplace {
        if (!noting)
            return {};
        return [&noting, edit](const QByteArray& digest) { noting(edit, digest); };
    };
    if (!choices.fallbackLine.isEmpty() && firstEdit <= 1)
        note(setFallbackLanguage(minecraftFolder, choices.fallbackLine, before(1)));
    if (choices.oldBlockIds && firstEdit <= 2)
        note(setOldBlockIds(minecraftFolder, before(2)));
    return lines;
}

} // namespace configedits
