// The direct download: target folder, the ".zip.dl" transfer with its progress window, the
// final name only after a complete success, Cancel, and what the player is told otherwise.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <limits>

#include "mainwindow/wmain.h"
#include "platform/services.h"
#include "platform/zip/ziparchive.h"
#include "text/loc.h"
#include "web/directdownload.h"
#include "web/wdownload.h"
#include "web/webformat.h"
#include "support/zipfixture.h"
#include "webfixture.h"

namespace {

using platform::FileRef;
using testsupport::readBytes;
using webtest::RecordedRequest;
using webtest::Reply;
using webtest::WebFixture;

const QByteArray kArchivePath = "/dl/Hearthvale4.3.2.zip";
const QByteArray kReportPath = "/php/installeraction.php";

QByteArray archiveBytes(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i)
        bytes.append(char('a' + i % 26));
    return bytes;
}

// A zip archive of a little more than `size` bytes: one member of `size` bytes, stored.
QByteArray archiveOf(int size)
{
    return testsupport::RawZip()
        .add(testsupport::RawZip::stored("Hearthvale/Put in mods folder/hearthvale/readme.txt", archiveBytes(size)))
        .bytes();
}

QByteArray expectedOs()
{
    const std::optional<qint32> os = platform::gestalt(QStringLiteral("sysv"));
    return os ? "macosx-" + QByteArray::number(*os) : QByteArray("macosx-unknown");
}

// Lets the tests reach the progress handler directly.
class ProgressProbe : public DirectDownload {
public:
    using DirectDownload::Event_ReceiveProgress;
};

class DirectDownloadTest : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        server.route("/lastversion/en.txt", Reply::ok("4.3.2\n2024-05-01\n"));
    }

    void TearDown() override
    {
        DirectDownload::setStallTimeoutSeconds(60);
        WebFixture::TearDown();
    }

    // The main window once the latest version has been read.
    WMain* openReady()
    {
        WMain* w = openWindow();
        EXPECT_TRUE(waitFor([w] { return w->lastestversion == QLatin1String("4.3.2"); }));
        return w;
    }

    static bool waitForWindowClosed() { return waitFor([] { return WDownload::current() == nullptr; }, 20000); }

    // A download that ended in success: `archive` holds `body`, the ".zip.dl" file `partial` is
    // gone, the window knows the archive, nothing is shown and the success is reported.
    void expectTaken(WMain* w, const FileRef& archive, const FileRef& partial, const QByteArray& body)
    {
        EXPECT_EQ(readBytes(archive), body);
        EXPECT_FALSE(partial.exists());
        EXPECT_EQ(w->hearthvalefile, archive);
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join('|').toStdString();
        ASSERT_TRUE(waitForRequestsFor(kReportPath, 1));
        EXPECT_EQ(requestsFor(kReportPath).first().query(),
                  "version=1.2&hvlversion=Hearthvale4.3.2.zip&os=" + expectedOs()
                      + "&action=hearthvaledirect&result=success&errormsg=Hearthvale4.3.2.zip");
    }
};

// ---- The progress window -------------------------------------------------------------------

