// Recognition of Forge and Hearthvale archives, the searches of the download folders, the
// detection timer and the two archive choosers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "app/filetypes.h"
#include "mainwindow/wmain.h"
#include "platform/files.h"
#include "support/wmainfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"

using platform::FileRef;
using testsupport::ZipFixture;

namespace {

// A Hearthvale archive as released: everything under one top-level folder.
ZipFixture hearthvaleZip(const QStringList& languages = {QStringLiteral("de")}, bool oldLayout = false)
{
    ZipFixture zip;
    // The folder entry is stored first, so "Hearthvale/" is the archive's first top-level item.
    // The readme and language members below it follow in that order.
    zip.addFolder(QStringLiteral("Hearthvale/"));
    // With oldLayout the old "Put in minecraft folder" member comes before the mods folder. The
    // "both layouts" case shows such an archive is still recognised as a release and also as the
    // old layout.
    if (oldLayout)
        zip.addFile(QStringLiteral("Hearthvale/Put in minecraft folder/bin/extra.class"), "old");
    zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/readme.txt"), "mod");
    // One strings.txt per language, in the order given. TakingAnArchiveLoadsItsLanguages shows
    // these names appear as popup rows in this order.
    for (const QString& language : languages)
        zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/") + language + "/strings.txt",
                    "text");
    return zip;
}

ZipFixture oldOnlyZip()
{
    ZipFixture zip;
    // Only the old layout, with no "Put in mods folder". The recognition cases show this is never
    // a release, but is the old layout whatever the file's name ("anything.zip").
    zip.addFile(QStringLiteral("Hearthvale/Put in minecraft folder/bin/extra.class"), "old");
    return zip;
}

ZipFixture forgeZip()
{
    ZipFixture zip;
    // The Forge class sits at the archive's root next to another member. The nestedForge case
    // shows that the same class one folder down is not found.
    zip.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
    zip.addFile(QStringLiteral("forge/Other.class"), "other");
    return zip;
}

// A member whose stored name begins with the UTF-8 byte-order mark, which the window's decoding
// of names drops.
ZipFixture::Entry behindByteOrderMark(const QByteArray& name, const QByteArray& data)
{
    ZipFixture::Entry entry;
    entry.name = QByteArray("\xef\xbb\xbf") + name;
    entry.data = data;
    return entry;
}

ZipFixture forgeBehindByteOrderMarkZip()
{
    ZipFixture zip;
    zip.add(behindByteOrderMark("mod_MinecraftForge.class", "forge"));
    zip.addFile(QStringLiteral("forge/Other.class"), "other");
    return zip;
}

// A release whose first member is Mac metadata behind a byte-order mark: hidden like any other.
ZipFixture macMetadataBehindByteOrderMarkFirst(const QStringList& languages = {QStringLiteral("de")})
{
    ZipFixture zip;
    zip.add(behindByteOrderMark("__MACOSX/Hearthvale/._readme.txt", "mac"));
    // The range-for init-statement keeps `release` alive for the whole loop. Every release member
    // is copied after the metadata entry, which therefore stays the first member.
    for (const ZipFixture release = hearthvaleZip(languages); const auto& entry : release.entries())
        zip.add(entry);
    return zip;
}

class ArchivesTest : public testsupport::WMainFixture {
protected:
    // Writes the archive at `path` (relative to the home folder), making its folder.
    FileRef put(const QString& path, const ZipFixture& zip)
    {
        // The path is resolved under the fixture's home folder. Its parent is made first so nested
        // paths like "Elsewhere/x.zip" can be written.
        const FileRef file = home().at(path);
        home().makeFolder(file.parent().absolutePath());
        QString error;
        // EXPECT, not ASSERT: the reference is returned even if writing failed, so a case fails
        // but the rest still run.
        EXPECT_TRUE(zip.write(file.absolutePath(), &error)) << error.toStdString();
        return file;
    }
    QStringList popupRows()
    {
        QStringList rows;
        // Reads the rows of the window's PMFallback combo box, where the languages of a taken
        // archive are added.
        QComboBox* popup = openWindow()->PMFallback();
        for (int i = 0; i < popup->count(); ++i)
            rows << popup->itemText(i);
        return rows;
    }
    // Calls the detection timer's handler with its own timer, so one detection pass runs at once
    // without waiting for the timer to fire.
    void tick() { openWindow()->TMFileAutoDetect_Action(openWindow()->TMFileAutoDetect()); }
};

