// Writing archives: storing trees from disk, closing, copying members between archives.
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipextractor.h"
#include "ziptestutil.h"


using platform::zip::ZipArchive;
using platform::zip::ZipExtractor;
using platform::zip::ZipFolderItem;
using testsupport::ZipFixture;
using ziptest::compressible;
using ziptest::RawMember;
using ziptest::readRaw;

namespace {

using ZipStore = ziptest::ZipTest;

TEST_F(ZipStore, StoresATreeAndReadsItBack)
{
    makeFile("M/a.txt", "alpha");
    makeFile("M/.hidden", "dot file");
    // The bytes are highly compressible, so the class member is expected to deflate to under a
    // tenth of its 200000 bytes.
    makeFile("M/sub/b.class", compressible(200000));
    // The image is expected stored as it is, while the class file is deflated.
    makeFile("M/sub/image.png", "\x89PNG pretend");
    makeFile("M/sub/empty.txt", QByteArray());
    makeFolder("M/sub/emptyfolder");
    makeLink("M/sub/link", "../a.txt");
    // The 0750 mode must survive the round trip through the archive.
    ASSERT_EQ(::chmod(QFile::encodeName(path("M/a.txt")).constData(), 0750), 0);
    makeFile("top.txt", "top");

    {
        ZipArchive archive;
        ASSERT_TRUE(archive.open(ref("new.jar"), true)) << archive.errorText().toStdString();
        // store returns the new item; M holds three items: .hidden, a.txt and sub.
        ZipFolderItem* stored = archive.root()->store(ref("M"));
        ASSERT_NE(stored, nullptr) << archive.root()->errorText().toStdString();
        EXPECT_EQ(stored->name(), QStringLiteral("M"));
        EXPECT_TRUE(stored->isFolder());
        EXPECT_EQ(stored->count(), 3);
        ZipFolderItem* top = archive.root()->store(ref("top.txt"));
        ASSERT_NE(top, nullptr);
        // Root items keep the order they were stored in.
        EXPECT_EQ(archive.root()->item(1), top);
        EXPECT_TRUE(archive.root()->errorText().isEmpty());
        EXPECT_TRUE(archive.compact());
        ASSERT_TRUE(archive.close()) << archive.errorText().toStdString();
    }

    ZipArchive reread;
    ASSERT_TRUE(reread.open(ref("new.jar")));
    // Each folder gets its own member ending in a slash, just before its contents, and a folder's
    // entries come in byte order of their names: .hidden precedes a.txt, and empty.txt precedes
    // emptyfolder/.
    EXPECT_EQ(reread.memberPaths(), (QStringList{"M/", "M/.hidden", "M/a.txt", "M/sub/", "M/sub/b.class",
                                                "M/sub/empty.txt", "M/sub/emptyfolder/", "M/sub/image.png",
                                                "M/sub/link", "top.txt"}));
    EXPECT_TRUE(reread.root()->item(0)->child(QStringLiteral("sub"))->child(QStringLiteral("link"))->isLink());

    ZipExtractor extractor;
    ASSERT_TRUE(extractor.extract(ref("new.jar"), ref("back"))) << extractor.errorText().toStdString();
    EXPECT_EQ(listing("back"), (QStringList{"M/", "M/.hidden", "M/a.txt", "M/sub/", "M/sub/b.class", "M/sub/empty.txt",
                                           "M/sub/emptyfolder/", "M/sub/image.png", "M/sub/link -> ../a.txt", "top.txt"}));
    for (const char* file : {"M/a.txt", "M/.hidden", "M/sub/b.class", "M/sub/image.png", "M/sub/empty.txt", "top.txt"})
        EXPECT_EQ(fileData(QStringLiteral("back/") + file), fileData(file)) << file;
    EXPECT_EQ(permissions("back/M/a.txt"), mode_t(0750));

    const RawMember classFile = readRaw(path("new.jar"), "M/sub/b.class");
    EXPECT_EQ(classFile.method, ZIP_CM_DEFLATE);
    EXPECT_LT(classFile.compressedSize, 20000u);
    EXPECT_EQ(readRaw(path("new.jar"), "M/sub/image.png").method, ZIP_CM_STORE);
    // A link member holds its target as data and carries S_IFLNK in the top 16 bits of the
    // external attributes, where Unix modes go.
    const RawMember link = readRaw(path("new.jar"), "M/sub/link");
    EXPECT_EQ(link.data, QByteArray("../a.txt"));
    EXPECT_TRUE(S_ISLNK(link.attributes >> 16));
}

// Absolute links to a folder and to a file outside the stored tree are each stored as a link whose
// data is the target path; nothing beneath outlink becomes a member, and the secret's bytes appear
// nowhere in the archive.
TEST_F(ZipStore, ALinkIsStoredAsALinkAndItsTargetIsNeverVisited)
{
    makeFile("outside/secret.txt", "never stored");
    makeLink("M/outlink", path("outside"));
    makeLink("toplink", path("outside/secret.txt"));
    ZipArchive archive;
    ASSERT_TRUE(archive.open(ref("links.zip"), true));
    ASSERT_NE(archive.root()->store(ref("M")), nullptr);
    ZipFolderItem* top = archive.root()->store(ref("toplink"));
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->isLink());
    ASSERT_TRUE(archive.close());
    EXPECT_EQ(readRaw(path("links.zip"), "M/outlink").data, path("outside").toUtf8());
    EXPECT_EQ(readRaw(path("links.zip"), "toplink").data, path("outside/secret.txt").toUtf8());
    EXPECT_FALSE(readRaw(path("links.zip"), "M/outlink/secret.txt").found);
    EXPECT_FALSE(fileData("links.zip").contains("never stored"));
}

