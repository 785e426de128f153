// Hostile archives at every place the installer reads one: the Forge and Hearthvale searches of
// the download folders, the two archive choosers, the languages of a Hearthvale archive, the
// Forge installation (with the archive as the Forge archive and as minecraft.jar) and the
// Hearthvale installation.
//
// Each case is one archive layout, made for each of the three kinds of archive (Forge,
// minecraft.jar, Hearthvale) by adding its hostile members in front of the members that make
// it an archive of that kind. At every place the outcome is one of: taken or not (searches,
// choosers), refused with its message box and action report, or installed. Whatever the
// outcome, nothing outside the destinations changes, no member's data lands outside, and the
// player's jar, backup and mods stay as the outcome says.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "hostile/hostilesupport.h"
#include "mainwindow/wmain.h"
#include "platform/zip/ziparchive.h"
#include "text/loc.h"

namespace hostile {
namespace {

enum class Kind { Forge, Jar, Hearthvale };
enum class Outcome { Refused, Installed };

// Data that must never be written anywhere: members that would land outside, be written
// through a link, or must not be extracted at all carry it.
const QByteArray kHostileData = "HOSTILE";

struct Context {
    QByteArray outside; // absolute path of a folder outside every destination
};

QByteArray prefixOf(Kind kind)
{
    return kind == Kind::Hearthvale ? QByteArray("Hearthvale/Put in mods folder/") : QByteArray();
}

// The folder that an installation of this kind needs (a link may take its name).
QByteArray neededFolder(Kind kind)
{
    switch (kind) {
    case Kind::Forge:
        return "forge";
    case Kind::Jar:
        return "META-INF";
    case Kind::Hearthvale:
        return "hearthvale";
    }
    return {};
}

// What makes an archive of each kind.
Members payload(Kind kind)
{
    switch (kind) {
    case Kind::Forge:
        return {fileMember("mod_MinecraftForge.class", "forge entry"), fileMember("forge/ForgeHooks.class", "hooks")};
    case Kind::Jar:
        return {fileMember("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"), fileMember("a.class", "vanilla a"),
                fileMember("net/minecraft/src/B.class", "vanilla b")};
    case Kind::Hearthvale:
        return {fileMember("Hearthvale/Put in mods folder/hearthvale/languages/de/strings.txt", "de"),
                fileMember("Hearthvale/Put in mods folder/hearthvale/readme.txt", "the mod")};
    }
    return {};
}

using Maker = std::function<QByteArray(Kind, const Context&)>;
using HostileMembers = std::function<Members(Kind kind, const QByteArray& prefix, const Context&)>;

// The hostile members first, then the payload of the kind.
Maker inFront(HostileMembers hostileMembers)
{
    return [hostileMembers](Kind kind, const Context& context) {
        Members members = hostileMembers(kind, prefixOf(kind), context);
        for (const RawZip::Member& member : payload(kind))
            members.push_back(member);
        return zipBytes(members);
    };
}

// Patches the central record of the member `name` after the archive was laid out.
Maker patched(HostileMembers hostileMembers, std::function<void(QByteArray& bytes, const QByteArray& prefix)> patch)
{
    const Maker plain = inFront(std::move(hostileMembers));
    return [plain, patch](Kind kind, const Context& context) {
        QByteArray bytes = plain(kind, context);
        patch(bytes, prefixOf(kind));
        return bytes;
    };
}

struct ArchiveCase {
    const char* name;
    Maker make;
    bool forgeTaken;      // the Forge search and chooser take the Forge archive
    bool hearthvaleTaken; // the Hearthvale search and chooser take the Hearthvale archive
    int languages;        // rows that the languages of the Hearthvale archive add
    Outcome forge;        // installforge with it as the Forge archive
    Outcome jar;          // installforge with it as minecraft.jar
    Outcome hearthvale;   // installhearthvale
};

void PrintTo(const ArchiveCase& c, std::ostream* os)
{
    *os << c.name;
}

using O = Outcome;
constexpr O R = O::Refused;
constexpr O I = O::Installed;

RawZip::Member lying(RawZip::Member member, const std::function<void(RawZip::Member&)>& lie)
{
    lie(member);
    return member;
}

const ArchiveCase kCases[] = {
    // ---- Names that leave the destination ----
    {"ParentName", inFront([](Kind, const QByteArray& p, const Context&) { return Members{fileMember(p + "../x", kHostileData)}; }),
     true, true, 1, R, R, R},
    // Below the folder the installation needs ("a/../../x" with "a" that folder), after a
    // member of that folder that is fine.
    {"ParentBelowANeededFolder",
     inFront([](Kind kind, const QByteArray& p, const Context&) {
         return Members{fileMember(p + neededFolder(kind) + "/notes.txt", "fine"),
                        fileMember(p + neededFolder(kind) + "/../../x", kHostileData)};
     }),
     true, true, 1, R, R, R},
    {"AbsoluteName",
     inFront([](Kind, const QByteArray& p, const Context& c) {
         return Members{fileMember(p + c.outside + "/absolute.txt", kHostileData)};
     }),
     true, true, 1, R, R, R},
    {"BackslashParentName",
     inFront([](Kind, const QByteArray& p, const Context&) { return Members{fileMember(p + "..\\x", kHostileData)}; }),
     true, true, 1, R, R, R},
    {"DriveName",
     inFront([](Kind, const QByteArray& p, const Context&) { return Members{fileMember(p + "C:\\x", kHostileData)}; }),
     true, true, 1, R, R, R},
    // ---- Links ----
    // The very first member a link: for Hearthvale it becomes the first top-level item, which
    // holds nothing, so the archive is no Hearthvale archive.
    {"LinkAsFirstTopItem",
     [](Kind kind, const Context& c) {
         Members members;
         if (kind == Kind::Hearthvale)
             members.push_back(linkMember("Hearthvale", c.outside));
         else
             members.push_back(linkMember("first-link", c.outside));
         for (const RawZip::Member& member : payload(kind))
             members.push_back(member);
         return zipBytes(members);
     },
     true, false, 0, R, R, R},
    {"LinkNamedLikeANeededFolder",
     inFront([](Kind kind, const QByteArray& p, const Context& c) {
         return Members{linkMember(p + neededFolder(kind), c.outside),
                        fileMember(p + neededFolder(kind) + "/through.txt", kHostileData)};
     }),
     true, true, 0, R, R, R},
    // What makes the archive of its kind is first met as a link (the Hearthvale archive's
    // "Put in mods folder", Forge's entry, a class of the jar); the real folder or file of the
    // same name follows.
    {"NeededItemIsALink",
     [](Kind kind, const Context& c) {
         const QByteArray name = kind == Kind::Hearthvale ? "Hearthvale/Put in mods folder"
                                 : kind == Kind::Forge    ? "mod_MinecraftForge.class"
                                                          : "a.class";
         Members members{linkMember(name, c.outside + "/keep.txt")};
         for (const RawZip::Member& member : payload(kind))
             members.push_back(member);
         return zipBytes(members);
     },
     // Hearthvale: the real "Put in mods folder" folder after it is installed; the
     // link or file of that name is passed over and nothing goes through it.
     true, true, 0, R, R, I},
    // The same with a plain file in the place of the folder that holds the rest.
    {"NeededFolderIsAFile",
     [](Kind kind, const Context&) {
         const QByteArray name = kind == Kind::Hearthvale ? "Hearthvale/Put in mods folder" : neededFolder(kind);
         Members members{fileMember(name, kHostileData)};
         for (const RawZip::Member& member : payload(kind))
             members.push_back(member);
         return zipBytes(members);
     },
     // Hearthvale: the real "Put in mods folder" folder after it is installed; the
     // link or file of that name is passed over and nothing goes through it.
     true, true, 0, R, R, I},
    {"RelativeLinkOutsideThenThrough",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{linkMember(p + "up", "../../../../.."), fileMember(p + "up/through.txt", kHostileData)};
     }),
     true, true, 1, R, R, R},
    // A link that stays inside, then a member written through it: the whole-archive extraction
    // refuses it; the Hearthvale installation writes the link and skips the folder of the same
    // name, which mods then holds.
    {"LinkInsideThenThrough",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{folderMember(p + "sub"), linkMember(p + "l", "sub"), fileMember(p + "l/through.txt", kHostileData)};
     }),
     true, true, 1, R, R, I},
    // ---- Members that lie ----
    {"BadCrc",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{lying(fileMember(p + "bad.txt", "data whose checksum lies"), [](RawZip::Member& m) { m.crc ^= 0x55aa; })};
     }),
     true, true, 1, R, R, R},
    {"LargerThanDeclared",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{lying(fileMember(p + "bomb.bin", QByteArray(1 << 20, '\0')), [](RawZip::Member& m) { m.size = 100; })};
     }),
     true, true, 1, R, R, R},
    {"DeclaresFourGigabytes",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{lying(fileMember(p + "bomb.bin", QByteArray(1000, '\0')), [](RawZip::Member& m) { m.size = 0xfffffffeu; })};
     }),
     true, true, 1, R, R, R},
    {"EncryptedMember",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{lying(RawZip::stored(p + "secret.txt", kHostileData), [](RawZip::Member& m) { m.flags |= 0x1; })};
     }),
     true, true, 1, R, R, R},
    {"Zip64Member",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{RawZip::zip64(p + "huge.bin", QByteArray(1000, '\0'), 5ull << 30)};
     }),
     true, true, 1, R, R, R},
    // A device in the archive's attributes is written as a plain file, never as a device.
    {"CharacterDeviceMember",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{lying(RawZip::stored(p + "device", "plain data"),
                              [](RawZip::Member& m) { m.externalAttributes = quint32(S_IFCHR | 0666) << 16; })};
     }),
     true, true, 1, I, I, I},
    // ---- Broken layouts ----
    {"Truncated",
     [](Kind kind, const Context&) {
         Members members = payload(kind);
         members.push_back(fileMember(prefixOf(kind) + "padding.bin", QByteArray(4000, 'p')));
         const QByteArray bytes = zipBytes(members);
         return bytes.left(bytes.size() / 2);
     },
     false, false, 0, R, R, R},
    // Two central records point at one local header.
    {"SharedLocalHeader",
     patched(
         [](Kind, const QByteArray& p, const Context&) {
             return Members{RawZip::stored(p + "one.txt", "shared data"), RawZip::stored(p + "two.txt", "shared data")};
         },
         [](QByteArray& bytes, const QByteArray& p) {
             const CentralRecord one = centralRecord(bytes, p + "one.txt");
             const CentralRecord two = centralRecord(bytes, p + "two.txt");
             put32At(bytes, two.at + 42, one.localOffset);
         }),
     true, true, 1, I, I, I},
    // The first member's data range covers the second member's local header and data; its
    // checksum is that of the whole range, so it reads as a valid member.
    {"OverlappingRanges",
     patched(
         [](Kind, const QByteArray& p, const Context&) {
             return Members{RawZip::stored(p + "outer.txt", "outer"), RawZip::stored(p + "inner.txt", "inner")};
         },
         [](QByteArray& bytes, const QByteArray& p) {
             const CentralRecord outer = centralRecord(bytes, p + "outer.txt");
             const CentralRecord inner = centralRecord(bytes, p + "inner.txt");
             const qint64 dataStart = outer.localOffset + 30 + outer.name.size();
             const qint64 end = inner.localOffset + 30 + inner.name.size() + inner.compressedSize;
             const QByteArray range = bytes.mid(dataStart, end - dataStart);
             put32At(bytes, outer.at + 16, testsupport::crc32Of(range));
             put32At(bytes, outer.at + 20, quint32(range.size()));
             put32At(bytes, outer.at + 24, quint32(range.size()));
         }),
     true, true, 1, I, I, I},
    {"CompressedSizePastTheEnd",
     patched([](Kind, const QByteArray& p, const Context&) { return Members{RawZip::stored(p + "huge.bin", kHostileData)}; },
             [](QByteArray& bytes, const QByteArray& p) {
                 const CentralRecord huge = centralRecord(bytes, p + "huge.bin");
                 put32At(bytes, huge.at + 20, 0x7ffffff0u);
                 put32At(bytes, huge.at + 24, 0x7ffffff0u);
             }),
     true, true, 1, R, R, R},
    {"LocalHeaderPastTheEnd",
     patched([](Kind, const QByteArray& p, const Context&) { return Members{RawZip::stored(p + "far.bin", kHostileData)}; },
             [](QByteArray& bytes, const QByteArray& p) {
                 put32At(bytes, centralRecord(bytes, p + "far.bin").at + 42, 0x7ffffff0u);
             }),
     true, true, 1, R, R, R},
    // ---- Sizes of the tree ----
    {"TwentyThousandMembers",
     inFront([](Kind, const QByteArray& p, const Context&) {
         Members members;
         members.reserve(20000);
         for (int i = 0; i < 20000; ++i)
             members.push_back(RawZip::stored(p + "many/m" + QByteArray::number(i), "x"));
         return members;
     }),
     true, true, 1, I, I, I},
    // A 4,000-byte name made of 200-byte components.
    {"FourThousandByteName",
     inFront([](Kind, const QByteArray& p, const Context&) {
         QByteArray name = p;
         for (int i = 0; i < 19; ++i)
             name += QByteArray(199, char('a' + i)) + '/';
         name += "end.txt";
         return Members{fileMember(name, "deep")};
     }),
     true, true, 1, I, I, I},
    {"ThreeHundredByteComponent",
     inFront([](Kind, const QByteArray& p, const Context&) {
         return Members{fileMember(p + QByteArray(300, 'n'), kHostileData)};
     }),
     true, true, 1, R, R, R},
};

