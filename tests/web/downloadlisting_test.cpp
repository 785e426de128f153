// A file that another program adds to the download folder while the direct download gives
// the archive its final name is found by the next search.
#include <QPushButton>

#include <thread>

#include "mainwindow/wmain.h"
#include "platform/filestamp.h"
#include "platform/listingcache.h"
#include "support/zipfixture.h"
#include "web/wdownload.h"
#include "webfixture.h"

namespace {

using platform::FileRef;
using webtest::Reply;

class DownloadListingTest : public webtest::WebFixture {};

TEST_F(DownloadListingTest, AFileAddedDuringTheFinalRenameIsFoundByTheNextSearch)
{
    server.route("/lastversion/en.txt", Reply::ok("4.3.2\n2024-05-01\n"));
    // Slowly enough (about ten pieces, 40 ms apart) for a search to list the folder meanwhile.
    const QByteArray archive =
        testsupport::RawZip().add(testsupport::RawZip::stored("Hearthvale/readme.txt", QByteArray(4800, 'h'))).bytes();
    server.route("/dl/Hearthvale4.3.2.zip", Reply::ok(archive).slowly(500, 40));
    WMain* w = openWindow();
    ASSERT_TRUE(waitFor([w] { return w->lastestversion == QLatin1String("4.3.2"); }));
    const FileRef downloads = home().makeFolder(QStringLiteral("Downloads"));
    home().writeFile(QStringLiteral("Downloads/notes.txt"), "notes");
    w->PBHearthvaleDownload()->click();

    // A tick's search lists the folder while the download runs; the folder's stamp is old by
    // then, so the listing is kept.
    const FileRef partial = downloads.child(QStringLiteral("Hearthvale4.3.2.zip.dl"));
    ASSERT_TRUE(waitFor([&] { return partial.exists(); }));
    pump(60);
    ASSERT_NE(WDownload::current(), nullptr) << "the download ended too soon";
    w->Checkforgearchive();
    ASSERT_FALSE(w->forgefile);

    // The other program writes a Forge archive while the installer renames the download.
    const QByteArray forge = testsupport::ZipFixture().addFile(QStringLiteral("mod_MinecraftForge.class"), "f").bytes();
    int added = 0;
    platform::detail::beforeChangeHook() = [&](const QByteArray& folder) {
        if (folder == downloads.nativePath() && downloads.child(QStringLiteral("Hearthvale4.3.2.zip.dl")).exists()
            && added++ == 0) {
            home().writeFile(QStringLiteral("Downloads/forge.zip"), forge);
        }
    };
    const bool closed = waitFor([] { return WDownload::current() == nullptr; }, 20000);
    platform::detail::beforeChangeHook() = nullptr;
    ASSERT_TRUE(closed);
    ASSERT_EQ(added, 1);
    ASSERT_EQ(w->hearthvalefile, downloads.child(QStringLiteral("Hearthvale4.3.2.zip")));

    // The next search, in a later clock tick (as every timer tick is), lists the folder anew.
    const timespec renamed = platform::coarseNow();
    while (platform::coarseNow().tv_nsec == renamed.tv_nsec && platform::coarseNow().tv_sec == renamed.tv_sec)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    w->Checkforgearchive();
    EXPECT_EQ(w->forgefile, downloads.child(QStringLiteral("forge.zip")));
}

} // namespace
