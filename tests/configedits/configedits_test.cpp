// The fallback-language popup and the two edits of config-custom.txt: bytes in, bytes out.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mainwindow/wmain.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/textfile.h"
#include "support/wmainfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"

using platform::FileRef;
using testsupport::ZipFixture;

namespace {

const QByteArray kFr = "//Deuxi\xC3\xA8me langue mise par l'installateur\n";
const QByteArray kEn = "//Fallback language line set by installer\n";
const QByteArray kIdComments = "\n//Ids de blocs et d'objets Hearthvale 2.0 fix\xC3\xA9s par l'installateur\n"
                               "//Hearthvale 2.0 block and items ids set by installer\n";
const QByteArray kIds = "block_building_id=180\nblock_panel_id=181\nblock_wood_id=182\nblock_earth_id=183\n"
                        "block_stone_id=184\nblock_crops_id=185\nblock_panes_id=186\nitem_range_start=1515\n";
const QByteArray kIdBlock = kIdComments + kIds;

// Sets or clears the immutable attribute (chattr +i); false when the file system or the
// process cannot.
bool setImmutable(const FileRef& item, bool on)
{
    // The flag ioctls need only a read-only descriptor, which also opens a folder (the failure
    // cases lock the custom folder this way); O_NONBLOCK keeps the open from waiting on a special
    // file.
    const int fd = ::open(item.nativePath().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first and only FS_IMMUTABLE_FL is changed, so the file's other
    // attribute bits are written back as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False when either ioctl fails, for example without the right to change the immutable flag or
    // on a file system without it; callers skip the test on false.
    return ok;
}

// Marks a file or folder immutable for one scope; the destructor clears the flag only when the
// constructor managed to set it, so later steps of the test can write or remove the item again.
class Immutable {
public:
    explicit Immutable(FileRef item) : m_item(std::move(item)), m_set(setImmutable(m_item, true)) {}
    ~Immutable()
    {
        if (m_set)
            setImmutable(m_item, false);
    }
    bool set() const { return m_set; }

private:
    FileRef m_item;
    bool m_set;
};

// Lowers the largest file size this process may write (RLIMIT_FSIZE), so that writing past it
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Saves the current limit and the old SIGXFSZ disposition before lowering only the soft limit;
    // ignoring SIGXFSZ turns a write past the limit into a failing write instead of a killed
    // process. m_ok is false when either the get or the set fails.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Restores the saved limit and the old handler in the destructor, whether or not the lowering
    // succeeded.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool set() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

// The base SetUp runs first, then the window is opened and the folders are made under home().
// minecraftfolder and minecraftok point the window's edits at this folder. Neither
// config-custom.txt nor the work file is created here; each test writes what it needs.
class ConfigEditsTest : public testsupport::WMainFixture {
protected:
    void SetUp() override
    {
        WMainFixture::SetUp();
        w = openWindow();
        minecraft = home().makeFolder("Games/minecraft");
        custom = home().makeFolder("Games/minecraft/mods/hearthvale-custom");
        config = custom.child("config-custom.txt");
        work = custom.child("config-custom-new.txt");
        w->minecraftfolder = minecraft;
        w->minecraftok = true;
    }
    // Selects a row of the fallback popup; 3 and beyond are appended language names.
    void selectRow(int row, const QString& name = QStringLiteral("de"))
    {
        QComboBox* popup = w->PMFallback();
        // Appends rows until the requested index exists. With the three fixed rows, row 3 adds one
        // "de" and selects it; rows that already exist are reused as they are.
        while (popup->count() <= row)
            popup->addItem(name);
        popup->setCurrentIndex(row);
    }
    QStringList rows() const
    {
        QStringList result;
        for (int i = 0; i < w->PMFallback()->count(); ++i)
            result << w->PMFallback()->itemText(i);
        return result;
    }
    // Compared with EditCase::after, where nullopt means that no config-custom.txt exists.
    std::optional<QByteArray> configBytes() const { return testsupport::readBytes(config); }

    WMain* w = nullptr;
    FileRef minecraft, custom, config, work;
};

// ---- The edits as a table: the file before, the file after ---------------------------------

struct EditCase {
    const char* what;
    int row;                           // selected row of the fallback popup (3: "de")
    bool ids;                          // the old-ids check box
    // Any character other than 'L' runs SetOldBlockIds.
    const char* edits;                 // run in order: L = Setlanguages, B = SetOldBlockIds
    std::optional<QByteArray> before;  // nullopt: no config-custom.txt
    std::optional<QByteArray> after;
    // How many loc::updatedlanguages() lines the log must hold afterwards; the ids edit logs the
    // same text as the languages edit, one line per run that changes the file.
    int logLines;
};

// Lets gtest name a failing parameter by its description rather than dumping the struct's bytes.
void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.what;
}

class ConfigEditTable : public ConfigEditsTest, public ::testing::WithParamInterface<EditCase> {};

// Each case writes the old file if there is one, sets the popup row and the check box, runs the
// edits in the order given, then checks the exact bytes, that no work file is left, and the exact
// log.
TEST_P(ConfigEditTable, RewritesTheFile)
{
    const EditCase& c = GetParam();
    if (c.before) {
        ASSERT_TRUE(testsupport::writeBytes(config, *c.before));
    }
    selectRow(c.row);
    w->CBOldBlockIds()->setChecked(c.ids);

    for (const char* e = c.edits; *e; ++e) {
        if (*e == 'L')
            w->Setlanguages();
        else
            w->SetOldBlockIds();
    }

    EXPECT_EQ(configBytes(), c.after);
    EXPECT_FALSE(work.exists()) << "the work file does not remain";
    // QStringList(n, s) builds n copies of s, so zero expects an empty log.
    EXPECT_EQ(logLines(), QStringList(c.logLines, loc::updatedlanguages()));
}

// The cases show the rules of Setlanguages. Row 0 leaves the file alone, and makes no file if none
// exists. Every line whose key matches "fallback_language", ignoring case, is replaced in place.
// Otherwise the two comment lines and a new line are appended. Kept lines are copied byte for
// byte, but every line ends with a single \n afterwards. For example, "//
// settings\r\nfallback_language=de\r\nkey=v" becomes "// settings\nfallback_language=en\nkey=v\n".
INSTANTIATE_TEST_SUITE_P(
    Languages, ConfigEditTable,
    ::testing::Values(
        EditCase{"don't change touches nothing", 0, false, "L", "a=1\r\nfallback_language=de", "a=1\r\nfallback_language=de", 0},
        EditCase{"don't change makes no file", 0, false, "L", std::nullopt, std::nullopt, 0},
        EditCase{"English replaces the line in place", 1, false, "L",
                 "// settings\r\nfallback_language=de\r\nkey=v", "// settings\nfallback_language=en\nkey=v\n", 1},
        EditCase{"French on a missing file", 2, false, "L", std::nullopt, kFr + kEn + "fallback_language=fr\n", 1},
        EditCase{"an appended language", 3, false, "L", "a=1\n", "a=1\n" + kFr + kEn + "fallback_language=de\n", 1},
        EditCase{"an indented line is no match", 1, false, "L", "  fallback_language=de\n",
                 "  fallback_language=de\n" + kFr + kEn + "fallback_language=en\n", 1},
        EditCase{"every fallback line is replaced", 2, false, "L",
                 "fallback_language=de\nx=1\nfallback_language=es\n", "fallback_language=fr\nx=1\nfallback_language=fr\n", 1},
        EditCase{"the key compares without case", 1, false, "L", "FALLBACK_LANGUAGE=de\n", "fallback_language=en\n", 1},
        EditCase{"kept lines are copied byte for byte", 1, false, "L",
                 QByteArrayLiteral("caf\xE9=\xFF\xFE\n\tkey = 1 \r\n\x00z=\xC3\xA8\r"),
                 QByteArrayLiteral("caf\xE9=\xFF\xFE\n\tkey = 1 \n\x00z=\xC3\xA8\n") + kFr + kEn + "fallback_language=en\n", 1},
        EditCase{"an empty file", 1, false, "L", "", kFr + kEn + "fallback_language=en\n", 1},
        EditCase{"empty lines are kept", 1, false, "L", "\n\nx=1\n\n", "\n\nx=1\n\n" + kFr + kEn + "fallback_language=en\n", 1}));

// The cases show the rules of SetOldBlockIds. Unchecked, the file is untouched, whitespace
// included. Checked, a line goes when its trimmed text starts with one of the keys of kIds and its
// '=', ignoring case: block_wood_id_extra=5 stays. The other lines are kept trimmed, and kIdBlock
// is appended. A second run drops the first run's ids but keeps its comments, which no key
// matches.
INSTANTIATE_TEST_SUITE_P(
    Ids, ConfigEditTable,
    ::testing::Values(
        EditCase{"unchecked touches nothing", 1, false, "B", " a=1 \r\n", " a=1 \r\n", 0},
        EditCase{"a missing file", 0, true, "B", std::nullopt, kIdBlock, 1},
        EditCase{"identifier lines are dropped, the rest trimmed", 0, true, "B",
                 "x=1\nblock_wood_id=300\n  item_range_start=2000\n\t other = 2 \t\r\nblock_wood_id_extra=5\n",
                 "x=1\nother = 2\nblock_wood_id_extra=5\n" + kIdBlock, 1},
        EditCase{"prefixes compare without case", 0, true, "B", "BLOCK_PANES_ID=9\nkeep=1\n", "keep=1\n" + kIdBlock, 1},
        EditCase{"run twice: the identifiers once, the comments twice", 0, true, "BB", "x=1\n",
                 "x=1\n" + kIdComments + kIdComments + kIds, 2},
        EditCase{"both edits: the fallback block comes out trimmed, before the ids", 2, true, "LB",
                 "  a=1  \n", "a=1\n" + kFr + kEn + "fallback_language=fr\n" + kIdBlock, 2}));

TEST_F(ConfigEditsTest, AddedTextsAreUtf8)
{
    selectRow(2);
    w->Setlanguages();
    const QByteArray bytes = configBytes().value_or(QByteArray());
    // The first line has 41 characters, but è takes two bytes in UTF-8, so the line is 42 bytes
    // long.
    EXPECT_EQ(bytes.left(bytes.indexOf('\n')).size(), 42);
    EXPECT_EQ(QString::fromUtf8(bytes.left(bytes.indexOf('\n'))),
              QString::fromUtf8("//Deuxième langue mise par l'installateur"));
}

// A stale work file from an earlier run is overwritten, not read or appended to, so none of its
// lines reach config-custom.txt.
TEST_F(ConfigEditsTest, LeftoverWorkFileIsReplaced)
{
    ASSERT_TRUE(testsupport::writeBytes(work, "stale\nfallback_language=xx\n"));
    ASSERT_TRUE(testsupport::writeBytes(config, "a=1\n"));
    selectRow(1);
    w->Setlanguages();
    EXPECT_EQ(configBytes(), "a=1\n" + kFr + kEn + "fallback_language=en\n");
    EXPECT_FALSE(work.exists());
}

// ---- When the edit cannot be made ----------------------------------------------------------

// No folder is made for the edit: a hearthvale-custom holding only the installer's lines would
// keep the next installation (which leaves an existing one in place) from extracting the
// archive's own. Each edit says in the log that it could not be made.
TEST_F(ConfigEditsTest, MissingCustomFolderIsNotMade)
{
    testsupport::removeTree(custom);
    selectRow(1);
    w->CBOldBlockIds()->setChecked(true);
    w->Setlanguages();
    w->SetOldBlockIds();
    EXPECT_FALSE(custom.exists());
    // One line from each of the two edits.
    EXPECT_EQ(logLines(), QStringList(2, loc::nohearthvalecustom()));
}

// Unlike a missing hearthvale-custom, a missing mods folder is passed over without a log line.
TEST_F(ConfigEditsTest, MissingModsFolderMakesNothing)
{
    testsupport::removeTree(minecraft.child("mods"));
    selectRow(1);
    w->CBOldBlockIds()->setChecked(true);
    w->Setlanguages();
    w->SetOldBlockIds();
    EXPECT_FALSE(minecraft.child("mods").exists());
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(ConfigEditsTest, UnreadableFileIsLeftAlone)
{
    enum class Make { Folder, Fifo };
    for (Make make : {Make::Folder, Make::Fifo}) {
        SCOPED_TRACE(make == Make::Folder ? "a folder" : "a named pipe");
        // Clears what the previous pass left at the file's name.
        testsupport::removeTree(config);
        if (make == Make::Folder)
            home().writeFile(config.child("inside.txt").absolutePath(), "keep");
        else
            home().makeFifo(config.absolutePath());
        selectRow(1);
        w->CBOldBlockIds()->setChecked(true);
        w->Setlanguages();
        w->SetOldBlockIds();
        EXPECT_EQ(config.isFolder(), make == Make::Folder);
        EXPECT_TRUE(config.exists());
        EXPECT_FALSE(work.exists());
        EXPECT_TRUE(logLines().isEmpty());
    }
}

// ---- The player's file: links, permissions, hard links ---------------------------------------

// The edit replaces the file's content as one step and keeps what the player made of it: a
// symbolic link stays a link (its target, a regular file, is replaced in its own folder), the
// permission bits stay. A link that leads to no regular file is left alone.
TEST_F(ConfigEditsTest, ThePlayersLinkAndModeAreKept)
{
    enum class Shape { File, Link, LinkToLink, RelativeLink, DanglingLink, LinkToFolder, HardLink };
    struct Case {
        const char* what;
        Shape shape;
        mode_t mode;
        bool edited;
    };
    // The mode is 0 only where the edit is not made, because no file is chmod-ed in those shapes.
    const Case cases[] = {
        {"a plain file of mode 0640", Shape::File, 0640, true},
        {"a plain file of mode 0600", Shape::File, 0600, true},
        {"a link to a file elsewhere", Shape::Link, 0604, true},
        {"a link to a link to a file", Shape::LinkToLink, 0640, true},
        {"a relative link", Shape::RelativeLink, 0644, true},
        {"a dangling link", Shape::DanglingLink, 0, false},
        {"a link to a folder", Shape::LinkToFolder, 0, false},
        {"a hard-linked file", Shape::HardLink, 0640, true},
    };
    const QByteArray before = "a=1\nfallback_language=de\n";
    const QByteArray after = "a=1\nfallback_language=en\n";
    // A folder outside hearthvale-custom that holds the link targets, so a work file made beside a
    // target would show up here.
    const FileRef shared = home().makeFolder("Shared");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::removeTree(config);
        testsupport::removeTree(shared);
        ASSERT_EQ(shared.createAsFolder(), 0);
        const FileRef real = shared.child("real.txt");
        const FileRef middle = shared.child("middle.txt");
        QByteArray linkText;
        switch (c.shape) {
        case Shape::File:
        case Shape::HardLink:
            ASSERT_TRUE(testsupport::writeBytes(config, before));
            // Set after writing, so the mode is exactly c.mode whatever the umask was.
            ASSERT_EQ(::chmod(config.nativePath().constData(), c.mode), 0);
            if (c.shape == Shape::HardLink) {
                // real becomes a second name of the same inode as config-custom.txt.
                ASSERT_EQ(::link(config.nativePath().constData(), real.nativePath().constData()), 0);
            }
            break;
        case Shape::Link:
        case Shape::LinkToLink:
        case Shape::RelativeLink:
        case Shape::DanglingLink:
            if (c.shape != Shape::DanglingLink) {
                ASSERT_TRUE(testsupport::writeBytes(real, before));
                ASSERT_EQ(::chmod(real.nativePath().constData(), c.mode), 0);
            }
            if (c.shape == Shape::LinkToLink) {
                ASSERT_EQ(::symlink(real.nativePath().constData(), middle.nativePath().constData()), 0);
                linkText = middle.nativePath();
            } else {
                // From home/Games/minecraft/mods/hearthvale-custom, four levels up reach home, so
                // the relative link leads to home/Shared/real.txt.
                linkText = c.shape == Shape::RelativeLink ? QByteArray("../../../../Shared/real.txt") : real.nativePath();
            }
            ASSERT_EQ(::symlink(linkText.constData(), config.nativePath().constData()), 0);
            break;
        case Shape::LinkToFolder:
            linkText = shared.nativePath();
            ASSERT_EQ(::symlink(linkText.constData(), config.nativePath().constData()), 0);
            break;
        }
        // Hidden and system entries are listed too, so a dot-named work file would also count.
        const QStringList sharedBefore = QDir(shared.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The count is taken relative to the log so far, because the log grows over the loop's
        // passes.
        const int logBefore = int(logLines().size());
        selectRow(1);
        w->Setlanguages();

        EXPECT_EQ(logLines().size() - logBefore, c.edited ? 1 : 0);
        EXPECT_FALSE(work.exists());
        EXPECT_EQ(QDir(shared.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  sharedBefore) << "no work file is left beside the link's target";
        struct stat st {};
        if (c.shape == Shape::File || c.shape == Shape::HardLink) {
            ASSERT_EQ(::lstat(config.nativePath().constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(configBytes(), after);
            if (c.shape == Shape::HardLink) {
                // The new content is a file of its own; the other name keeps the old content.
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(testsupport::readBytes(real), before);
            }
            continue;
        }
        ASSERT_TRUE(config.isLink()) << "the player's link stays a link";
        // readlink does not add a NUL; the result is cut to the returned length, and a failure (a
        // negative n) leaves an empty text.
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(config.nativePath().constData(), target.data(), target.size());
        target.truncate(n > 0 ? int(n) : 0);
        // Compared byte for byte, so a relative link must stay relative and a link to a link must
        // still name the middle link.
        EXPECT_EQ(target, linkText) << "pointing where it pointed";
        if (c.shape == Shape::LinkToLink) {
            EXPECT_TRUE(middle.isLink());
        }
        if (c.shape == Shape::DanglingLink) {
            EXPECT_FALSE(real.exists()) << "nothing is made at the end of a dangling link";
        } else if (c.shape == Shape::LinkToFolder) {
            EXPECT_TRUE(shared.isFolder());
        } else {
            ASSERT_EQ(::lstat(real.nativePath().constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(testsupport::readBytes(real), after);
        }
    }
}

// The work file reaches the disk before it takes the old file's name, and the folder that
// holds the new name is flushed after the rename.
TEST_F(ConfigEditsTest, TheWorkFileIsFlushedBeforeItsRenameAndTheFolderAfter)
{
    ASSERT_TRUE(testsupport::writeBytes(config, "a=1\n"));
    QList<QByteArray> steps;
    // Records each durable step as its operation and names and answers 0 for each; every edit
    // should give a flush of the full work path, a rename by bare names within the folder, and a
    // flush of the folder.
    platform::durable::setHookForTests([&](const char* operation, const QByteArray& names) {
        steps << QByteArray(operation) + ' ' + names;
        return 0;
    });
    selectRow(1);
    w->CBOldBlockIds()->setChecked(true);
    w->Setlanguages();
    w->SetOldBlockIds();
    // Cleared before the checks, since the hook refers to the local steps list, which ends with
    // this test.
    platform::durable::setHookForTests(nullptr);
    const QList<QByteArray> once = {"fsync " + work.nativePath(), "rename config-custom-new.txt config-custom.txt",
                                    "fsync " + custom.nativePath()};
    EXPECT_EQ(steps, once + once);
}

// The old file stays whole when the new one cannot take its place: the work file is written
// completely and renamed over the old file, never the old file deleted first.
TEST_F(ConfigEditsTest, FailedReplacementKeepsTheOldFile)
{
    // An immutable file refuses the rename over it, an immutable folder refuses the creation of
    // the work file, and a 64-byte size limit stops the work file partway.
    enum class Fault { ImmutableFile, ImmutableFolder, FileTooLarge };
    struct Case {
        const char* what;
        Fault fault;
        const char* edits;
    };
    const Case cases[] = {
        {"the rename fails (languages)", Fault::ImmutableFile, "L"},
        {"the rename fails (ids)", Fault::ImmutableFile, "B"},
        {"the work file cannot be made", Fault::ImmutableFolder, "LB"},
        {"the work file cannot be written completely (languages)", Fault::FileTooLarge, "L"},
        {"the work file cannot be written completely (ids)", Fault::FileTooLarge, "B"},
    };
    // More than 64 bytes long, so the rewritten content, which keeps the long line, cannot fit
    // under the lowered limit.
    const QByteArray before = "player=1\nfallback_language=de\nblock_wood_id=300\n"
                              "a long line that the work file cannot hold once the limit is set\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the lock or limit takes effect, so each pass starts from the same bytes.
        ASSERT_TRUE(testsupport::writeBytes(config, before));
        selectRow(1);
        w->CBOldBlockIds()->setChecked(true);
        {
            std::optional<Immutable> lock;
            std::optional<FileSizeLimit> limit;
            if (c.fault == Fault::FileTooLarge) {
                limit.emplace(64);
                // GTEST_SKIP ends the whole test here; the optionals' destructors still undo
                // whatever was set.
                if (!limit->set())
                    GTEST_SKIP() << "cannot lower RLIMIT_FSIZE here";
            } else {
                lock.emplace(c.fault == Fault::ImmutableFolder ? custom : config);
                if (!lock->set())
                    GTEST_SKIP() << "cannot set the immutable attribute here (needs root and a file system with chattr +i)";
            }
            for (const char* e = c.edits; *e; ++e) {
                if (*e == 'L')
                    w->Setlanguages();
                else
                    w->SetOldBlockIds();
            }
        }
        EXPECT_FALSE(work.exists()) << "the work file is removed";
        EXPECT_EQ(configBytes(), before);
        // A failed edit adds no log line.
        EXPECT_TRUE(logLines().isEmpty());
    }
}

// ---- Languages of the archive --------------------------------------------------------------

class LoadLanguagesTest : public ConfigEditsTest {
protected:
    // Writes the zip under home/Archives and returns its location; a write that fails is reported
    // but does not stop the test.
    FileRef archive(const QString& name, const ZipFixture& zip)
    {
        const FileRef file = home().at("Archives/" + name);
        home().makeFolder("Archives");
        EXPECT_TRUE(zip.write(file.absolutePath()));
        return file;
    }
    // The readme gives the mods-folder path an entry of its own; each name then gets a folder
    // under languages holding one file.
    static ZipFixture withLanguages(const QStringList& names)
    {
        ZipFixture zip;
        zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/readme.txt"), "x");
        for (const QString& name : names)
            zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/") + name + "/strings.txt", "x");
        return zip;
    }
};

const QStringList kFixedRows{"Don't change", "English", "French"};

// Each load appends the archive's names again, after the rows already there. An empty FileRef adds
// nothing. The selection stays on row 0 after the first load. With "de" selected at row 3, the
// next load leaves row 5, the newly appended "de", current.
TEST_F(LoadLanguagesTest, AppendsTheNamesAndKeepsTheSelection)
{
    ASSERT_EQ(rows(), kFixedRows);
    w->hearthvalefile = FileRef();
    w->loadlanguages();
    EXPECT_EQ(rows(), kFixedRows);

    w->hearthvalefile = archive("Hearthvale4.3.2.zip", withLanguages({"de", "es"}));
    w->loadlanguages();
    EXPECT_EQ(rows(), kFixedRows + QStringList({"de", "es"}));
    EXPECT_EQ(w->PMFallback()->currentIndex(), 0);

    w->PMFallback()->setCurrentIndex(3);
    w->loadlanguages();
    EXPECT_EQ(rows(), kFixedRows + QStringList({"de", "es", "de", "es"}));
    EXPECT_EQ(w->PMFallback()->currentIndex(), 5);
}

// A plain file and an empty folder directly under languages each name a language too, and the
// names keep the archive's order, not sorted order.
TEST_F(LoadLanguagesTest, FilesAndFoldersNameLanguagesInArchiveOrder)
{
    ZipFixture zip;
    zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/pt/a.txt"), "x");
    zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/it"), "a file");
    zip.addFolder(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/ar/"));
    w->hearthvalefile = archive("Hearthvale1.0.zip", zip);
    w->loadlanguages();
    EXPECT_EQ(rows(), kFixedRows + QStringList({"pt", "it", "ar"}));
}

// None of these archives adds a row or moves the selection. In the third one README.txt comes
// first, and the Hearthvale path that follows it adds nothing. A file that is no zip and a named
// pipe also add nothing and log nothing.
TEST_F(LoadLanguagesTest, IncompleteArchivesAddNothing)
{
    ZipFixture noModsFolder;
    noModsFolder.addFile(QStringLiteral("Hearthvale/Put in minecraft folder/hearthvale/languages/de/a"), "x");
    ZipFixture noLanguages;
    noLanguages.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/lang/de/a"), "x");
    ZipFixture laterTopItem;
    laterTopItem.addFile(QStringLiteral("README.txt"), "x");
    // The init-statement keeps release alive for the whole loop that copies its entries.
    for (const ZipFixture release = withLanguages({"de"}); const auto& entry : release.entries())
        laterTopItem.add(entry);
    const std::pair<const char*, ZipFixture> cases[] = {
        {"no Put in mods folder", noModsFolder},
        {"no languages folder", noLanguages},
        {"the path under a later top-level item", laterTopItem},
    };
    // A non-default row is selected first, so the check shows that loading leaves the selection
    // where it was.
    w->PMFallback()->setCurrentIndex(2);
    for (const auto& [what, zip] : cases) {
        SCOPED_TRACE(what);
        w->hearthvalefile = archive("Hearthvale4.3.2.zip", zip);
        w->loadlanguages();
        EXPECT_EQ(rows(), kFixedRows);
        EXPECT_EQ(w->PMFallback()->currentIndex(), 2);
    }
    w->hearthvalefile = home().writeFile("Archives/Hearthvale5.zip", "not an archive");
    w->loadlanguages();
    w->hearthvalefile = home().makeFifo("Archives/Hearthvale6.zip");
    w->loadlanguages();
    EXPECT_EQ(rows(), kFixedRows);
    EXPECT_TRUE(logLines().isEmpty());
}

} // namespace