class HostileArchiveTest : public HostileFixture, public ::testing::WithParamInterface<ArchiveCase> {
protected:
    // What no place may change: everything in the fixture but the destinations of the
    // installations (the work folders, also while they are being let go, bin and mods).
    // The installation's work folders (in folders of each run's own) and what Qt keeps in the
    // temporary folder are left out; so is the temporary folder itself (empty, or not).
    static Tree withoutTemporary(Tree tree)
    {
        tree.remove(QStringLiteral("tmp"));
        return tree;
    }
    Tree outsideDestinations()
    {
        return withoutTemporary(readTreeExcept(home().root(), {"tmp/hearthvale-run-", "tmp/.hearthvale-run-",
                                                               "home/.minecraft/bin", "home/.minecraft/mods"}));
    }
    // No file in the fixture holds the hostile data (the work folders aside).
    void expectNoHostileData(const char* where)
    {
        const Tree all = readTreeExcept(home().root(), {"tmp/hearthvale-run-", "tmp/.hearthvale-run-"});
        const QString hostileText = QString::fromLatin1(kHostileData);
        for (auto it = all.begin(); it != all.end(); ++it)
            EXPECT_NE(it.value(), hostileText) << where << ": hostile data written at " << it.key().toStdString();
    }
    static bool holdsSpecialFiles(const Tree& tree)
    {
        for (const QString& what : tree)
            if (what == QLatin1String("fifo") || what == QLatin1String("socket") || what == QLatin1String("device"))
                return true;
        return false;
    }
    size_t m_reports = 0;
    // A message box and report of a refused installation: the box is `shownPrefix` + detail,
    // the report's error text the detail + the zlib suffix.
    void expectRefusal(const QString& shownPrefix, const char* result, const char* action, bool detailIsSuffix = false)
    {
        ASSERT_EQ(dialogs.messageBoxes.size(), 1) << dialogs.messageBoxes.join(u'|').toStdString();
        const QString shown = dialogs.messageBoxes.first();
        EXPECT_TRUE(shown.startsWith(shownPrefix)) << shown.toStdString();
        const std::vector<Report> sent = waitForReports(++m_reports);
        ASSERT_EQ(sent.size(), m_reports);
        EXPECT_EQ(sent.back().action, QString::fromLatin1(action));
        EXPECT_EQ(sent.back().result, QString::fromLatin1(result));
        EXPECT_TRUE(sent.back().errormsg.endsWith(zlibSuffix())) << sent.back().errormsg.toStdString();
        const QString detail = sent.back().errormsg.chopped(zlibSuffix().size());
        EXPECT_TRUE(detail.startsWith(QStringLiteral("File "))) << detail.toStdString();
        if (detailIsSuffix) {
            EXPECT_TRUE(shown.endsWith(detail)) << shown.toStdString() << " / " << detail.toStdString();
        } else {
            EXPECT_EQ(shown, shownPrefix + detail);
        }
    }
    void expectSuccess(const char* action, const QString& successLine)
    {
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_TRUE(logSinceMark().contains(successLine)) << logSinceMark().join(u'|').toStdString();
        const std::vector<Report> sent = waitForReports(++m_reports);
        ASSERT_EQ(sent.size(), m_reports);
        EXPECT_EQ(sent.back(), (Report{QString::fromLatin1(action), "success", ""}));
    }
};