// ---- Recognition ---------------------------------------------------------------------------

TEST_F(ArchivesTest, RecognisesArchivesByNameAndContents)
{
    // How each case's file comes to exist. Only Zip uses the case's ZipFixture; the others make a
    // non-archive at the same kind of name.
    enum class Make { Zip, Bytes, Folder, Fifo, Missing };
    struct Case {
        const char* what;
        QString name;
        Make make;
        ZipFixture zip;
        bool hearthvale;
        bool old;
        bool forge;
    };
    // A README stored before the release's folder makes the first item no longer "Hearthvale/".
    // The case expects this to be no release.
    ZipFixture readmeFirst;
    readmeFirst.addFile(QStringLiteral("README.txt"), "read me");
    for (const ZipFixture release = hearthvaleZip(); const auto& entry : release.entries())
        readmeFirst.add(entry);
    // Same idea with another top-level folder first: the release folder is then the second top
    // item and is not looked at.
    ZipFixture secondTopItem;
    secondTopItem.addFile(QStringLiteral("Other/notes.txt"), "x");
    for (const ZipFixture release = hearthvaleZip(); const auto& entry : release.entries())
        secondTopItem.add(entry);
    ZipFixture nestedForge;
    nestedForge.addFile(QStringLiteral("forge/mod_MinecraftForge.class"), "forge");
    ZipFixture emptyZip;

    // The last three fields are the expected answers of isfilehearthvalearchive,
    // isfileoldhearthvalearchive and the root test for mod_MinecraftForge.class, in that order.
    const Case cases[] = {
        {"a release", "Hearthvale4.3.2.zip", Make::Zip, hearthvaleZip(), true, false, false},
        {"names compare without case", "hEARTHVALE4.3.2.zip", Make::Zip, hearthvaleZip(), true, false, false},
        {"a name without the word", "Mod4.3.2.zip", Make::Zip, hearthvaleZip(), false, false, false},
        {"a server release", "HearthvaleServer4.3.2.zip", Make::Zip, hearthvaleZip(), false, false, false},
        {"a server release in lower case", "Hearthvale-server.zip", Make::Zip, hearthvaleZip(), false, false, false},
        {"a read-me stored first", "Hearthvale4.3.2.zip", Make::Zip, readmeFirst, false, false, false},
        {"the folder in a later top item", "Hearthvale4.3.2.zip", Make::Zip, secondTopItem, false, false, false},
        {"both layouts", "Hearthvale3.0.0.zip", Make::Zip, hearthvaleZip({}, true), true, true, false},
        {"the old layout only", "Hearthvale2.0.0.zip", Make::Zip, oldOnlyZip(), false, true, false},
        {"the old layout under any name", "anything.zip", Make::Zip, oldOnlyZip(), false, true, false},
        {"an empty archive", "Hearthvale4.zip", Make::Zip, emptyZip, false, false, false},
        {"not a zip", "Hearthvale4.3.2.zip", Make::Bytes, {}, false, false, false},
        {"a folder", "Hearthvale4.3.2.zip", Make::Folder, {}, false, false, false},
        {"a named pipe", "Hearthvale4.3.2.zip", Make::Fifo, {}, false, false, false},
        {"a missing file", "Hearthvale4.3.2.zip", Make::Missing, {}, false, false, false},
        {"Forge", "minecraftforge.zip", Make::Zip, forgeZip(), false, false, true},
        {"Forge as a jar", "forge-universal.jar", Make::Zip, forgeZip(), false, false, true},
        {"the Forge class below the top", "forge.zip", Make::Zip, nestedForge, false, false, false},
        {"the Forge class behind a byte-order mark", "forge.zip", Make::Zip, forgeBehindByteOrderMarkZip(), false,
         false, true},
        {"Mac metadata behind a byte-order mark stored first", "Hearthvale4.3.2.zip", Make::Zip,
         macMetadataBehindByteOrderMarkFirst(), true, false, false},
    };

    WMain* w = openWindow();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own numbered folder, starting at "cases/1/", because several cases
        // reuse the same file name.
        const QString path = QStringLiteral("cases/%1/").arg(++n) + c.name;
        FileRef file = home().at(path);
        switch (c.make) {
        case Make::Zip: file = put(path, c.zip); break;
        // Bytes beginning with "PK" that are no archive: a file that only starts like a zip is
        // refused by all three tests.
        case Make::Bytes: file = home().writeFile(path, "PK but not really an archive"); break;
        case Make::Folder:
            // A folder named like an archive, holding a file named like the Forge class, must
            // still give false everywhere: a folder is no archive.
            file = home().makeFolder(path);
            home().writeFile(path + "/mod_MinecraftForge.class", "x");
            break;
        case Make::Fifo: file = home().makeFifo(path); break;
        // The reference stays pointing at a path that was never made.
        case Make::Missing: break;
        }
        EXPECT_EQ(w->isfilehearthvalearchive(file), c.hearthvale);
        EXPECT_EQ(w->isfileoldhearthvalearchive(file), c.old);
        EXPECT_EQ(w->isfileinarchive(file, QStringLiteral("mod_MinecraftForge.class")), c.forge);
    }
    // A null reference answers false in all three tests rather than being looked up.
    EXPECT_FALSE(w->isfilehearthvalearchive(FileRef()));
    EXPECT_FALSE(w->isfileoldhearthvalearchive(FileRef()));
    EXPECT_FALSE(w->isfileinarchive(FileRef(), QStringLiteral("mod_MinecraftForge.class")));
}