TEST_F(ZipStore, AddsToAnExistingArchiveAndIntoAFolderItem)
{
    ASSERT_TRUE(ZipFixture().addFile("old/kept.txt", "kept").addFile("x.txt", "x").write(path("existing.zip")));
    makeFile("new.txt", "new");
    makeFile("inner.txt", "inner");
    {
        ZipArchive archive;
        ASSERT_TRUE(archive.open(ref("existing.zip"), true));
        ASSERT_EQ(archive.root()->count(), 2);
        ASSERT_NE(archive.root()->store(ref("new.txt")), nullptr);
        // old exists only as implied by old/kept.txt, yet child() finds it and store adds the new
        // file below it.
        ZipFolderItem* inner = archive.root()->child(QStringLiteral("old"))->store(ref("inner.txt"));
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->path(), QStringLiteral("old/inner.txt"));
        ASSERT_TRUE(archive.close());
    }
    ZipArchive reread;
    ASSERT_TRUE(reread.open(ref("existing.zip")));
    // Existing members keep their place, and new ones follow in the order they were stored.
    EXPECT_EQ(reread.memberPaths(), (QStringList{"old/kept.txt", "x.txt", "new.txt", "old/inner.txt"}));
    EXPECT_EQ(readRaw(path("existing.zip"), "old/kept.txt").data, QByteArray("kept"));
}

TEST_F(ZipStore, StoreFailuresAreResultsWithATextNamingTheFile)
{
    makeFile("a.txt", "a");
    ZipArchive archive;
    ASSERT_TRUE(archive.open(ref("fail.zip"), true));
    ZipFolderItem* root = archive.root();
    ASSERT_NE(root->store(ref("a.txt")), nullptr);

    // A second a.txt in the same folder is refused, and the text names the source file on disk,
    // not the member.
    EXPECT_EQ(root->store(ref("a.txt")), nullptr); // the name is taken
    EXPECT_TRUE(root->errorText().startsWith(QStringLiteral("File ") + path("a.txt") + QStringLiteral(": ")))
        << root->errorText().toStdString();
    EXPECT_EQ(archive.errorText(), root->errorText());

    EXPECT_EQ(root->store(ref("missing.txt")), nullptr);
    EXPECT_TRUE(root->errorText().startsWith(QStringLiteral("File ") + path("missing.txt") + QStringLiteral(": ")));

    ZipFolderItem* file = root->child(QStringLiteral("a.txt"));
    // A file item cannot hold items, so storing into it fails.
    EXPECT_EQ(file->store(ref("a.txt")), nullptr); // only folders hold items
    EXPECT_FALSE(file->errorText().isEmpty());
    // The failed stores leave the archive closable, with a.txt written.
    EXPECT_TRUE(archive.close()) << archive.errorText().toStdString();

    ZipArchive readOnly;
    ASSERT_TRUE(readOnly.open(ref("fail.zip")));
    // An archive opened only for reading refuses both store and addFromArchive.
    EXPECT_EQ(readOnly.root()->store(ref("a.txt")), nullptr);
    EXPECT_FALSE(readOnly.root()->errorText().isEmpty());
    EXPECT_FALSE(readOnly.addFromArchive(readOnly, QStringLiteral("a.txt"), QStringLiteral("b.txt")));
    EXPECT_TRUE(readOnly.close());
}

