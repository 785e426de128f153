/*
 * Sets up each installation test with a loopback server whose URL becomes the site URL, so the
 * installer's action reports arrive there as recorded requests that reports() decodes. Log
 * positions are kept as line counts of the window's log: start() and mark() take the count, and
 * the "since" methods cut the log there. TearDown undoes immutable flags and mounts before the
 * window fixture goes, and drops the server last.
 */
#include "support/installfixture.h"

#include <QDir>
#include <QUrlQuery>
#include <ostream>

#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/zip/ziparchive.h"

namespace installtest {

void PrintTo(const Report& report, std::ostream* os)
{
    *os << "{" << report.action.toStdString() << ", " << report.result.toStdString() << ", \""
        << report.errormsg.toStdString() << "\"}";
}

void InstallFixture::SetUp()
{
    WMainFixture::SetUp();
    server = std::make_unique<testsupport::LoopbackServer>();
    ASSERT_TRUE(server->isListening());
    // Every report the installer sends goes to this server, so reports() sees it.
    settings::setSiteurl(server->url());
    QDir().mkpath(archives().absolutePath());
}

void InstallFixture::TearDown()
{
    // Immutable flags must be cleared before the home is removed by the window fixture's teardown,
    // or its items could not be deleted.
    immutables.clear();
    // Mounts are undone newest first, so a mount made inside an earlier one is gone before its
    // parent.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        (*it)->unmount();
    mounts.clear();
    WMainFixture::TearDown();
    server.reset();
}

WMain* InstallFixture::start()
{
    WMain* w = openWindow();
    mark();
    // After start(), logSinceStart() and logSinceMark() begin at the same line until mark() is
    // called again.
    m_logStart = m_mark;
    return w;
}

QStringList InstallFixture::logSinceStart() const
{
    return logLines().mid(m_logStart);
}

void InstallFixture::mark()
{
    m_mark = int(logLines().size());
}

QStringList InstallFixture::logSinceMark() const
{
    return logLines().mid(m_mark);
}

std::vector<Report> InstallFixture::reports() const
{
    std::vector<Report> found;
    for (const testsupport::RecordedRequest& request : server->requests()) {
        if (request.path() != "/php/installeraction.php")
            continue;
        // Values are percent-encoded; "+" is a plus.
        Report report;
        for (const QByteArray& pair : request.query().split('&')) {
            // With no '=' indexOf gives -1, so both the key and the value are the whole pair.
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = pair.left(equals);
            const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
            if (key == "action")
                report.action = value;
            else if (key == "result")
                report.result = value;
            else if (key == "errormsg")
                report.errormsg = value;
        }
        found.push_back(report);
    }
    return found;
}

std::vector<Report> InstallFixture::waitForReports(size_t count)
{
    // The result of waitUntil is not checked: after 10 s the reports found so far are returned
    // anyway, and the settle delay lets a late extra report show up.
    testsupport::waitUntil([&] { return reports().size() >= count; }, 10000);
    testsupport::spinEventLoop(reportsSettleMs);
    return reports();
}

QString InstallFixture::zlibSuffix() const
{
    return QStringLiteral(";zlib:") + platform::zip::ZipArchive::zlibVersion();
}

} // namespace installtest
