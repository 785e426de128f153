// Action reports reach the server as one GET each, with the query built in its fixed order and
// encoding; the project-site picture opens the site.
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <algorithm>

#include "mainwindow/controls.h"
#include "mainwindow/wmain.h"
#include "platform/services.h"
#include "text/loc.h"
#include "webfixture.h"

namespace {

using webtest::RecordedRequest;
using webtest::WebFixture;

// The endpoint for reports. Recorded requests are filtered by this path, so the version request
// and any others are ignored.
const QByteArray kReportPath = "/php/installeraction.php";

// The "os" value this platform reports.
QByteArray expectedOs()
{
    // Builds the os value the same way the test expects the installer to: "macosx-" plus the
    // number gestalt returns for "sysv", or "macosx-unknown" when it returns none.
    const std::optional<qint32> os = platform::gestalt(QStringLiteral("sysv"));
    return os ? "macosx-" + QByteArray::number(*os) : QByteArray("macosx-unknown");
}

class ActionReportTest : public WebFixture {
protected:
    WMain* openAndSettle()
    {
        // Waiting here keeps the version request from arriving while a test is already counting
        // report requests.
        WMain* w = openWindow();
        // The version request of the open event is the first thing the server sees.
        EXPECT_TRUE(waitForRequestsFor("/lastversion/en.txt", 1));
        return w;
    }

