#include "web/versionsocket.h"

#include <QLabel>

#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/text.h"
#include "text/loc.h"
#include "web/webformat.h"

void VersionSocket::startRequest()
{
    // Owned by the main window, so a reply never outlives the window it is meant for; let go
    // at once, so it deletes itself when its request has ended.
    auto* socket = new VersionSocket(WMain::instance());
    // A longer reply is read as one cut short there: the lines that arrived count.
    socket->setPageLimit(kFileLimit);
    socket->get(settings::siteurl() + QStringLiteral("/lastversion/") + loc::lang() + QStringLiteral(".txt"));
    socket->drop();
}

void VersionSocket::Event_PageReceived(const QString&, int, const platform::http::Headers&, const QByteArray& content)
{
    const QString end = platform::text::lineEnd();
    const QStringList lines = web::versionFileLines(content);

    QString notes;
    for (int i = 5; i <= lines.size(); ++i)
        notes += web::line(lines, i) + end;

    WMain* window = WMain::instance();
    window->lastestversion = web::line(lines, 1);
    window->STVersionInfo()->setText(loc::latestversion() + web::line(lines, 1) + end + loc::releasedon()
                                     + web::line(lines, 2) + end + end + loc::changes() + end + notes);
    window->DisplayStatus();
    window->logaction(loc::hearthvaleinfoloaded());
}