TEST_F(ZipStore, AFailedCloseLeavesTheExistingFileAsItWas)
{
    ASSERT_TRUE(ZipFixture().addFile("kept.txt", "kept").write(path("jar.zip")));
    const QByteArray before = fileData("jar.zip");
    makeFile("vanishing.txt", "soon gone");
    ZipArchive archive;
    ASSERT_TRUE(archive.open(ref("jar.zip"), true));
    ASSERT_NE(archive.root()->store(ref("vanishing.txt")), nullptr);
    // store has already succeeded, so a close that fails once the source is gone shows the file is
    // read at close, not at store.
    ASSERT_TRUE(QFile::remove(path("vanishing.txt")));
    EXPECT_FALSE(archive.close());
    EXPECT_TRUE(archive.errorText().startsWith(QStringLiteral("File ") + path("jar.zip") + QStringLiteral(": ")))
        << archive.errorText().toStdString();
    EXPECT_FALSE(archive.isOpen());
    EXPECT_EQ(fileData("jar.zip"), before);
    // Besides jar.zip, nothing is left in the test folder; vanishing.txt was removed by the test
    // itself.
    EXPECT_EQ(listing(QString()), (QStringList{"jar.zip"}));
}

TEST_F(ZipStore, AFileThatBecameALinkBeforeCloseIsNotFollowed)
{
    makeFile("outside/secret.txt", "never stored");
    makeFile("M/data.txt", "data");
    ZipArchive archive;
    ASSERT_TRUE(archive.open(ref("race.zip"), true));
    ASSERT_NE(archive.root()->store(ref("M")), nullptr);
    ASSERT_TRUE(QFile::remove(path("M/data.txt")));
    // Between store and close the stored file is replaced by a link to a secret outside the tree;
    // close fails instead of reading through the link.
    makeLink("M/data.txt", path("outside/secret.txt"));
    EXPECT_FALSE(archive.close());
    EXPECT_FALSE(fileData("race.zip").contains("never stored"));
}

TEST_F(ZipStore, AnArchiveDroppedWhileOpenIsClosed)
{
    makeFile("a.txt", "written on drop");
    {
        ZipArchive archive;
        ASSERT_TRUE(archive.open(ref("dropped.zip"), true));
        // Leaving the scope destroys the open archive, and that writes it out as close would.
        ASSERT_NE(archive.root()->store(ref("a.txt")), nullptr);
    }
    EXPECT_EQ(readRaw(path("dropped.zip"), "a.txt").data, QByteArray("written on drop"));
}

TEST_F(ZipStore, CopiesMembersWithoutDeflatingThemAgain)
{
    const QByteArray text = compressible(100000);
    ASSERT_TRUE(ZipFixture()
                    .addFile("net/Block.class", text)
                    .addFile("run.sh", "#!/bin/sh\n", 0755, ZipFixture::Method::Store)
                    .addFolder("META-INF")
                    .write(path("source.jar")));
    // Read before copying, to compare the copied member's compressed size and time against.
    const RawMember original = readRaw(path("source.jar"), "net/Block.class");
    ZipArchive source;
    ASSERT_TRUE(source.open(ref("source.jar")));
    {
        ZipArchive target;
        ASSERT_TRUE(target.open(ref("target.jar"), true));
        EXPECT_TRUE(target.addFromArchive(source, QStringLiteral("net/Block.class")));
        // The third argument gives the member a new path; bin comes into being as an implied
        // folder.
        EXPECT_TRUE(target.addFromArchive(source, QStringLiteral("run.sh"), QStringLiteral("bin/run.sh")));
        EXPECT_TRUE(target.addFromArchive(source, QStringLiteral("META-INF/")));
        // A member missing from the source fails with a text, and the target still closes
        // afterwards.
        EXPECT_FALSE(target.addFromArchive(source, QStringLiteral("nothing.txt")));
        EXPECT_FALSE(target.errorText().isEmpty());
        EXPECT_TRUE(target.root()->child(QStringLiteral("bin"))->hasChild(QStringLiteral("run.sh")));
        ASSERT_TRUE(target.close()) << target.errorText().toStdString();
    }
    EXPECT_TRUE(source.close());

    const RawMember copied = readRaw(path("target.jar"), "net/Block.class");
    EXPECT_EQ(copied.data, text);
    EXPECT_EQ(copied.method, ZIP_CM_DEFLATE);
    // The same compressed size and time show the deflated bytes were copied as they were, not
    // deflated again.
    EXPECT_EQ(copied.compressedSize, original.compressedSize);
    EXPECT_EQ(copied.modified, original.modified);
    const RawMember script = readRaw(path("target.jar"), "bin/run.sh");
    EXPECT_EQ(script.data, QByteArray("#!/bin/sh\n"));
    // The 0755 mode of run.sh comes across in the external attributes.
    EXPECT_EQ((script.attributes >> 16) & 0777, 0755u);
    EXPECT_TRUE(readRaw(path("target.jar"), "META-INF/").found);
}

} // namespace