// ---- Download folders ----------------------------------------------------------------------

TEST_F(ArchivesTest, DownloadFoldersInOrder)
{
    struct Case {
        const char* what;
        QStringList folders;      // made under the home folder
        QByteArray desktopSetting; // XDG_DESKTOP_DIR
        // Paths are compared after stripping the home folder's path and its slash.
        QStringList expected;     // relative to the home folder
    };
    // The cases show the desktop comes first and missing folders are dropped. With a desktop that
    // does not exist, Downloads and Documents appear only once.
    const Case cases[] = {
        {"the usual layout lists the home folders twice",
         {"Downloads", "Documents"},
         "$HOME/Desktop",
         {"Desktop", "Downloads", "Documents", "Downloads", "Documents"}},
        {"missing folders are left out", {"Documents"}, "$HOME/Desktop", {"Desktop", "Documents", "Documents"}},
        {"a desktop elsewhere",
         {"Downloads", "Work/Desk", "Work/Documents"},
         "$HOME/Work/Desk",
         {"Work/Desk", "Downloads", "Work/Documents"}},
        {"no desktop", {"Downloads", "Documents"}, "$HOME/Nowhere", {"Downloads", "Documents"}},
    };
    WMain* w = openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One window and home serve every case, so the folders of the previous case are removed
        // before this one's are made.
        testsupport::removeTree(home().at("Downloads"));
        testsupport::removeTree(home().at("Documents"));
        testsupport::removeTree(home().at("Work"));
        for (const QString& folder : c.folders)
            home().makeFolder(folder);
        // The desktop is set through XDG's user-dirs.dirs in the config home. The text "$HOME" is
        // written unexpanded, as in that file's usual form.
        home().writeFile(home().configHome().child("user-dirs.dirs").absolutePath(),
                         "XDG_DESKTOP_DIR=\"" + c.desktopSetting + "\"\n");
        QStringList got;
        for (const FileRef& folder : w->getdownloadlocations())
            got << folder.absolutePath().mid(home().home().absolutePath().size() + 1);
        EXPECT_EQ(got, c.expected);
    }
}

// ---- The Hearthvale search -----------------------------------------------------------------

struct RankingCase {
    const char* what;
    std::vector<std::pair<QString, ZipFixture>> files;
    // The path that must become both hearthvalefile and formerbestfile and be logged as found.
    QString taken;     // empty: none
    // The archive remembered in formerbestfile and logged with hearthvaletooold, when the best
    // candidate has the old layout.
    QString tooOld;    // the path logged as too old, if any
};