TEST_F(DirectDownloadTest, ProgressWindowIsBuiltFromItsTable)
{
    WMain* w = openWindow();
    WDownload* window = WDownload::instance();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WDownload::instance(), window);  // one at a time
    EXPECT_EQ(WDownload::current(), window);

    EXPECT_EQ(window->windowTitle(), "Download");
    EXPECT_EQ(window->size(), QSize(600, 118));
    EXPECT_EQ(window->minimumSize(), QSize(64, 64));
    EXPECT_EQ(window->maximumSize(), QSize(32000, 32000));
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), w);
    EXPECT_EQ(window->windowFlags() & Qt::Sheet, Qt::Sheet);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Expected {
        QWidget* control;
        const char* name;
        QRect geometry;
        bool bold;
        bool italic;
    } const controls[] = {
        {window->STDownloadLegend(), "STDownloadLegend", QRect(20, 14, 560, 20), true, false},
        {window->PBDownload(), "PBDownload", QRect(20, 46, 560, 20), false, false},
        {window->PBCancel(), "PBCancel", QRect(500, 78, 80, 20), false, false},
        {window->STProgress(), "STProgress", QRect(20, 78, 370, 20), false, true},
    };
    QStringList order;
    for (QObject* child : window->children()) {
        if (child->isWidgetType())
            order.append(child->objectName());
    }
    EXPECT_EQ(order, (QStringList{"STDownloadLegend", "PBDownload", "PBCancel", "STProgress"}));
    for (const Expected& c : controls) {
        ASSERT_NE(c.control, nullptr) << c.name;
        EXPECT_EQ(c.control->objectName(), c.name);
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.name;
        EXPECT_EQ(c.control->font().bold(), c.bold) << c.name;
        EXPECT_EQ(c.control->font().italic(), c.italic) << c.name;
    }
    EXPECT_EQ(window->STDownloadLegend()->text(), "Downloading");
    EXPECT_EQ(window->STProgress()->text(), "");
    EXPECT_EQ(window->PBDownload()->value(), 0);
    EXPECT_EQ(window->PBDownload()->maximum(), 100);
    EXPECT_EQ(window->PBCancel()->text(), "Cancel");
    EXPECT_FALSE(window->PBCancel()->isDefault());

    // Resizing moves and stretches nothing.
    window->resize(900, 400);
    for (const Expected& c : controls)
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.name;

    window->closeAfterTransfer();
    EXPECT_EQ(WDownload::current(), nullptr);
    EXPECT_NE(WDownload::instance(), window);  // a fresh one after the first closed
}

TEST_F(DirectDownloadTest, ProgressFiguresAreMegabytesWithOneDecimal)
{
    openWindow();
    WDownload* window = WDownload::instance();
    window->show();
    ProgressProbe probe;

    struct Case {
        qint64 received, total;
        const char* text;
        int maximum, value;
    } const cases[] = {
        {1234567, 5432100, "1.2/5.4MB", 5432100, 1234567},
        {300000000, 300000000, "300.0/300.0MB", 300000000, 300000000},
        {0, 0, "0.0/0.0MB", 0, -1},
        {1500000, 0, "1.5/0.0MB", 0, -1},  // no length announced: the bar has no range
        {700, 500, "0.0/0.0MB", 500, 500},  // more than announced fills the bar
    };
    for (const Case& c : cases) {
        window->PBDownload()->setRange(0, 100);
        window->PBDownload()->setValue(0);
        probe.Event_ReceiveProgress(c.received, c.total);
        EXPECT_EQ(window->STProgress()->text(), c.text) << c.received;
        EXPECT_EQ(window->PBDownload()->maximum(), c.maximum) << c.received;
        if (c.value >= 0) {
            EXPECT_EQ(window->PBDownload()->value(), c.value) << c.received;
        }
    }

    // Counts past the bar's int range are scaled together.
    probe.Event_ReceiveProgress(5000000000LL, 6000000000LL);
    EXPECT_EQ(window->STProgress()->text(), "5000.0/6000.0MB");
    const QProgressBar* bar = window->PBDownload();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 5.0 / 6.0, 1e-6);

    // A progress event after the window has closed does not bring it back.
    window->closeAfterTransfer();
    probe.Event_ReceiveProgress(10, 20);
    EXPECT_EQ(WDownload::current(), nullptr);
}

// ---- Where the archive goes ----------------------------------------------------------------

