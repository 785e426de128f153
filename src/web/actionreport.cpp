// Action reports to the project's web server, and the link to the project site.
#include "mainwindow/wmain.h"

#include "app/settings.h"
#include "platform/http/httpclient.h"
#include "platform/services.h"
#include "platform/text.h"

void WMain::Uploadactionresult(const QString& action, const QString& result, const QString& errormsg)
{
    using platform::text::percentEncode;

    QString query = QStringLiteral("version=") + percentEncode(settings::installerversion());
    if (hearthvalefile)
        query += QStringLiteral("&hvlversion=") + percentEncode(hearthvalefile.name());
    if (const std::optional<qint32> os = platform::gestalt(QStringLiteral("sysv")))
        query += QStringLiteral("&os=macosx-") + QString::number(*os);
    else
        query += QStringLiteral("&os=macosx-unknown");
    query += QStringLiteral("&action=") + action;
    query += QStringLiteral("&result=") + result;
    query += QStringLiteral("&errormsg=") + percentEncode(errormsg);

    // Fire and forget: the client is let go as soon as the request is on its way; it ends
    // itself when the server is done with it. The reply is not read.
    platform::http::Owned<platform::http::HttpClient> client(new platform::http::HttpClient());
    client->get(settings::siteurl() + QStringLiteral("/php/installeraction.php?") + query);
}

void WMain::Showhearthvalesite()
{
    platform::openUrl(settings::siteurl() + QStringLiteral("?s=mac") + settings::installerversion());
}

bool WMain::Canvas1_MouseDown(Canvas*, qint32, qint32)
{
    Showhearthvalesite();
    return false;
}