// Lets googletest print a case by its description instead of dumping the struct's bytes.
void PrintTo(const RankingCase& c, std::ostream* os)
{
    *os << c.what;
}

class HearthvaleRankingTest : public ArchivesTest, public ::testing::WithParamInterface<RankingCase> {};

TEST_P(HearthvaleRankingTest, TakesTheBestArchiveAtStart)
{
    const RankingCase& c = GetParam();
    // Files are put in place before openWindow(), because the check is of the search that runs
    // when the window opens.
    home().makeFolder("Downloads");
    home().makeFolder("Documents");
    for (const auto& [path, zip] : c.files)
        put(path, zip);

    WMain* w = openWindow();
    const auto abs = [this](const QString& p) { return home().at(p).absolutePath(); };
    QStringList expectedLog;
    if (!c.taken.isEmpty()) {
        EXPECT_EQ(w->hearthvalefile.absolutePath(), abs(c.taken));
        EXPECT_EQ(w->formerbestfile.absolutePath(), abs(c.taken));
        expectedLog << loc::foundvalidhearthvale() + abs(c.taken);
    } else {
        EXPECT_TRUE(w->hearthvalefile.isNull());
    }
    if (!c.tooOld.isEmpty()) {
        EXPECT_EQ(w->formerbestfile.absolutePath(), abs(c.tooOld));
        expectedLog << loc::hearthvaletooold() + abs(c.tooOld);
    }
    // With neither taken nor too old, the search must not remember any archive.
    if (c.taken.isEmpty() && c.tooOld.isEmpty()) {
        EXPECT_TRUE(w->formerbestfile.isNull());
    }
    // Only the expected lines are logged, in this order: found first, then too old.
    EXPECT_EQ(logLines(), expectedLog);
}

ZipFixture readmeFirstZip()
{
    ZipFixture zip;
    zip.addFile(QStringLiteral("README.txt"), "read me");
    for (const ZipFixture release = hearthvaleZip(); const auto& entry : release.entries())
        zip.add(entry);
    return zip;
}

// The cases show versions compare by number, not as text (4.10.0 beats 4.3.2). A trailing letter
// ranks above the plain version (1.2.3b beats 1.2.3). On a tie, the earlier folder decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, HearthvaleRankingTest,
    ::testing::Values(
        RankingCase{"the higher version wins across folders",
                    {{"Desktop/Hearthvale4.3.2.zip", hearthvaleZip()}, {"Downloads/Hearthvale4.10.0.zip", hearthvaleZip()}},
                    "Downloads/Hearthvale4.10.0.zip", ""},
        RankingCase{"the higher version wins within a folder",
                    {{"Downloads/Hearthvale1.2.3b.zip", hearthvaleZip()}, {"Downloads/Hearthvale1.2.3.zip", hearthvaleZip()}},
                    "Downloads/Hearthvale1.2.3b.zip", ""},
        RankingCase{"equal versions: the earlier folder wins",
                    {{"Documents/Hearthvale4.3.2.zip", hearthvaleZip()}, {"Desktop/Hearthvale4.3.2.zip", hearthvaleZip()}},
                    "Desktop/Hearthvale4.3.2.zip", ""},
        RankingCase{"equal versions: the earlier item of the folder wins",
                    {{"Downloads/hearthvale2.0.0.zip", hearthvaleZip()}, {"Downloads/Hearthvale2.0.0.zip", hearthvaleZip()}},
                    "Downloads/Hearthvale2.0.0.zip", ""},
        RankingCase{"version 0 is never taken", {{"Downloads/Hearthvale.zip", hearthvaleZip()}}, "", ""},
        RankingCase{"a server release is passed over",
                    {{"Desktop/HearthvaleServer9.0.0.zip", hearthvaleZip()}, {"Downloads/Hearthvale1.0.0.zip", hearthvaleZip()}},
                    "Downloads/Hearthvale1.0.0.zip", ""},
        RankingCase{"an archive with a read-me first is passed over",
                    {{"Desktop/Hearthvale9.0.0.zip", readmeFirstZip()}, {"Downloads/Hearthvale1.0.0.zip", hearthvaleZip()}},
                    "Downloads/Hearthvale1.0.0.zip", ""},
        RankingCase{"a best archive of the old layout is refused and a lower one not taken",
                    {{"Desktop/Hearthvale1.0.0.zip", hearthvaleZip()}, {"Downloads/Hearthvale2.0.0.zip", hearthvaleZip({}, true)}},
                    "", "Downloads/Hearthvale2.0.0.zip"},
        RankingCase{"an old-layout archive that is not the best plays no part",
                    {{"Desktop/Hearthvale1.0.0.zip", hearthvaleZip({}, true)}, {"Downloads/Hearthvale2.0.0.zip", hearthvaleZip()}},
                    "Downloads/Hearthvale2.0.0.zip", ""}));

