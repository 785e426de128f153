// The folder tree of an archive: order, implied folders, hidden Mac metadata, names, lookups.
#include "platform/zip/ziparchive.h"
#include "ziptestutil.h"

using platform::zip::ZipArchive;
using platform::zip::ZipFolderItem;
using testsupport::RawZip;
using testsupport::ZipFixture;

namespace {

// Lists a folder's direct children in index order and appends "/" to each folder's name, so a file
// and a folder of the same name stay apart in expectations, as "same" and "same/".
QStringList namesOf(const ZipFolderItem* folder)
{
    QStringList names;
    for (int i = 0; i < folder->count(); ++i)
        names.append(folder->item(i)->name() + (folder->item(i)->isFolder() ? QStringLiteral("/") : QString()));
    return names;
}

// Keeps one ZipArchive per test, so the root returned by openTree stays usable while the test
// walks the tree.
class ZipTree : public ziptest::ZipTest {
protected:
    // Writes the fixture as tree.zip in the test's temporary folder, opens it and returns the
    // root. EXPECT is used rather than ASSERT because gtest's ASSERT cannot appear in a function
    // that returns a value, so a failed open does not stop the test here.
    ZipFolderItem* openTree(const ZipFixture& fixture)
    {
        EXPECT_TRUE(fixture.write(path("tree.zip")));
        EXPECT_TRUE(m_archive.open(ref("tree.zip"))) << m_archive.errorText().toStdString();
        return m_archive.root();
    }
    ZipArchive m_archive;
};

TEST_F(ZipTree, ChildrenKeepTheOrderOfFirstAppearance)
{
    // Root children follow first appearance, not the alphabet: b comes before a.txt, folder c
    // comes next, and "B" is a separate folder from "b". The member "b/x2.txt", added last, lands
    // after sub/ inside b.
    ZipFolderItem* root = openTree(ZipFixture()
                                       .addFile("b/x.txt", "x")
                                       .addFile("a.txt", "a")
                                       .addFile("b/y.txt", "y")
                                       .addFolder("c")
                                       .addFile("b/sub/z.txt", "z")
                                       .addFile("B/w.txt", "w")
                                       .addFile("b/x2.txt", "x2"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(namesOf(root), (QStringList{"b/", "a.txt", "c/", "B/"}));
    // sub/ exists only because of "b/sub/z.txt", yet it takes its place among b's children by when
    // it first appeared.
    EXPECT_EQ(namesOf(root->item(0)), (QStringList{"x.txt", "y.txt", "sub/", "x2.txt"}));
    // item(0) is b and item(2) of b is sub; its only child reports the full member path.
    EXPECT_EQ(root->item(0)->item(2)->item(0)->path(), QStringLiteral("b/sub/z.txt"));
    // The root has four children, so index 4 and index -1 both give nullptr instead of failing.
    EXPECT_EQ(root->item(4), nullptr);
    EXPECT_EQ(root->item(-1), nullptr);
    EXPECT_EQ(root->name(), QString());
    EXPECT_EQ(root->path(), QString());
    // memberPaths keeps the archive's own member order, including the folder entry "c/" with its
    // trailing slash, whatever the grouping in the tree.
    EXPECT_EQ(m_archive.memberPaths(),
              (QStringList{"b/x.txt", "a.txt", "b/y.txt", "c/", "b/sub/z.txt", "B/w.txt", "b/x2.txt"}));
}

TEST_F(ZipTree, FoldersThatOnlyPrefixMembersAreItems)
{
    // The only member is one deep file; every folder along its path still becomes an item although
    // no member names it.
    ZipFolderItem* root = openTree(ZipFixture().addFile("Hearthvale/Put in mods folder/hearthvale/languages/en_US.lang", "en"));
    ASSERT_EQ(root->count(), 1);
    ZipFolderItem* top = root->item(0);
    EXPECT_TRUE(top->isFolder());
    ASSERT_TRUE(top->hasChild(QStringLiteral("Put in mods folder")));
    ZipFolderItem* mods = top->child(QStringLiteral("Put in mods folder"));
    EXPECT_EQ(mods->count(), 1);
    ZipFolderItem* languages = mods->child(QStringLiteral("hearthvale"))->child(QStringLiteral("languages"));
    ASSERT_NE(languages, nullptr);
    // An implied folder's path has no trailing slash.
    EXPECT_EQ(languages->path(), QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages"));
    ASSERT_EQ(languages->count(), 1);
    // The file at the end of the path is not a folder, has no children, and its parent leads back
    // to the folder that holds it.
    EXPECT_FALSE(languages->item(0)->isFolder());
    EXPECT_EQ(languages->item(0)->count(), 0);
    EXPECT_EQ(languages->item(0)->parent(), languages);
}

TEST_F(ZipTree, MacMetadataIsHidden)
{
    // Only a top-level __MACOSX folder counts as metadata. Its folder entry and its members
    // disappear from the tree and from memberPaths, while dir/__MACOSX under another folder stays.
    ZipFolderItem* root = openTree(ZipFixture()
                                       .addFolder("__MACOSX/")
                                       .addFile("__MACOSX/._a.txt", "meta")
                                       .addFile("a.txt", "a")
                                       .addFile("__MACOSX/dir/._b.txt", "meta")
                                       .addFile("dir/b.txt", "b")
                                       .addFile("dir/__MACOSX/kept.txt", "only the top-level folder is metadata"));
    EXPECT_EQ(namesOf(root), (QStringList{"a.txt", "dir/"}));
    EXPECT_EQ(namesOf(root->item(1)), (QStringList{"b.txt", "__MACOSX/"}));
    EXPECT_FALSE(root->hasChild(QStringLiteral("__MACOSX")));
    EXPECT_EQ(m_archive.memberPaths(), (QStringList{"a.txt", "dir/b.txt", "dir/__MACOSX/kept.txt"}));
}

TEST_F(ZipTree, IdentityIsExactButLookupIgnoresCase)
{
    // "Read Me.txt" and "READ ME.TXT" differ only in case, and "same" is both a file and the first
    // folder of another member; each of these becomes its own item.
    ZipFolderItem* root = openTree(ZipFixture()
                                       .addFile("Read Me.txt", "1")
                                       .addFile("READ ME.TXT", "2")
                                       .addFile("mod_MinecraftForge.class", "3")
                                       .addFile("same", "file")
                                       .addFile("same/inside", "a folder of the same name"));
    EXPECT_EQ(namesOf(root), (QStringList{"Read Me.txt", "READ ME.TXT", "mod_MinecraftForge.class", "same", "same/"}));
    // child() compares names without regard to case and returns the first match in order, so both
    // spellings find item(0).
    EXPECT_EQ(root->child(QStringLiteral("read me.txt")), root->item(0));
    EXPECT_EQ(root->child(QStringLiteral("READ ME.TXT")), root->item(0)); // the first match
    EXPECT_TRUE(root->hasChild(QStringLiteral("MOD_MINECRAFTFORGE.CLASS")));
    // Lookup matches whole names only: a name missing its extension is not found, and neither is
    // an empty name.
    EXPECT_FALSE(root->hasChild(QStringLiteral("mod_MinecraftForge")));
    EXPECT_FALSE(root->hasChild(QString()));
    EXPECT_EQ(root->child(QStringLiteral("nothing")), nullptr);
}

TEST_F(ZipTree, NamesAreDecodedAsUtf8AndOtherwiseAsCp437)
{
    // RawZip writes names as raw bytes, so a test can give the archive encodings that ZipFixture
    // would not produce.
    RawZip raw;
    RawZip::Member utf8 = RawZip::stored("\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", "utf-8");
    // Sets the flag that marks this member's name as UTF-8; the next member has the same kind of
    // multibyte name without it.
    utf8.flags = 0x800;
    raw.add(utf8);
    raw.add(RawZip::stored("\xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8 without its flag"));
    // The expectation shows these bytes ending up as the same characters as the first member's
    // folder name, followed by ".txt".
    raw.add(RawZip::stored("\x82t\x82.txt", "cp437"));
    ASSERT_TRUE(raw.write(path("names.zip")));
    ASSERT_TRUE(m_archive.open(ref("names.zip")));
    EXPECT_EQ(namesOf(m_archive.root()),
              (QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9/"), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac.txt"),
                           QString::fromUtf8("\xc3\xa9t\xc3\xa9.txt")}));
    EXPECT_EQ(m_archive.root()->item(0)->item(0)->name(), QString::fromUtf8("caf\xc3\xa9.txt"));
}

TEST_F(ZipTree, HostileNamesAreItemsLikeAnyOther)
{
    RawZip raw;
    // Names with "..", a leading slash and an empty segment are not refused while the tree is
    // built; they are split on "/" like any other.
    raw.add(RawZip::stored("../up.txt", "1")).add(RawZip::stored("/abs.txt", "2")).add(RawZip::stored("a//b", "3"));
    ASSERT_TRUE(raw.write(path("hostile.zip")));
    ASSERT_TRUE(m_archive.open(ref("hostile.zip")));
    // "/abs.txt" starts with an empty-named folder, which namesOf shows as "/", and "a//b" gives a
    // an empty-named child folder in the same way.
    EXPECT_EQ(namesOf(m_archive.root()), (QStringList{"../", "/", "a/"}));
    EXPECT_EQ(namesOf(m_archive.root()->item(2)), (QStringList{"/"}));
}

TEST_F(ZipTree, LinksAreItemsThatAreNotFolders)
{
    // The symlink member is found by name inside d and reports isLink but not isFolder.
    ZipFolderItem* root = openTree(ZipFixture().addFile("d/f.txt", "f").addSymlink("d/l", "f.txt"));
    ZipFolderItem* link = root->item(0)->child(QStringLiteral("l"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isLink());
    EXPECT_FALSE(link->isFolder());
}

} // namespace