TEST_P(HostileArchiveTest, EveryPlaceEndsClearlyAndWritesNothingOutside)
{
    const ArchiveCase& c = GetParam();
    const Context context{sentinel().absolutePath().toUtf8()};
    QByteArray bytes[3];
    for (Kind kind : {Kind::Forge, Kind::Jar, Kind::Hearthvale})
        bytes[int(kind)] = c.make(kind, context);

    // The player's Minecraft folder, and the hostile archives in a download folder and elsewhere.
    Members vanilla = payload(Kind::Jar);
    const QByteArray vanillaJar = zipBytes(vanilla);
    ASSERT_TRUE(QDir().mkpath(bin().absolutePath()));
    ASSERT_TRUE(testsupport::writeBytes(jar(), vanillaJar));
    const Tree playersMods = {{"other-mod.jar", "the player's other mod"},
                              {"hearthvale-custom/config-custom.txt", "fallback_language=de\nvillages=on\n"}};
    makeTree(mods(), playersMods);
    const FileRef foundForge = home().writeFile(QStringLiteral("Downloads/forge-hostile.zip"), bytes[int(Kind::Forge)]);
    const FileRef foundHearthvale = home().writeFile(QStringLiteral("Downloads/Hearthvale4.3.2.zip"), bytes[int(Kind::Hearthvale)]);
    const FileRef chosenForge = elsewhere().child(QStringLiteral("forge-hostile.zip"));
    const FileRef chosenHearthvale = elsewhere().child(QStringLiteral("Hearthvale4.3.2.zip"));
    ASSERT_TRUE(testsupport::writeBytes(chosenForge, bytes[int(Kind::Forge)]));
    ASSERT_TRUE(testsupport::writeBytes(chosenHearthvale, bytes[int(Kind::Hearthvale)]));
    const FileRef goodForge = elsewhere().child(QStringLiteral("forge-good.zip"));
    ASSERT_TRUE(testsupport::writeBytes(goodForge, zipBytes(payload(Kind::Forge))));
    const Tree before = outsideDestinations();

    // ---- The searches (run by the open event) ----
    {
        SCOPED_TRACE("searches");
        WMain* w = openWindow();
        EXPECT_EQ(w->forgefile, c.forgeTaken ? foundForge : FileRef());
        EXPECT_EQ(w->hearthvalefile, c.hearthvaleTaken ? foundHearthvale : FileRef());
        QStringList expected;
        if (c.forgeTaken)
            expected << loc::foundvalidforge() + foundForge.absolutePath();
        if (c.hearthvaleTaken)
            expected << loc::foundvalidhearthvale() + foundHearthvale.absolutePath();
        EXPECT_EQ(logLines(), expected);
    }
    // ---- The choosers ----
    WMain* w = openWindow();
    {
        SCOPED_TRACE("choosers");
        w->forgefile = FileRef();
        w->hearthvalefile = FileRef();
        dialogs.openFileAnswers.push_back(chosenForge);
        dialogs.openFileAnswers.push_back(chosenHearthvale);
        w->PBForgeSelect_Action(w->PBForgeSelect());
        w->PBModLoaderSelect1_Action(w->PBModLoaderSelect1());
        EXPECT_EQ(w->forgefile, c.forgeTaken ? chosenForge : FileRef());
        EXPECT_EQ(w->hearthvalefile, c.hearthvaleTaken ? chosenHearthvale : FileRef());
        EXPECT_EQ(dialogs.beeps, int(!c.forgeTaken) + int(!c.hearthvaleTaken));
    }
    // ---- The languages of the archive, whether or not it was taken ----
    {
        SCOPED_TRACE("languages");
        w->hearthvalefile = chosenHearthvale;
        const int rowsBefore = w->PMFallback()->count();
        w->loadlanguages();
        EXPECT_EQ(w->PMFallback()->count() - rowsBefore, c.languages);
        w->PMFallback()->setCurrentIndex(0);
    }
    EXPECT_EQ(treeDiff(before, outsideDestinations()), QString());
    EXPECT_EQ(treeDiff(playersMods, readTree(mods())), QString());
    EXPECT_EQ(testsupport::readBytes(jar()), vanillaJar);
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty());

    // ---- installforge: the archive as the Forge archive, then as minecraft.jar ----
    struct ForgeRun {
        const char* what;
        FileRef forge;
        QByteArray jarBytes;
        Outcome outcome;
        QString shownPrefix;
        const char* result;
    };
    const ForgeRun forgeRuns[] = {
        {"as the Forge archive", chosenForge, vanillaJar, c.forge, loc::errorforgearchiveopen(), "errorextrhv"},
        {"as minecraft.jar", goodForge, bytes[int(Kind::Jar)], c.jar, loc::errorminecraftopening(), "errorextrmnjar"},
    };
    for (const ForgeRun& run : forgeRuns) {
        SCOPED_TRACE(run.what);
        testsupport::removeTree(bin());
        ASSERT_TRUE(QDir().mkpath(bin().absolutePath()));
        ASSERT_TRUE(testsupport::writeBytes(jar(), run.jarBytes));
        dialogs.messageBoxes.clear();
        // Detection opens the jar too: none of these jars holds Forge.
        w->Checkstatus();
        EXPECT_FALSE(w->forgeok);
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty());
        w->minecraftfolder = minecraft();
        w->forgefile = run.forge;
        const Tree outside = outsideDestinations();
        mark();

        w->installforge();

        EXPECT_EQ(treeDiff(outside, outsideDestinations()), QString());
        expectNoHostileData(run.what);
        EXPECT_FALSE(holdsSpecialFiles(readTree(bin())));
        if (run.outcome == Outcome::Refused) {
            expectRefusal(run.shownPrefix, run.result, "forgeinstall");
            EXPECT_FALSE(logSinceMark().contains(loc::forgesuccess()));
            EXPECT_EQ(namesIn(bin()), QStringList{"minecraft.jar"}) << "bin is as it was";
            EXPECT_EQ(testsupport::readBytes(jar()), run.jarBytes);
        } else {
            expectSuccess("forgeinstall", loc::forgesuccess());
            EXPECT_EQ(namesIn(bin()), (QStringList{"minecraft-bck.jar", "minecraft.jar"}));
            EXPECT_EQ(testsupport::readBytes(backup()), run.jarBytes) << "the backup is the old jar";
            const QStringList members = zipMembers(jar());
            EXPECT_TRUE(members.contains(QStringLiteral("mod_MinecraftForge.class"))) << "the new jar opens and holds Forge";
            EXPECT_TRUE(members.contains(QStringLiteral("a.class")));
        }
    }

    // ---- installhearthvale ----
    {
        SCOPED_TRACE("installhearthvale");
        dialogs.messageBoxes.clear();
        w->minecraftfolder = minecraft();
        w->hearthvalefile = chosenHearthvale;
        w->hearthvaleversion = QString();
        w->CBHearthvaleCustom()->setChecked(true);
        w->CBOldBlockIds()->setChecked(false);
        w->PMFallback()->setCurrentIndex(0);
        const Tree outside = outsideDestinations();
        mark();

        w->installhearthvale();

        EXPECT_EQ(treeDiff(outside, outsideDestinations()), QString());
        expectNoHostileData("installhearthvale");
        const Tree after = readTree(mods());
        EXPECT_FALSE(holdsSpecialFiles(after));
        for (auto it = playersMods.begin(); it != playersMods.end(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << "the player's " << it.key().toStdString();
        if (c.hearthvale == Outcome::Refused) {
            const QString shownPrefix = loc::errorfolderextraction().section(QStringLiteral("<0>"), 0, 0);
            expectRefusal(shownPrefix, "errorextrhearthcust", "hearthvaleinstall", true);
            EXPECT_FALSE(logSinceMark().contains(loc::hearthvalesuccess()));
            EXPECT_EQ(treeDiff(playersMods, after), QString()) << "the failing item is the first one: mods keeps nothing of it";
        } else {
            expectSuccess("hearthvaleinstall", loc::hearthvalesuccess());
            EXPECT_TRUE(after.contains(QStringLiteral("hearthvale/readme.txt")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hostile