// Opening the window runs the search, which takes this archive. The three fixed rows come first,
// then the archive's languages in stored order.
TEST_F(ArchivesTest, TakingAnArchiveLoadsItsLanguages)
{
    put("Desktop/Hearthvale4.3.2.zip", hearthvaleZip({"de", "es"}));
    openWindow();
    EXPECT_EQ(popupRows(), (QStringList{"Don't change", "English", "French", "de", "es"}));
}

TEST_F(ArchivesTest, TooOldArchiveIsLoggedOnceUntilANewerOneComes)
{
    // The old-layout 2.0.0 outranks the valid 1.0.0, so nothing is taken and only the too-old line
    // is logged.
    put("Downloads/Hearthvale2.0.0.zip", hearthvaleZip({}, true));
    put("Downloads/Hearthvale1.0.0.zip", hearthvaleZip());
    WMain* w = openWindow();
    const QString old = home().at("Downloads/Hearthvale2.0.0.zip").absolutePath();
    ASSERT_EQ(logLines(), QStringList{loc::hearthvaletooold() + old});

    // Two further passes log nothing new, because the too-old archive is already the one
    // remembered in formerbestfile.
    tick();
    tick();
    EXPECT_EQ(logLines(), QStringList{loc::hearthvaletooold() + old});
    EXPECT_TRUE(w->hearthvalefile.isNull());

    // A newer valid archive outranks the remembered one, so the next pass takes it and logs it.
    const FileRef newer = put("Desktop/Hearthvale2.1.0.zip", hearthvaleZip());
    tick();
    EXPECT_EQ(w->hearthvalefile, newer);
    EXPECT_EQ(w->formerbestfile, newer);
    EXPECT_EQ(logLines(), (QStringList{loc::hearthvaletooold() + old,
                                       loc::foundvalidhearthvale() + newer.absolutePath()}));
}

TEST_F(ArchivesTest, VanishedArchiveIsForgottenAndNotRetakenAtTheSamePath)
{
    const FileRef x = put("Downloads/Hearthvale4.3.2.zip", hearthvaleZip());
    WMain* w = openWindow();
    ASSERT_EQ(w->hearthvalefile, x);

    // deleteItem() returns 0 on success here. After the file vanishes, one pass drops
    // hearthvalefile but keeps the path in formerbestfile.
    ASSERT_EQ(x.deleteItem(), 0);
    tick();
    EXPECT_TRUE(w->hearthvalefile.isNull());
    EXPECT_EQ(w->formerbestfile, x);

    // A valid archive written anew at the remembered path is passed over, because it matches
    // formerbestfile.
    put("Downloads/Hearthvale4.3.2.zip", hearthvaleZip());
    tick();
    EXPECT_TRUE(w->hearthvalefile.isNull()) << "the archive reported last is not taken again";
    EXPECT_EQ(logLines(), QStringList{loc::foundvalidhearthvale() + x.absolutePath()});

    // The chooser still takes it.
    dialogs.openFileAnswers.push_back(x);
    w->PBModLoaderSelect1_Action(w->PBModLoaderSelect1());
    EXPECT_EQ(w->hearthvalefile, x);
    EXPECT_EQ(dialogs.beeps, 0);
}

