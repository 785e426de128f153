// Extraction of one item of the tree to its own place.
#include "platform/zip/ziparchive.h"
#include "ziptestutil.h"

using platform::zip::ZipArchive;
using platform::zip::ZipFolderItem;
using testsupport::RawZip;
using testsupport::ZipFixture;

namespace {

// Every test extracts from one archive laid down here: a Hearthvale tree with a link inside it, an
// empty folder, a link named escape whose target climbs one level above its own folder, and a
// __MACOSX member that makes a second top folder.
class ZipItemExtract : public ziptest::ZipTest {
protected:
    void SetUp() override
    {
        ziptest::ZipTest::SetUp();
        ASSERT_TRUE(ZipFixture()
                        .addFile("Hearthvale/Put in mods folder/hearthvale/languages/en_US.lang", "english")
                        .addFile("Hearthvale/Put in mods folder/hearthvale/config/base.cfg", "cfg", 0640)
                        .addSymlink("Hearthvale/Put in mods folder/hearthvale/current", "languages/en_US.lang")
                        .addFile("Hearthvale/Put in mods folder/Hearthvale-readme.txt", "read me")
                        .addFolder("Hearthvale/Put in mods folder/hearthvale-custom/")
                        .addSymlink("Hearthvale/Put in mods folder/escape", "../Put in minecraft folder")
                        .addFile("__MACOSX/Hearthvale/Put in mods folder/._Hearthvale-readme.txt", "meta")
                        .write(path("Hearthvale4.3.2.zip")));
        ASSERT_TRUE(m_archive.open(ref("Hearthvale4.3.2.zip")));
        // Hearthvale has no folder member of its own and is taken as root item 0 because it is the
        // first top folder added; m_mods is the folder whose parts the tests extract.
        m_mods = m_archive.root()->item(0)->child(QStringLiteral("Put in mods folder"));
        ASSERT_NE(m_mods, nullptr);
        // A file item's extraction fails when the destination's folder is missing, so mods must
        // exist before anything is extracted into it.
        makeFolder("mods");
    }
    // AFileItemBecomesTheDestinationFile looks the readme up as "hearthvale-readme.txt", while it
    // is stored with a capital H, and asserts it is found; child() is therefore expected to match
    // names without regard to case.
    ZipFolderItem* item(const char* name) const { return m_mods->child(QString::fromUtf8(name)); }

