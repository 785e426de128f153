// Detection of the Minecraft folder, of Forge in minecraft.jar and of the installed Hearthvale
// version, and the folder chooser.
#include <gtest/gtest.h>

#include <QLabel>

#include "mainwindow/archivefiles.h"
#include "mainwindow/wmain.h"
#include "platform/files.h"
#include "support/wmainfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"

using platform::FileRef;
using testsupport::ZipFixture;

namespace {

// The candidates are relative to the home folder. The shared-data candidate, which sits between
// these two in search order, is built in SetUp.
const QString kDataCandidate = QStringLiteral(".local/share/.minecraft");
const QString kHomeCandidate = QStringLiteral(".minecraft");

class DetectionTest : public testsupport::WMainFixture {
protected:
    // A Minecraft folder at `path` (relative to the home folder, or absolute): bin/minecraft.jar,
    // holding Forge when asked.
    FileRef makeMinecraft(const QString& path, bool forge = false)
    {
        // makeFolder returns the folder it made, so bin and the jar can be placed below it.
        const FileRef folder = home().makeFolder(path);
        home().makeFolder(folder.child("bin").absolutePath());
        ZipFixture jar;
        jar.addFile(QStringLiteral("net/minecraft/client/Minecraft.class"), "game");
        if (forge)
            jar.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
        EXPECT_TRUE(jar.write(folder.child("bin").child("minecraft.jar").absolutePath()));
        return folder;
    }
    FileRef sharedCandidate() const { return m_shared; }
    void SetUp() override
    {
        WMainFixture::SetUp();
        // home() is ready only after the base SetUp, so the shared candidate is built here and not
        // at construction.
        m_shared = home().shared().child(QStringLiteral(".minecraft"));
    }
    // An archive counts as a Forge archive by its top-level mod_MinecraftForge.class. Its parent
    // folders are made first because the zip is written to a plain path.
    FileRef putForgeArchive(const QString& path)
    {
        ZipFixture zip;
        zip.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
        const FileRef file = home().at(path);
        home().makeFolder(file.parent().absolutePath());
        EXPECT_TRUE(zip.write(file.absolutePath()));
        return file;
    }

private:
    FileRef m_shared;
};

// ---- The Minecraft folder ------------------------------------------------------------------

TEST_F(DetectionTest, CandidatesInOrder)
{
    // Which of the three Linux candidates (application data, shared data, home) hold a valid
    // folder, which hold a folder without the jar, and which one is found.
    enum Where { Data = 0, Shared = 1, Home = 2, None = -1 };
    struct Case {
        const char* what;
        std::vector<Where> valid;
        std::vector<Where> withoutJar;
        Where found;
    };
    const Case cases[] = {
        {"all three: application data wins", {Data, Shared, Home}, {}, Data},
        {"shared data before home", {Shared, Home}, {}, Shared},
        {"home alone", {Home}, {}, Home},
        {"a folder without bin/minecraft.jar is passed over", {Home}, {Data, Shared}, Home},
        {"none passes", {}, {Data, Shared, Home}, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matches the enum values, so places[w] picks the candidate. Every case first
        // removes all three folders, so no case sees what an earlier one left behind.
        const FileRef places[] = {home().at(kDataCandidate), sharedCandidate(), home().at(kHomeCandidate)};
        for (const FileRef& place : places)
            testsupport::removeTree(place);
        for (Where w : c.valid)
            makeMinecraft(places[w].absolutePath());
        for (Where w : c.withoutJar)
            home().makeFolder(places[w].child("bin").absolutePath());

        // Opening the window runs detection already. Both fields are reset so that only this
        // Checkminecraft call decides the result.
        WMain* w = openWindow();
        w->minecraftok = false;
        w->minecraftfolder = FileRef();
        w->Checkminecraft();
        EXPECT_EQ(w->minecraftok, c.found != None);
        EXPECT_EQ(w->minecraftfolder, c.found == None ? FileRef() : places[c.found]);
    }
}

TEST_F(DetectionTest, NoCandidateKeepsTheFolderKnownBefore)
{
    const FileRef chosen = makeMinecraft("Games/mc");
    WMain* w = openWindow();
    // Games/mc is none of the candidates, so detection at opening finds nothing.
    ASSERT_FALSE(w->minecraftok);
    w->minecraftok = true;
    w->minecraftfolder = chosen;
    w->Checkminecraft();
    // A failed search clears minecraftok but leaves minecraftfolder as it was.
    EXPECT_FALSE(w->minecraftok);
    EXPECT_EQ(w->minecraftfolder, chosen);

    // A candidate that passes replaces a folder chosen by hand.
    const FileRef candidate = makeMinecraft(kHomeCandidate);
    w->minecraftfolder = chosen;
    w->Checkminecraft();
    EXPECT_TRUE(w->minecraftok);
    EXPECT_EQ(w->minecraftfolder, candidate);
}

TEST_F(DetectionTest, IsMinecraftFolder)
{
    WMain* w = openWindow();
    home().makeFolder("nobin");
    home().makeFolder("nojar/bin");
    home().makeFolder("jarfolder/bin/minecraft.jar");
    home().writeFile("notzip/bin/minecraft.jar", "only existence is tested");
    home().writeFile("afile", "x");
    // A null FileRef, a missing path and a plain file are all refused.
    EXPECT_FALSE(w->isminecraftfolder(FileRef()));
    EXPECT_FALSE(w->isminecraftfolder(home().at("missing")));
    EXPECT_FALSE(w->isminecraftfolder(home().at("nobin")));
    EXPECT_FALSE(w->isminecraftfolder(home().at("nojar")));
    EXPECT_FALSE(w->isminecraftfolder(home().at("afile")));
    EXPECT_TRUE(w->isminecraftfolder(home().at("jarfolder")));
    EXPECT_TRUE(w->isminecraftfolder(home().at("notzip")));
}

TEST_F(DetectionTest, FolderChooser)
{
    struct Case {
        const char* what;
        QString answer;  // empty: cancelled
        bool ok;         // expected minecraftok afterwards
        // Whether minecraftfolder keeps the value it had before the chooser ran.
        bool keepsFolder;
    };
    makeMinecraft("Games/valid");
    home().makeFolder("Games/nobin");
    home().makeFolder("Games/nojar/bin");
    const Case cases[] = {
        {"a valid folder", "Games/valid", true, false},
        {"a folder without bin", "Games/nobin", false, false},
        {"a folder without the jar", "Games/nojar", false, false},
        {"cancelled", "", true, true},
    };
    WMain* w = openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileRef before = home().at("Games/before");
        w->minecraftok = true;
        w->minecraftfolder = before;
        w->forgeok = true;
        w->hearthvaleok = true;
        w->hearthvaleversion = QStringLiteral("1.0");
        w->STMInecraft()->setText(QStringLiteral("untouched"));
        // Fresh scripted dialogs reset the call and beep counts for each case. Because no answer
        // is queued for the cancel case, the chooser returns nothing there.
        dialogs = testsupport::ScriptedDialogs();
        if (!c.answer.isEmpty())
            dialogs.selectFolderAnswers.push_back(home().at(c.answer));

        w->PBMInecraftSelect_Action(w->PBMInecraftSelect());

        EXPECT_EQ(dialogs.selectFolderCalls, 1);
        EXPECT_EQ(dialogs.beeps, 0);
        EXPECT_EQ(w->minecraftok, c.ok);
        // For example, "Games/nobin" gives minecraftok false and a null folder, "Games/valid"
        // gives that folder, and a cancel leaves "Games/before".
        const FileRef expected = c.keepsFolder ? before : (c.ok ? home().at(c.answer) : FileRef());
        EXPECT_EQ(w->minecraftfolder, expected);
        // Forge and Hearthvale keep what was found before.
        EXPECT_TRUE(w->forgeok);
        EXPECT_TRUE(w->hearthvaleok);
        EXPECT_EQ(w->hearthvaleversion, "1.0");
        // The status is redrawn after a choice, not after a cancel.
        const QString shown = c.answer.isEmpty() ? QStringLiteral("untouched")
                              : c.ok             ? loc::minecraftfolderfound() + expected.absolutePath()
                                                 : loc::selectminecraftmanually();
        EXPECT_EQ(w->STMInecraft()->text(), shown);
    }
    // Choosing the folder by hand writes nothing to the log.
    EXPECT_TRUE(logLines().isEmpty());
}

// ---- Forge ---------------------------------------------------------------------------------

TEST_F(DetectionTest, ForgeInstalledSkipsTheArchiveSearch)
{
    makeMinecraft(kHomeCandidate, true);
    putForgeArchive("Downloads/forge.zip");
    WMain* w = openWindow();
    EXPECT_TRUE(w->minecraftok);
    EXPECT_TRUE(w->forgeok);
    // forgefile stays null because the search for a Forge archive never runs while minecraft.jar
    // holds Forge.
    EXPECT_TRUE(w->forgefile.isNull()) << "no Forge archive search while Forge is installed";
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(DetectionTest, ForgeNotInstalledRunsTheArchiveSearch)
{
    // ForgeBelowTheTop puts the class in a subfolder, which does not count. NoArchive is a file
    // whose text is the class name, which is no zip. NoMinecraft has no folder at all.
    enum class Jar { WithoutForge, ForgeBelowTheTop, NoArchive, NoMinecraft };
    const std::pair<const char*, Jar> cases[] = {
        {"a jar without Forge", Jar::WithoutForge},
        {"Forge below the top of the jar", Jar::ForgeBelowTheTop},
        {"a jar that is no archive", Jar::NoArchive},
        {"no Minecraft folder", Jar::NoMinecraft},
    };
    for (const auto& [what, jar] : cases) {
        SCOPED_TRACE(what);
        testsupport::removeTree(home().at(kHomeCandidate));
        const FileRef jarFile = home().at(kHomeCandidate + "/bin/minecraft.jar");
        switch (jar) {
        case Jar::WithoutForge: makeMinecraft(kHomeCandidate); break;
        case Jar::ForgeBelowTheTop: {
            home().makeFolder(kHomeCandidate + "/bin");
            ZipFixture zip;
            zip.addFile(QStringLiteral("forge/mod_MinecraftForge.class"), "forge");
            EXPECT_TRUE(zip.write(jarFile.absolutePath()));
            break;
        }
        case Jar::NoArchive: home().writeFile(jarFile.absolutePath(), "mod_MinecraftForge.class"); break;
        case Jar::NoMinecraft: break;
        }
        const FileRef forge = putForgeArchive("Downloads/forge.zip");
        WMain* w = openWindow();
        // Set to the opposite of the expected result, so Checkstatus must set both itself.
        w->forgefile = FileRef();
        w->forgeok = true;
        w->Checkstatus();
        // Even without a Minecraft folder, the archive search still runs and finds forge.zip.
        EXPECT_EQ(w->minecraftok, jar != Jar::NoMinecraft);
        EXPECT_FALSE(w->forgeok);
        EXPECT_EQ(w->forgefile, forge);
    }
}

// ---- Hearthvale in mods --------------------------------------------------------------------

TEST_F(DetectionTest, VersionCut)
{
    // The version is the text between the first ten characters and the last four. For example,
    // "hearthvale-custom" (17 characters) gives 17-10-4 = 3 characters, "-cu". Likewise
    // "hearthvale12345" gives "1", and any name of 14 characters or fewer gives "".
    const std::pair<QString, QString> cases[] = {
        {"hearthvale4.3.2.zip", "4.3.2"},
        {"hearthvale1.2.3b.zip", "1.2.3b"},
        {"Hearthvale4.10.0.zip", "4.10.0"},
        {"hearthvale.zip", ""},
        {"hearthvale", ""},
        {"hearthvale-custom", "-cu"},
        {"hearthvale1", ""},
        {"hearthvale123", ""},
        {"hearthvale1234", ""},
        {"hearthvale12345", "1"},
        {"", ""},
    };
    for (const auto& [name, version] : cases)
        EXPECT_EQ(archivefiles::versionTextOfName(name), version) << name.toStdString();
}

TEST_F(DetectionTest, InstalledVersionFromMods)
{
    struct Case {
        const char* what;
        QStringList folders;
        QStringList files;
        bool installed;
        QString version;
    };
    // A folder or file of mods matches when its first ten characters equal "hearthvale" without
    // regard to case, and the last match gives the version. Ties in case-blind order fall to byte
    // order. "HEARTHVALEb.zip" sorts before "hearthvaleB.zip" because 'H' < 'h', so "B" wins. The
    // folder "hearthvale" alone gives "" because nothing follows its ten characters.
    const Case cases[] = {
        {"the last matching item gives the version",
         {"hearthvale", "hearthvale-custom"}, {"hearthvale4.3.2.zip"}, true, "4.3.2"},
        {"only the folder", {"hearthvale"}, {}, true, ""},
        {"the folder and the custom folder", {"hearthvale", "hearthvale-custom"}, {}, true, "-cu"},
        {"names compare without case", {}, {"HearthVale2.0.1a2.zip"}, true, "2.0.1a2"},
        {"a capital letter does not move a name to the front",
         {"hearthvale", "hearthvale-custom"}, {"Hearthvale4.3.2.zip"}, true, "4.3.2"},
        {"the last name in case-blind order", {}, {"HEARTHVALE4.3.2.zip", "hearthvale4.3.1.zip"}, true, "4.3.2"},
        {"names that differ only in case: the last in byte order", {}, {"hearthvaleB.zip", "HearthvaleA.zip", "HEARTHVALEb.zip"}, true, "B"},
        {"ten characters, not eleven", {}, {"hearthvalX4.3.2.zip", "modhearthvale4.zip"}, false, "earlier"},
        {"nothing matching keeps the earlier text", {"other"}, {"readme.txt"}, false, "earlier"},
    };
    const FileRef mc = makeMinecraft(kHomeCandidate);
    WMain* w = openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::removeTree(mc.child("mods"));
        home().makeFolder(mc.child("mods").absolutePath());
        for (const QString& folder : c.folders)
            home().makeFolder(mc.child("mods").child(folder).absolutePath());
        for (const QString& file : c.files)
            home().writeFile(mc.child("mods").child(file).absolutePath(), "x");
        // The opposite state and the text "earlier" show that Checkhearthvale set hearthvaleok,
        // and that it leaves the version alone when nothing matches.
        w->hearthvaleok = !c.installed;
        w->hearthvaleversion = QStringLiteral("earlier");
        w->Checkhearthvale();
        EXPECT_EQ(w->hearthvaleok, c.installed);
        EXPECT_EQ(w->hearthvaleversion, c.version);
    }
}

TEST_F(DetectionTest, NoMinecraftFolderStillSearchesArchives)
{
    // An installation in mods of a folder that is not the one found is not looked at.
    const FileRef mc = home().makeFolder("Games/mc/mods/hearthvale");
    const FileRef forge = putForgeArchive("Desktop/forge.zip");
    ZipFixture release;
    // The member below "Hearthvale/Put in mods folder/hearthvale" makes the archive a Hearthvale
    // archive that the download search takes.
    release.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/readme.txt"), "x");
    const FileRef archive = home().at("Downloads/Hearthvale4.3.2.zip");
    home().makeFolder("Downloads");
    ASSERT_TRUE(release.write(archive.absolutePath()));

    WMain* w = openWindow();
    EXPECT_FALSE(w->minecraftok);
    EXPECT_FALSE(w->forgeok);
    EXPECT_FALSE(w->hearthvaleok);
    EXPECT_EQ(w->forgefile, forge);
    EXPECT_EQ(w->hearthvalefile, archive);
    // The Forge line comes first, then the Hearthvale line.
    EXPECT_EQ(logLines(), (QStringList{loc::foundvalidforge() + forge.absolutePath(),
                                       loc::foundvalidhearthvale() + archive.absolutePath()}));

    // Checkstatus ends with the Hearthvale search even when a Minecraft folder is known.
    w->minecraftfolder = home().at("Games/mc");
    w->minecraftok = true;
    // Both are cleared so the archive can come back only from the search that this Checkhearthvale
    // call runs.
    w->hearthvalefile = FileRef();
    w->formerbestfile = FileRef();
    w->Checkhearthvale();
    // hearthvaleok is now true because Games/mc/mods holds the hearthvale folder.
    EXPECT_TRUE(w->hearthvaleok);
    EXPECT_EQ(w->hearthvalefile, archive);
}

TEST_F(DetectionTest, StartShowsWhatIsOnDisk)
{
    const FileRef mc = makeMinecraft(kHomeCandidate);
    // Only the file's name counts for the installed version; its content "x" is never read.
    home().writeFile(mc.child("mods").child("hearthvale4.3.2.zip").absolutePath(), "x");
    const FileRef forge = putForgeArchive("Downloads/forge.zip");
    WMain* w = openWindow();
    // After opening, the labels show the folder found and the Forge archive found, each by its
    // absolute path.
    EXPECT_EQ(w->STMInecraft()->text(), loc::minecraftfolderfound() + mc.absolutePath());
    EXPECT_EQ(w->STForge()->text(), loc::forgearchivefound() + forge.absolutePath());
    EXPECT_TRUE(w->hearthvaleok);
    EXPECT_EQ(w->hearthvaleversion, "4.3.2");
}

} // namespace