TEST_F(ArchivesTest, ChosenArchiveVanishesAndTheReportedOneIsNotRetaken)
{
    const FileRef x = put("Downloads/Hearthvale4.3.2.zip", hearthvaleZip());
    const FileRef y = put("Elsewhere/Hearthvale4.4.0.zip", hearthvaleZip());
    WMain* w = openWindow();
    ASSERT_EQ(w->hearthvalefile, x);

    dialogs.openFileAnswers.push_back(y);
    // The chooser sets only hearthvalefile; formerbestfile still names the archive the search
    // reported.
    w->PBModLoaderSelect1_Action(w->PBModLoaderSelect1());
    ASSERT_EQ(w->hearthvalefile, y);
    EXPECT_EQ(w->formerbestfile, x) << "the chooser leaves the search's memory alone";

    // While the chosen archive exists, a newer one in the download folders is not looked at.
    const FileRef newer = put("Desktop/Hearthvale9.0.0.zip", hearthvaleZip());
    tick();
    EXPECT_EQ(w->hearthvalefile, y);
    // The newer archive is removed before the chosen one, so the later pass can only find x.
    ASSERT_EQ(newer.deleteItem(), 0);

    ASSERT_EQ(y.deleteItem(), 0);
    // Once the chosen archive is gone, the pass clears it. It finds x but does not retake it,
    // since x is formerbestfile; the log keeps only the first line.
    tick();
    EXPECT_TRUE(w->hearthvalefile.isNull());
    EXPECT_EQ(logLines(), QStringList{loc::foundvalidhearthvale() + x.absolutePath()});
}

// ---- The Forge search ----------------------------------------------------------------------

TEST_F(ArchivesTest, ForgeSearchTakesTheFirstArchiveMet)
{
    // A folder named like the Forge class must not be taken for an archive.
    home().makeFolder("Downloads/mod_MinecraftForge.class");
    put("Downloads/a-forge.zip", forgeZip());
    // Taken although it ends in ".bin" and sorts after "aa-not-forge.zip". The Desktop is searched
    // before Downloads, and within it the first archive holding the class at its root wins.
    put("Desktop/zz-forge.bin", forgeZip());
    put("Desktop/aa-not-forge.zip", hearthvaleZip());
    WMain* w = openWindow();
    const FileRef first = home().at("Desktop/zz-forge.bin");
    EXPECT_EQ(w->forgefile, first);
    EXPECT_EQ(logLines(), QStringList{loc::foundvalidforge() + first.absolutePath()});

    // Forgotten when it vanishes; the next one is found at the same tick.
    ASSERT_EQ(first.deleteItem(), 0);
    // The vanished archive is dropped and the search runs again in the same pass, finding the
    // Downloads one.
    tick();
    const FileRef second = home().at("Downloads/a-forge.zip");
    EXPECT_EQ(w->forgefile, second);
    EXPECT_EQ(logLines().last(), loc::foundvalidforge() + second.absolutePath());

    // While it is known, a tick only checks that it is there.
    put("Desktop/aa-forge.zip", forgeZip());
    tick();
    EXPECT_EQ(w->forgefile, second);
    EXPECT_EQ(logLines().size(), 2);
}