    ZipArchive m_archive;
    // Points into m_archive's tree, so it is used only while m_archive is open.
    ZipFolderItem* m_mods = nullptr;
};

TEST_F(ZipItemExtract, AFolderItemBecomesTheDestinationWithItsSubtree)
{
    ZipFolderItem* hearthvale = item("hearthvale");
    // The destination is the folder made for the item itself, not its parent: mods/hearthvale
    // receives the item's children.
    ASSERT_TRUE(hearthvale->extract(ref("mods/hearthvale"))) << hearthvale->errorText().toStdString();
    EXPECT_TRUE(hearthvale->errorText().isEmpty());
    // Only the item's subtree lands; the readme, escape and the empty folder beside it stay out.
    EXPECT_EQ(listing("mods"), (QStringList{"hearthvale/", "hearthvale/config/", "hearthvale/config/base.cfg",
                                            "hearthvale/current -> languages/en_US.lang", "hearthvale/languages/",
                                            "hearthvale/languages/en_US.lang"}));
    // Reading through the extracted link reaches en_US.lang, so its relative target is written
    // unchanged and resolves inside the new tree.
    EXPECT_EQ(fileData("mods/hearthvale/current"), QByteArray("english"));
    EXPECT_EQ(permissions("mods/hearthvale/config/base.cfg"), mode_t(0640));
}

TEST_F(ZipItemExtract, AFileItemBecomesTheDestinationFile)
{
    ZipFolderItem* readme = item("hearthvale-readme.txt");
    ASSERT_NE(readme, nullptr);
    ASSERT_TRUE(readme->extract(ref("mods/Hearthvale-readme.txt")));
    EXPECT_EQ(listing("mods"), QStringList{"Hearthvale-readme.txt"});
    EXPECT_EQ(fileData("mods/Hearthvale-readme.txt"), QByteArray("read me"));

    // Over an existing file, and over a link whose target stays as it was.
    makeFile("mods/old.txt", "old");
    ASSERT_TRUE(readme->extract(ref("mods/old.txt")));
    EXPECT_EQ(fileData("mods/old.txt"), QByteArray("read me"));
    makeFile("victim.txt", "precious");
    // mods/linked.txt is a link to victim.txt outside mods; extracting onto it replaces the link
    // itself instead of writing through it.
    makeLink("mods/linked.txt", path("victim.txt"));
    ASSERT_TRUE(readme->extract(ref("mods/linked.txt")));
    EXPECT_FALSE(isLink("mods/linked.txt"));
    EXPECT_EQ(fileData("victim.txt"), QByteArray("precious"));

    // A link item is written as the link itself, also over a link already there.
    ZipFolderItem* current = item("hearthvale")->child(QStringLiteral("current"));
    ASSERT_TRUE(current->extract(ref("mods/current")));
    ASSERT_TRUE(current->extract(ref("mods/current")));
    // The link is written although languages/en_US.lang does not exist under mods: its target text
    // is copied, not checked.
    EXPECT_EQ(listing("mods"), (QStringList{"Hearthvale-readme.txt", "current -> languages/en_US.lang", "linked.txt",
                                            "old.txt"}));
}

TEST_F(ZipItemExtract, AnImpliedOrEmptyFolderItemIsMadeWhenMissing)
{
    ASSERT_TRUE(item("hearthvale-custom")->extract(ref("mods/hearthvale-custom")));
    // Escape then sits in whole/Put in mods folder, so ../Put in minecraft folder resolves to
    // whole/Put in minecraft folder, still inside whole.
    ASSERT_TRUE(m_archive.root()->item(0)->extract(ref("whole")));
    EXPECT_EQ(listing("mods"), QStringList{"hearthvale-custom/"});
    EXPECT_TRUE(listing("whole").contains(QStringLiteral("Put in mods folder/hearthvale/languages/en_US.lang")));
    // Judged from the item extracted, this link stays inside.
    EXPECT_TRUE(listing("whole").contains(QStringLiteral("Put in mods folder/escape -> ../Put in minecraft folder")));
}

TEST_F(ZipItemExtract, FailuresCarryATextAndStayInside)
{
    // The link climbs out of the extracted item: refused.
    ZipFolderItem* mods = m_mods;
    // Here mods/all stands for Put in mods folder, so escape's target resolves to mods/Put in
    // minecraft folder, outside mods/all; the whole extraction fails and the text names the member
    // by its archive path.
    EXPECT_FALSE(mods->extract(ref("mods/all")));
    EXPECT_EQ(mods->errorText(), QStringLiteral("File Hearthvale/Put in mods folder/escape: the link leads outside the destination folder"));
    // The archive keeps the same text as the failing item.
    EXPECT_EQ(m_archive.errorText(), mods->errorText());
    EXPECT_FALSE(exists("mods/Put in minecraft folder"));

    // A file item whose destination's folder is missing.
    ZipFolderItem* readme = item("Hearthvale-readme.txt");
    EXPECT_FALSE(readme->extract(ref("nowhere/readme.txt")));
    EXPECT_TRUE(readme->errorText().startsWith(QStringLiteral("File Hearthvale/Put in mods folder/Hearthvale-readme.txt: ")));
    EXPECT_FALSE(exists("nowhere"));

    // A folder item onto a file, and onto a link to a folder elsewhere.
    makeFile("mods/blocked", "file");
    EXPECT_FALSE(item("hearthvale")->extract(ref("mods/blocked")));
    EXPECT_FALSE(item("hearthvale")->errorText().isEmpty());
    makeFolder("elsewhere");
    // mods/hearthvale is now a link to a folder outside mods; the extraction is refused and
    // nothing is written through it.
    makeLink("mods/hearthvale", path("elsewhere"));
    EXPECT_FALSE(item("hearthvale")->extract(ref("mods/hearthvale")));
    EXPECT_TRUE(listing("elsewhere").isEmpty());

    // A later success clears the item's text.
    EXPECT_TRUE(readme->extract(ref("mods/readme.txt")));
    EXPECT_TRUE(readme->errorText().isEmpty());
}

TEST_F(ZipItemExtract, HostileNamesBelowAnItemAreRefused)
{
    RawZip raw;
    raw.add(RawZip::stored("x/ok.txt", "ok")).add(RawZip::stored("x/../../evil.txt", "x"));
    ASSERT_TRUE(raw.write(path("hostile.zip")));
    ZipArchive hostile;
    ASSERT_TRUE(hostile.open(ref("hostile.zip")));
    ZipFolderItem* x = hostile.root()->item(0);
    makeFolder("dest");
    EXPECT_FALSE(x->extract(ref("dest/x")));
    // The first place refused is the folder "..", implied by the member's path.
    EXPECT_EQ(x->errorText(), QStringLiteral("File x/..: the name leads outside the destination folder"));
    EXPECT_FALSE(exists("evil.txt"));
    EXPECT_FALSE(exists("dest/evil.txt"));
}

} // namespace