struct TargetCase {
    const char* name;
    bool downloads;  // a "Downloads" folder beside the desktop folder
    bool desktop;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class DirectDownloadTargetTest : public DirectDownloadTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(DirectDownloadTargetTest, ArchiveGoesToDownloadsElseTheDesktop)
{
    const TargetCase& c = GetParam();
    const QByteArray body = archiveOf(5000);
    server.route(kArchivePath, Reply::ok(body));
    WMain* w = openReady();
    if (c.downloads)
        home().makeFolder(QStringLiteral("Downloads"));
    if (!c.desktop) {
        ASSERT_EQ(testsupport::removeTree(home().desktop()), 0);
    }

    w->PBHearthvaleDownload()->click();

    if (!c.desktop) {
        EXPECT_EQ(dialogs.messageBoxes, QStringList{loc::nodownloadordesktopfound()});
        EXPECT_EQ(WDownload::current(), nullptr);
        EXPECT_EQ(w->dd.get(), nullptr);
        ASSERT_TRUE(waitForRequestsFor(kReportPath, 1));
        EXPECT_EQ(requestsFor(kReportPath).first().query(),
                  "version=1.2&os=" + expectedOs() + "&action=hearthvaledirect&result=errordestfolder&errormsg=");
        pump(100);
        EXPECT_TRUE(requestsFor(kArchivePath).isEmpty());
        return;
    }

    ASSERT_NE(WDownload::current(), nullptr);
    ASSERT_TRUE(waitForWindowClosed());
    const FileRef folder = c.downloads ? home().at(QStringLiteral("Downloads")) : home().desktop();
    const FileRef archive = folder.child(QStringLiteral("Hearthvale4.3.2.zip"));
    EXPECT_EQ(readBytes(archive), body);
    EXPECT_EQ(w->hearthvalefile, archive);
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join('|').toStdString();
    if (c.downloads) {
        EXPECT_FALSE(home().desktop().child(QStringLiteral("Hearthvale4.3.2.zip")).exists());
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, DirectDownloadTargetTest,
                         ::testing::Values(TargetCase{"downloads", true, true}, TargetCase{"desktop", false, true},
                                           TargetCase{"neither", false, false}),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// ---- How the transfer ends -----------------------------------------------------------------

enum class Told { Nothing, Status, Incomplete, IncompleteWithoutLength, NotAnArchive, Connection };

// The archive served: a zip stored inside it (so that a body cut right after that one ends in
// an end record and a central directory of its own), a member of incompressible size and a
// comment after the end record.
const QByteArray kInnerZip =
    testsupport::RawZip().add(testsupport::RawZip::stored("inner.txt", "a zip inside the archive")).bytes();
const QByteArray kComment = "Hearthvale 4.3.2 - the whole archive ends with this comment";
const QByteArray kBody = testsupport::RawZip()
                             .add(testsupport::RawZip::stored("Hearthvale/Put in mods folder/hearthvale/bundled.zip", kInnerZip))
                             .add(testsupport::RawZip::stored("Hearthvale/Put in mods folder/hearthvale/readme.txt",
                                                              archiveBytes(20000)))
                             .setComment(kComment)
                             .bytes();
// A body that is no zip archive at all.
const QByteArray kNotAZip = archiveBytes(20000);

// `body` with no Content-Length, the connection closed in order after its first `bodyBytes`
// bytes (HTTP/1.0: the close is the body's only end).
Reply closedWithoutLengthAfter(const QByteArray& body, qint64 bodyBytes)
{
    const Reply whole = Reply::ok(body, false);
    return whole.cutShortAfter(whole.bytes.size() - body.size() + bodyBytes);
}

struct EndCase {
    const char* name;
    Reply reply;
    bool complete;
    Told told;
    int status = 0;
    QByteArray body = kBody;  // the body the reply carries (all of it, or its start)
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DirectDownloadEndTest : public DirectDownloadTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DirectDownloadEndTest, OnlyACompleteSuccessBecomesTheArchive)
{
    const EndCase& c = GetParam();
    DirectDownload::setStallTimeoutSeconds(1);
    server.route(kArchivePath, c.reply);
    server.route("/dl/elsewhere.zip", Reply::ok("redirected"));
    WMain* w = openReady();
    // An archive of the same version is already on the desktop.
    const FileRef existing = home().writeFile(QStringLiteral("Desktop/Hearthvale4.3.2.zip"), "OLD");
    const FileRef partial = home().desktop().child(QStringLiteral("Hearthvale4.3.2.zip.dl"));

    w->PBHearthvaleDownload()->click();
    WDownload* window = WDownload::current();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->STDownloadLegend()->text(), loc::downloadinghearthvale() + "4.3.2.zip...");
    ASSERT_TRUE(waitForWindowClosed());

    const QList<RecordedRequest> requests = requestsFor(kArchivePath);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().requestLine, "GET /dl/Hearthvale4.3.2.zip HTTP/1.0");
    expectInstallerHeaders(requests.first());
    EXPECT_TRUE(requestsFor("/dl/elsewhere.zip").isEmpty());  // no redirect is followed

    if (c.complete) {
        expectTaken(w, existing, partial, c.body);
        return;
    }

    // Not the archive: the ".zip.dl" file stays, the existing archive is untouched, the player
    // is told why and nothing is reported.
    EXPECT_TRUE(partial.exists());
    EXPECT_EQ(readBytes(existing), QByteArray("OLD"));
    EXPECT_TRUE(w->hearthvalefile.isNull());
    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString told = dialogs.messageBoxes.first();
    switch (c.told) {
    case Told::Status:
        EXPECT_EQ(told, loc::downloadhttperror().replace("<0>", QString::number(c.status)));
        break;
    case Told::Incomplete:
        EXPECT_TRUE(told.startsWith(loc::downloadincomplete().section("<0>", 0, 0))) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::number(c.body.size()))) << told.toStdString();
        break;
    case Told::IncompleteWithoutLength:
        // A reset may drop bytes that were sent: only the unknown total is sure.
        EXPECT_TRUE(told.startsWith(loc::downloadincomplete().section("<0>", 0, 0))) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral(" of ? bytes"))) << told.toStdString();
        break;
    case Told::NotAnArchive: {
        // A close in order: every byte sent arrived and stays in the ".zip.dl" file.
        const qint64 sent = c.reply.cutAfter < 0 ? c.body.size()
                                                 : c.reply.cutAfter - (c.reply.bytes.size() - c.body.size());
        EXPECT_EQ(readBytes(partial), c.body.left(sent));
        EXPECT_EQ(told, loc::downloadnotarchive());
        break;
    }
    case Told::Connection:
        EXPECT_TRUE(told.startsWith(loc::downloadconnectionerror())) << told.toStdString();
        EXPECT_GT(told.size(), loc::downloadconnectionerror().size());
        break;
    case Told::Nothing:
        ADD_FAILURE();
    }
    pump(200);
    EXPECT_TRUE(requestsFor(kReportPath).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DirectDownloadEndTest,
    ::testing::Values(
        EndCase{"ok_with_length", Reply::ok(kBody), true, Told::Nothing},
        EndCase{"ok_without_length", Reply::ok(kBody, false), true, Told::Nothing},
        // A Content-Length that was met is not enough: the body must be a whole zip archive too.
        EndCase{"not_a_zip_with_length", Reply::ok(kNotAZip), false, Told::NotAnArchive, 0, kNotAZip},
        EndCase{"not_found", Reply::notFound("no such version\n"), false, Told::Status, 404},
        EndCase{"server_error", Reply::make(500, "Oops", "later\n"), false, Told::Status, 500},
        EndCase{"redirect_not_followed", Reply::redirect(302, "/dl/elsewhere.zip"), false, Told::Status, 302},
        EndCase{"cut_short", Reply::ok(kBody).cutShortAfter(Reply::ok(kBody).bytes.size() - 5000), false,
                Told::Incomplete},
        EndCase{"reset_mid_body", Reply::ok(kBody).cutShortAfter(Reply::ok(kBody).bytes.size() - 5000).withReset(),
                false, Told::Incomplete},
        // Without a Content-Length only the way the connection ended and the file itself tell a
        // cut: a reset is a reply cut short. A close in order before the whole archive (its end
        // records and central directory within the file) has come leaves no archive, and is
        // told so: it cannot be told from a whole body that is no archive.
        EndCase{"reset_without_length",
                Reply::ok(kBody, false).cutShortAfter(Reply::ok(kBody, false).bytes.size() - 5000).withReset(), false,
                Told::IncompleteWithoutLength},
        EndCase{"closed_without_length_after_headers", closedWithoutLengthAfter(kBody, 0), false,
                Told::NotAnArchive},
        EndCase{"closed_without_length_half_way", closedWithoutLengthAfter(kBody, kBody.size() / 2), false,
                Told::NotAnArchive},
        EndCase{"closed_without_length_after_a_zip_inside",
                closedWithoutLengthAfter(kBody, testsupport::findBytes(kBody, kInnerZip) + kInnerZip.size()), false,
                Told::NotAnArchive},
        EndCase{"closed_without_length_in_the_end_record",
                closedWithoutLengthAfter(kBody, kBody.size() - kComment.size() - 10), false, Told::NotAnArchive},
        EndCase{"closed_without_length_in_the_comment",
                closedWithoutLengthAfter(kBody, kBody.size() - kComment.size() / 2), false, Told::NotAnArchive},
        // Nor does a body that is no archive replace the archive already there.
        EndCase{"not_a_zip_without_length", Reply::ok(kNotAZip, false), false, Told::NotAnArchive, 0, kNotAZip},
        EndCase{"stalls", Reply::stall(), false, Told::Connection},
        EndCase{"closed_without_reply", Reply::closeWithoutReply(), false, Told::Connection}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---- A 200 reply that is no archive, beside the player's archive ---------------------------

struct BodyCase {
    const char* name;
    Reply reply;
    QByteArray body;  // the whole body, as announced by its Content-Length
    bool taken;       // the body becomes Hearthvale4.3.2.zip
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// The archive served with a record of its central directory damaged (the last record: the
// first ones belong to the zip stored inside).
QByteArray brokenCentralDirectory()
{
    QByteArray bytes = kBody;
    bytes.replace(testsupport::findBytes(bytes, "PK\x01\x02", true), 4, "XXXX");
    return bytes;
}

quint32 get32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The archive served whole, and its end record and central directory intact, but every byte
// before the directory zeroed: the directory names members that are not there. (libzip opens
// it without its consistency check.)
QByteArray zeroedBeforeTheDirectory()
{
    QByteArray bytes = kBody;
    const qsizetype directory = qsizetype(get32(bytes, testsupport::findBytes(bytes, "PK\x05\x06", true) + 16));
    bytes.replace(0, directory, QByteArray(directory, '\0'));
    return bytes;
}

// The archive served with the local-header offsets of its central directory (the outer one)
// past the end of the body.
QByteArray offsetsPastTheEnd()
{
    QByteArray bytes = kBody;
    const qsizetype directory = qsizetype(get32(bytes, testsupport::findBytes(bytes, "PK\x05\x06", true) + 16));
    for (qsizetype at = bytes.indexOf("PK\x01\x02", directory); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
        const quint32 past = quint32(bytes.size() + 4096);
        for (int i = 0; i < 4; ++i)
            bytes[at + 42 + i] = char((past >> (8 * i)) & 0xff);
    }
    return bytes;
}

// The members of the archive served, behind Zip64 end records.
const QByteArray kZip64Body =
    testsupport::RawZip()
        .add(testsupport::RawZip::deflated("Hearthvale/Put in mods folder/hearthvale/readme.txt", archiveBytes(20000)))
        .add(testsupport::RawZip::stored("Hearthvale/Put in mods folder/hearthvale/languages/fr/strings.txt", "fr"))
        .setZip64EndRecords()
        .bytes();

const QByteArray kErrorPage = "<!DOCTYPE html>\n<html><head><title>Error</title></head>"
                              "<body><h1>Service unavailable</h1><p>Please try again later.</p></body></html>\n";

class DirectDownloadBodyTest : public DirectDownloadTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DirectDownloadBodyTest, OnlyAWholeArchiveReplacesThePlayersArchive)
{
    const BodyCase& c = GetParam();
    // The player's archive of that version is in Downloads already, and found there.
    const QByteArray players =
        testsupport::ZipFixture()
            .addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/readme.txt"), "the player's copy")
            .addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/de/strings.txt"), "de")
            .bytes();
    home().makeFolder(QStringLiteral("Downloads"));
    const FileRef archive = home().writeFile(QStringLiteral("Downloads/Hearthvale4.3.2.zip"), players);
    const FileRef partial = home().at(QStringLiteral("Downloads/Hearthvale4.3.2.zip.dl"));
    server.route(kArchivePath, c.reply);
    WMain* w = openReady();
    ASSERT_EQ(w->hearthvalefile, archive);

    w->PBHearthvaleDownload()->click();
    ASSERT_TRUE(waitForWindowClosed());
    ASSERT_EQ(requestsFor(kArchivePath).size(), 1);

    if (c.taken) {
        expectTaken(w, archive, partial, c.body);
        // It opens for the installation, and its members read whole.
        platform::zip::ZipArchive taken;
        ASSERT_TRUE(taken.open(archive)) << taken.errorText().toStdString();
        ASSERT_GT(taken.root()->count(), 0);
        EXPECT_TRUE(taken.root()->item(0)->extract(home().root().child(QStringLiteral("extracted"))))
            << taken.errorText().toStdString();
        EXPECT_TRUE(taken.close());
        return;
    }

    // The player's archive is as it was, byte for byte; the body stays in the ".zip.dl" file.
    EXPECT_EQ(readBytes(archive), players);
    EXPECT_EQ(readBytes(partial), c.body);
    EXPECT_EQ(w->hearthvalefile, archive);
    EXPECT_EQ(dialogs.messageBoxes, QStringList{loc::downloadnotarchive()});
    pump(200);
    EXPECT_TRUE(requestsFor(kReportPath).isEmpty()) << requestsFor(kReportPath).first().query().constData();
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DirectDownloadBodyTest,
    ::testing::Values(
        BodyCase{"empty_with_length_zero", Reply::ok(QByteArray()), QByteArray(), false},
        BodyCase{"html_page_with_its_length",
                 Reply::make(200, "OK", kErrorPage, {{"Content-Type", "text/html; charset=utf-8"}}), kErrorPage, false},
        BodyCase{"half_an_archive_with_its_length", Reply::ok(kBody.left(kBody.size() / 2)), kBody.left(kBody.size() / 2),
                 false},
        BodyCase{"broken_central_directory_with_its_length", Reply::ok(brokenCentralDirectory()),
                 brokenCentralDirectory(), false},
        BodyCase{"directory_after_zeroed_data_with_its_length", Reply::ok(zeroedBeforeTheDirectory()),
                 zeroedBeforeTheDirectory(), false},
        BodyCase{"offsets_past_the_end_with_its_length", Reply::ok(offsetsPastTheEnd()), offsetsPastTheEnd(), false},
        BodyCase{"whole_archive_with_its_length", Reply::ok(kBody), kBody, true},
        // Bytes after the end record do not count: the archive reads well all the same.
        BodyCase{"whole_archive_and_trailing_bytes", Reply::ok(kBody + QByteArray(3000, 't')),
                 kBody + QByteArray(3000, 't'), true},
        BodyCase{"zip64_archive_with_its_length", Reply::ok(kZip64Body), kZip64Body, true}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(DirectDownloadTest, ARefusedConnectionClosesTheWindowAndTellsThePlayer)
{
    WMain* w = openReady();
    settings::setSiteurl(QStringLiteral("http://127.0.0.1:1"));
    w->directdownload();
    ASSERT_TRUE(waitForWindowClosed());
    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    EXPECT_TRUE(dialogs.messageBoxes.first().startsWith(loc::downloadconnectionerror()));
    EXPECT_TRUE(w->hearthvalefile.isNull());
}

// ---- Cancel --------------------------------------------------------------------------------

class DirectDownloadCancelTest : public DirectDownloadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DirectDownloadCancelTest, CancelStopsTheTransferAndKeepsThePartialFile)
{
    // A piece every 200 ms: the whole archive would take some 20 seconds, far longer than the
    // cancel after the first progress.
    const QByteArray body = archiveOf(400000);
    server.route(kArchivePath, Reply::ok(body).slowly(4000, 200));
    WMain* w = openReady();
    w->PBHearthvaleDownload()->click();
    WDownload* window = WDownload::current();
    ASSERT_NE(window, nullptr);
    // The window is a sheet: window-modal on the main window while it shows.
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    ASSERT_TRUE(waitFor([window] { return window->PBDownload()->value() > 0; }));
    EXPECT_EQ(window->PBDownload()->maximum(), body.size());
    EXPECT_EQ(window->STProgress()->text(), web::progressText(window->PBDownload()->value(), body.size()));

    const QString way = QString::fromLatin1(GetParam());
    if (way == "button") {
        window->PBCancel()->click();
    } else if (way == "escape") {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &escape);
    } else {
        window->close();  // the frame's close button
    }
    EXPECT_EQ(WDownload::current(), nullptr);
    ASSERT_NE(w->dd.get(), nullptr);
    EXPECT_FALSE(w->dd->isBusy());

    pump(300);
    const FileRef partial = home().desktop().child(QStringLiteral("Hearthvale4.3.2.zip.dl"));
    const std::optional<QByteArray> written = readBytes(partial);
    ASSERT_TRUE(written.has_value());
    EXPECT_LT(written->size(), body.size());
    EXPECT_FALSE(home().desktop().child(QStringLiteral("Hearthvale4.3.2.zip")).exists());
    EXPECT_TRUE(w->hearthvalefile.isNull());
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty());
    EXPECT_TRUE(requestsFor(kReportPath).isEmpty());

    // A later click starts afresh into the same ".zip.dl" name.
    server.route(kArchivePath, Reply::ok(body));
    w->PBHearthvaleDownload()->click();
    ASSERT_TRUE(waitForWindowClosed());
    EXPECT_EQ(requestsFor(kArchivePath).size(), 2);
    EXPECT_EQ(readBytes(home().desktop().child(QStringLiteral("Hearthvale4.3.2.zip"))), body);
    EXPECT_FALSE(partial.exists());
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, DirectDownloadCancelTest, ::testing::Values("button", "escape", "close"));

// ---- Version texts that cannot name a download ---------------------------------------------

TEST_F(DirectDownloadTest, AnUnsafeOrUnknownVersionStartsNothing)
{
    WMain* w = openReady();
    home().makeFolder(QStringLiteral("Downloads"));
    const FileRef downloads = home().at(QStringLiteral("Downloads"));
    const QString versions[] = {
        "", ".", "..", "../../etc", "a/b", "a\\b", QStringLiteral("4") + QChar(0) + "x", "4.3.2 ", "4\r\nHost: x",
        "4?x=1", "4#x", "4%2F", QString::fromUtf8("4.3\xc3\xa9"), QStringLiteral("4") + QChar(0x1B) + "[2J",
        QString(33, u'4'), QString(1 << 20, u'4'),  // too long for a file name
    };
    for (const QString& version : versions) {
        dialogs.messageBoxes.clear();
        w->lastestversion = version;
        w->directdownload();
        ASSERT_EQ(dialogs.messageBoxes.size(), 1) << version.toStdString();
        const QString told = dialogs.messageBoxes.first();
        if (version.isEmpty()) {
            EXPECT_EQ(told, loc::downloadversionunknown());
        } else {
            EXPECT_TRUE(told.startsWith(loc::downloadversioninvalid())) << told.toStdString();
        }
        for (QChar ch : told)
            EXPECT_FALSE(ch.category() == QChar::Other_Control) << "control character shown";
        EXPECT_EQ(WDownload::current(), nullptr);
        EXPECT_EQ(w->dd.get(), nullptr);
    }
    pump(200);
    EXPECT_EQ(downloads.count(), 0);
    EXPECT_TRUE(requestsFor(kReportPath).isEmpty());
    for (const RecordedRequest& request : server.requests())
        EXPECT_FALSE(request.path().startsWith("/dl/")) << request.requestLine.constData();
}

// A completed download is taken like an archive found or chosen: its languages join the
// fallback-language popup.
TEST_F(DirectDownloadTest, CompletedArchiveBringsItsLanguages)
{
    testsupport::ZipFixture zip;
    zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/readme.txt"), "x");
    for (const char* language : {"de", "es"})
        zip.addFile(QStringLiteral("Hearthvale/Put in mods folder/hearthvale/languages/%1/strings.txt").arg(QLatin1String(language)), "x");
    server.route(kArchivePath, Reply::ok(zip.bytes()));
    WMain* w = openReady();

    w->PBHearthvaleDownload()->click();
    ASSERT_TRUE(waitForWindowClosed());
    ASSERT_FALSE(w->hearthvalefile.isNull());
    QStringList rows;
    for (int i = 0; i < w->PMFallback()->count(); ++i)
        rows << w->PMFallback()->itemText(i);
    EXPECT_EQ(rows, (QStringList{"Don't change", "English", "French", "de", "es"}));
    EXPECT_EQ(w->PMFallback()->currentIndex(), 0);
}

} // namespace