// Named pipes and sockets in a download folder are never opened: opening a pipe for reading
// would wait for a writer. A watchdog opens the pipes for writing if the search hangs, so a
// fault shows as a failure rather than a test that never ends; that open (without waiting)
// succeeds only while the search holds a pipe open for reading, so a search that is merely
// slow is no failure.
TEST_F(ArchivesTest, SpecialFilesAreNeverOpened)
{
    // Pipes named like a release, a Forge archive and the Forge class: any of these opened for
    // reading would block the test.
    const QStringList pipes{"Desktop/Hearthvale9.0.0.zip", "Desktop/forge.zip", "Desktop/mod_MinecraftForge.class"};
    for (const QString& pipe : pipes)
        home().makeFifo(pipe);
    // A Unix socket under an archive name. The sockaddr is zeroed, so the path's terminating NUL
    // is already in place.
    const QByteArray socketPath = home().at("Desktop/Hearthvale8.0.0.zip").nativePath();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path so that the NUL after it still fits.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path) << "fixture path too long for a socket";
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // bind() creates the socket file in the Desktop folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const FileRef valid = put("Downloads/Hearthvale1.0.0.zip", hearthvaleZip());

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool unblocked = false;
    QList<QByteArray> pipePaths;
    for (const QString& pipe : pipes)
        pipePaths << home().at(pipe).nativePath();
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for returns false only on a ten-second timeout with finished still unset. The
        // watchdog then tries every pipe again until the main thread ends it.
        while (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
            for (const QByteArray& path : pipePaths) {
                // On a FIFO, a non-blocking write-only open fails while no reader has it open.
                // Success means the search holds the pipe for reading, and the open releases that
                // reader.
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    unblocked = true;
                    ::close(fd);
                }
            }
        }
    });

    WMain* w = openWindow();
    // The two choosers are answered with the first two pipes, in the order they run below.
    dialogs.openFileAnswers.push_back(home().at(pipes.at(0)));
    dialogs.openFileAnswers.push_back(home().at(pipes.at(1)));
    w->PBModLoaderSelect1_Action(w->PBModLoaderSelect1());
    w->PBForgeSelect_Action(w->PBForgeSelect());
    {
        // finished is set under the mutex so the watchdog's predicate cannot miss it between
        // checks.
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    ::close(sock);

    // The start search ignored the pipes and the socket and took the real archive. Each chooser
    // refused its pipe with one beep.
    EXPECT_FALSE(unblocked) << "a named pipe was opened";
    EXPECT_EQ(w->hearthvalefile, valid);
    EXPECT_TRUE(w->forgefile.isNull());
    EXPECT_EQ(dialogs.beeps, 2);
}

// ---- Choosers ------------------------------------------------------------------------------

TEST_F(ArchivesTest, ChoosersTakeRefuseOrCancel)
{
    enum class Kind { Forge, Hearthvale };
    struct Case {
        const char* what;
        Kind kind;
        QString answer; // empty: cancelled
        bool taken;
        int beeps;
        int rowsAdded; // languages loaded into the popup
    };
    // The folder is outside the download folders, so the start search takes none of these files.
    const FileRef forge = put("Elsewhere/forge.zip", forgeZip());
    const FileRef release = put("Elsewhere/Hearthvale4.3.2.zip", hearthvaleZip({"de"}));
    // Version 0 with the single language "it": the search would never take it, but the chooser
    // does and adds one row.
    put("Elsewhere/Hearthvale.zip", hearthvaleZip({"it"}));
    put("Elsewhere/HearthvaleServer4.3.2.zip", hearthvaleZip());
    put("Elsewhere/Hearthvale3.0.0.zip", hearthvaleZip({}, true));
    put("Elsewhere/Hearthvale1.0.0.zip", oldOnlyZip());
    home().writeFile("Elsewhere/Hearthvale5.0.0.zip", "not an archive");
    put("Elsewhere/forge-bom.zip", forgeBehindByteOrderMarkZip());
    put("Elsewhere/Hearthvale4.3.3.zip", macMetadataBehindByteOrderMarkFirst({"fr"}));

    const Case cases[] = {
        {"Forge archive", Kind::Forge, "Elsewhere/forge.zip", true, 0, 0},
        {"no Forge archive", Kind::Forge, "Elsewhere/Hearthvale4.3.2.zip", false, 1, 0},
        {"Forge cancelled", Kind::Forge, "", false, 0, 0},
        {"Forge class behind a byte-order mark", Kind::Forge, "Elsewhere/forge-bom.zip", true, 0, 0},
        {"Hearthvale archive", Kind::Hearthvale, "Elsewhere/Hearthvale4.3.2.zip", true, 0, 1},
        {"version 0 is accepted by hand", Kind::Hearthvale, "Elsewhere/Hearthvale.zip", true, 0, 1},
        {"both layouts are accepted by hand", Kind::Hearthvale, "Elsewhere/Hearthvale3.0.0.zip", true, 0, 0},
        {"Mac metadata behind a byte-order mark first", Kind::Hearthvale, "Elsewhere/Hearthvale4.3.3.zip", true, 0, 1},
        {"a server release", Kind::Hearthvale, "Elsewhere/HearthvaleServer4.3.2.zip", false, 1, 0},
        {"the old layout only", Kind::Hearthvale, "Elsewhere/Hearthvale1.0.0.zip", false, 1, 0},
        {"not an archive", Kind::Hearthvale, "Elsewhere/Hearthvale5.0.0.zip", false, 1, 0},
        {"a Forge archive for Hearthvale", Kind::Hearthvale, "Elsewhere/forge.zip", false, 1, 0},
        {"Hearthvale cancelled", Kind::Hearthvale, "", false, 0, 0},
    };
    WMain* w = openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Something known beforehand, which a refusal or a cancel must keep.
        const FileRef before = c.kind == Kind::Forge ? release : forge;
        w->forgefile = before;
        w->hearthvalefile = before;
        // Both are cleared first, so the checks below prove the choosers never set formerbestfile
        // or forgeok.
        w->formerbestfile = FileRef();
        w->forgeok = false;
        const int rowsBefore = w->PMFallback()->count();
        // Fresh scripted dialogs reset the beep count and the recorded filters and parents for
        // this case.
        dialogs = testsupport::ScriptedDialogs();
        if (!c.answer.isEmpty())
            dialogs.openFileAnswers.push_back(home().at(c.answer));

        if (c.kind == Kind::Forge)
            w->PBForgeSelect_Action(w->PBForgeSelect());
        else
            w->PBModLoaderSelect1_Action(w->PBModLoaderSelect1());

        // Every chooser opens exactly one file dialog with the zip filter, parented to the main
        // window.
        ASSERT_EQ(dialogs.openFileFilters.size(), 1u);
        EXPECT_EQ(dialogs.openFileFilters.at(0).name, FileTypes::Zip().name);
        EXPECT_EQ(dialogs.openFileFilters.at(0).extensions, FileTypes::Zip().extensions);
        EXPECT_EQ(dialogs.openFileParents.at(0), static_cast<QWidget*>(WMain::instance()));
        EXPECT_EQ(dialogs.beeps, c.beeps);
        FileRef& known = c.kind == Kind::Forge ? w->forgefile : w->hearthvalefile;
        EXPECT_EQ(known, c.taken ? home().at(c.answer) : before);
        EXPECT_TRUE(w->formerbestfile.isNull());
        EXPECT_FALSE(w->forgeok);
        // rowsAdded is 0 for the both-layouts archive, since it holds no languages. Refusals and
        // cancels add none.
        EXPECT_EQ(w->PMFallback()->count(), rowsBefore + c.rowsAdded);
    }
    EXPECT_TRUE(logLines().isEmpty()) << "the choosers log nothing";
}