    QList<QByteArray> reportTargets() const
    {
        // Collects the targets of report requests only, in the order the server recorded them.
        QList<QByteArray> targets;
        for (const RecordedRequest& request : requestsFor(kReportPath))
            targets.append(request.target);
        return targets;
    }
};

TEST_F(ActionReportTest, EveryReportOfTheInstallerArrivesAsBuilt)
{
    // errormsg is the value passed in, and encoded is how it must appear in the query.
    struct Report {
        const char* action;
        const char* result;
        QString errormsg;
        QByteArray encoded;
    };
    const QString zlibDetail = QStringLiteral("File bin/x.class: Read error;zlib:1.2.13");
    // Blanks, '/', ':' and ';' are percent-encoded, while letters, digits and '.' are left as they
    // are.
    const QByteArray zlibEncoded = "File%20bin%2Fx.class%3A%20Read%20error%3Bzlib%3A1.2.13";
    const Report reports[] = {
        {"forgeinstall", "errordeltemphv", "-2", "-2"},
        {"forgeinstall", "errorextrhv", zlibDetail, zlibEncoded},
        {"forgeinstall", "errordeltemphvl", "13", "13"},
        {"forgeinstall", "errorextrmnjar", zlibDetail, zlibEncoded},
        {"forgeinstall", "errordelmetainf", "-1", "-1"},
        {"forgeinstall", "errorcreatemnjar", zlibDetail, zlibEncoded},
        {"forgeinstall", "erroraddfile", zlibDetail, zlibEncoded},
        {"forgeinstall", "success", "", ""},
        {"hearthvaleinstall", "errordelhearth", "39", "39"},
        {"hearthvaleinstall", "errordelhearthcust", "39", "39"},
        {"hearthvaleinstall", "errorextrhearthcust", zlibDetail, zlibEncoded},
        {"hearthvaleinstall", "success", "", ""},
        {"hearthvaledirect", "errordestfolder", "", ""},
        {"hearthvaledirect", "success", "Hearthvale4.3.2.zip", "Hearthvale4.3.2.zip"},
    };

    WMain* w = openAndSettle();
    // With an empty FileRef, no hvlversion parameter is sent. Compare
    // KnownArchiveAndHostileValuesArrivePercentEncodedInTheirPlaces, where it appears between
    // version and os.
    w->hearthvalefile = platform::FileRef();
    QList<QByteArray> expected;
    for (const Report& r : reports) {
        w->Uploadactionresult(QString::fromLatin1(r.action), QString::fromLatin1(r.result), r.errormsg);
        // The fixed query order is version, os, action, result, errormsg, and errormsg is sent
        // even when empty. For example, a success report ends in "&result=success&errormsg=".
        expected.append(kReportPath + "?version=1.2&os=" + expectedOs() + "&action=" + r.action
                        + "&result=" + r.result + "&errormsg=" + r.encoded);
    }
    const int count = int(std::size(reports));
    ASSERT_TRUE(waitForRequestsFor(kReportPath, count));

    // Each report has its own connection, so they may arrive in any order.
    QList<QByteArray> targets = reportTargets();
    // Both lists are sorted before comparing, so arrival order does not matter while every report
    // must still arrive exactly once.
    std::sort(targets.begin(), targets.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
    for (const RecordedRequest& request : requestsFor(kReportPath)) {
        // Each report is a plain HTTP/1.0 GET, with the whole path and query as its target.
        EXPECT_EQ(request.requestLine, "GET " + request.target + " HTTP/1.0");
        expectInstallerHeaders(request);
    }
    // The reply is not read: nothing is shown or logged.
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join(QLatin1Char('|')).toStdString();
}

TEST_F(ActionReportTest, KnownArchiveAndHostileValuesArrivePercentEncodedInTheirPlaces)
{
    WMain* w = openAndSettle();
    // The archive name includes a blank, a non-ASCII letter, and '&', '=' and ';', each of which
    // would break the query if sent unencoded.
    w->hearthvalefile = home().writeFile(QString::fromUtf8("Desktop/Hearthvale 4.3.2 \xc3\xa9&=;.zip"), "zip");
    // The action and result are fixed identifiers and go out as they are.
    w->Uploadactionresult(QStringLiteral("hearthvaleinstall"), QStringLiteral("success"),
                          QString::fromUtf8("a&b=c;d:e f\xc3\xbc/%+~"));
    ASSERT_TRUE(waitForRequestsFor(kReportPath, 1));

    const RecordedRequest request = requestsFor(kReportPath).first();
    // In errormsg, '%' becomes %25 and '+' becomes %2B, while '~' stays as it is. The archive name
    // goes out as hvlversion, placed right after version.
    EXPECT_EQ(request.query(), "version=1.2&hvlversion=Hearthvale%204.3.2%20%C3%A9%26%3D%3B.zip&os=" + expectedOs()
                                   + "&action=hearthvaleinstall&result=success&errormsg=a%26b%3Dc%3Bd%3Ae%20f%C3%BC%2F%25%2B~");
    // The key order is checked separately, so a reordered query fails clearly even if every value
    // is right.
    QList<QByteArray> keys;
    for (const QByteArray& pair : request.query().split('&'))
        keys.append(pair.left(pair.indexOf('=')));
    EXPECT_EQ(keys, (QList<QByteArray>{"version", "hvlversion", "os", "action", "result", "errormsg"}));
    expectInstallerHeaders(request);
}

TEST_F(ActionReportTest, AServerThatIsDownChangesNothing)
{
    // The fixture's own address: a loopback port where nothing listens.
    settings::setSiteurl(QStringLiteral("http://127.0.0.1:1"));
    WMain* w = openWindow();
    const QString logBefore = logText();
    w->Uploadactionresult(QStringLiteral("forgeinstall"), QStringLiteral("success"), QString());
    w->Uploadactionresult(QStringLiteral("hearthvaleinstall"), QStringLiteral("errordelhearth"), QStringLiteral("-1"));
    // Gives the failed connections time to finish before anything is checked.
    pump(300);

    EXPECT_EQ(logText(), logBefore);
    EXPECT_TRUE(dialogs.calls.isEmpty());
    // The version request failed too, so no latest version is stored and the label still shows the
    // loading text.
    EXPECT_TRUE(w->lastestversion.isEmpty());
    EXPECT_EQ(w->STVersionInfo()->text(), loc::attemptingtoload());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ActionReportTest, TheSitePictureOpensTheProjectSite)
{
    WMain* w = openWindow();
    // The handler returns false and asks the services to open the site URL with "?s=mac1.2"
    // appended.
    EXPECT_FALSE(w->Canvas1_MouseDown(w->Canvas1(), 10, 20));
    ASSERT_EQ(services->urls.size(), 1);
    EXPECT_EQ(services->urls.first(), server.url() + QStringLiteral("?s=mac1.2"));

    // A real click on the picture runs the same handler.
    hv::Canvas* canvas = w->Canvas1();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), canvas->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the press synchronously, so the second URL is already recorded on the
    // next line.
    QCoreApplication::sendEvent(canvas, &press);
    EXPECT_EQ(services->urls, (QStringList{server.url() + "?s=mac1.2", server.url() + "?s=mac1.2"}));
    // Opening the site sends no report.
    EXPECT_TRUE(requestsFor(kReportPath).isEmpty());
}

} // namespace