TEST_F(ArchivesTest, ChooserRefreshesTheStatus)
{
    const FileRef forge = put("Elsewhere/forge.zip", forgeZip());
    WMain* w = openWindow();
    dialogs.openFileAnswers.push_back(forge);
    w->PBForgeSelect_Action(w->PBForgeSelect());
    EXPECT_EQ(w->STForge()->text(), loc::forgearchivefound() + forge.absolutePath());

    // A cancelled dialog redraws as well: a state changed behind its back shows afterwards.
    w->forgefile = FileRef();
    w->PBForgeSelect_Action(w->PBForgeSelect());
    EXPECT_EQ(w->STForge()->text(), loc::selectforgearchive());
}

TEST_F(ArchivesTest, TimerRunsBothSearchesAndRedraws)
{
    WMain* w = openWindow();
    EXPECT_TRUE(w->forgefile.isNull());
    EXPECT_TRUE(w->hearthvalefile.isNull());
    const FileRef forge = put("Downloads/forge.zip", forgeZip());
    const FileRef release = put("Downloads/Hearthvale4.3.2.zip", hearthvaleZip());
    // One pass fills both fields. The Hearthvale search logs before the Forge search, and the
    // Forge label is redrawn.
    tick();
    EXPECT_EQ(w->forgefile, forge);
    EXPECT_EQ(w->hearthvalefile, release);
    EXPECT_EQ(logLines(), (QStringList{loc::foundvalidhearthvale() + release.absolutePath(),
                                       loc::foundvalidforge() + forge.absolutePath()}));
    EXPECT_EQ(w->STForge()->text(), loc::forgearchivefound() + forge.absolutePath());
}

} // namespace
