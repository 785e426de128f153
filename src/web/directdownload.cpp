#include "web/directdownload.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <limits>
#include <sys/stat.h>

#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/zip/ziparchive.h"
#include "text/loc.h"
#include "web/wdownload.h"
#include "web/webformat.h"

namespace {

int g_stallTimeoutSeconds = 60;

// The version text as it may be shown to the player: control characters become "?".
QString shownVersion(const QString& version)
{
    QString shown;
    for (QChar c : version)
        shown += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) ? QChar(u'?') : c;
    return shown;
}

// The size in bytes of a file; -1 when it cannot be read.
qint64 fileSize(const platform::FileRef& file)
{
    struct stat info {};
    if (::lstat(file.nativePath().constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return qint64(info.st_size);
}

// The announced body length, or -1 when the headers carry none; -2 when it is not a number.
qint64 contentLength(const platform::http::Headers& headers)
{
    for (const auto& header : headers) {
        if (header.first.trimmed().compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 length = header.second.trimmed().toLongLong(&ok);
        return ok && length >= 0 ? length : -2;
    }
    return -1;
}

void closeProgressWindow()
{
    if (WDownload* window = WDownload::current())
        window->closeAfterTransfer();
}

void showFailure(const QString& text)
{
    closeProgressWindow();
    platform::Dialogs::current().messageBox(text);
}

} // namespace

int DirectDownload::stallTimeoutSeconds()
{
    return g_stallTimeoutSeconds;
}

void DirectDownload::setStallTimeoutSeconds(int seconds)
{
    g_stallTimeoutSeconds = seconds;
}

void WMain::PBHearthvaleDownload_Action(QPushButton*)
{
    directdownload();
}

void WMain::directdownload()
{
    // 1.-3. The target folder: "Downloads" beside the desktop folder, else the desktop.
    const FileRef desktop = platform::folders::desktop();
    FileRef target;
    if (desktop.exists()) {
        const FileRef downloads = desktop.parent().child(QStringLiteral("Downloads"));
        target = downloads.exists() ? downloads : desktop;
    }
    if (!target) {
        platform::Dialogs::current().messageBox(loc::nodownloadordesktopfound());
        Uploadactionresult(QStringLiteral("hearthvaledirect"), QStringLiteral("errordestfolder"), QString());
        return;
    }

    // The version comes from the server and names both a file and a URL path: a text that
    // could steer either is refused before anything is written or sent.
    const QString version = lastestversion;
    if (version.isEmpty()) {
        platform::Dialogs::current().messageBox(loc::downloadversionunknown());
        return;
    }
    if (!web::isDownloadableVersion(version)) {
        platform::Dialogs::current().messageBox(loc::downloadversioninvalid() + shownVersion(version));
        return;
    }

    // 4.-6. The transfer into "Hearthvale<V>.zip.dl"; a download started before is let go
    // (it ends by itself) and replaced.
    const FileRef file = target.child(QStringLiteral("Hearthvale") + version + QStringLiteral(".zip.dl"));
    dd.reset(new DirectDownload(this));
    dd->setStallTimeout(DirectDownload::stallTimeoutSeconds());
    dd->get(settings::siteurl() + QStringLiteral("/dl/Hearthvale") + version + QStringLiteral(".zip"), file);

    // 7.-8. The progress window, as a sheet of this window.
    WDownload* window = WDownload::instance();
    window->show();
    window->STDownloadLegend()->setText(loc::downloadinghearthvale() + version + QStringLiteral(".zip..."));
}

void DirectDownload::Event_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes)
{
    WDownload* window = WDownload::current();
    if (!window)
        return;

    // The bar counts in int: counts past its range are scaled down together.
    qint64 maximum = qMax<qint64>(totalBytes, 0);
    qint64 value = qMax<qint64>(bytesReceived, 0);
    while (maximum > std::numeric_limits<int>::max()) {
        maximum >>= 1;
        value >>= 1;
    }
    QProgressBar* bar = window->PBDownload();
    bar->setMaximum(int(maximum));
    if (maximum > 0)
        bar->setValue(int(qMin(value, maximum)));  // a server that sends more than it announced fills the bar
    window->STProgress()->setText(web::progressText(bytesReceived, totalBytes));
}

void DirectDownload::Event_DownloadComplete(const QString&, int httpStatus, const platform::http::Headers& headers,
                                            const platform::FileRef& written)
{
    // 1. Only a complete success is the archive.
    if (httpStatus != 200) {
        showFailure(loc::downloadhttperror().replace(QStringLiteral("<0>"), QString::number(httpStatus)));
        return;
    }
    // The body is the archive only when it came whole (the connection closed in order and,
    // when announced, exactly Content-Length bytes) and is an archive that the installation
    // can read: one that libzip's consistency check accepts, so that an archive whose central
    // directory points at zeroed data or past the end does not take the place of a good one
    // of that name. Without a Content-Length, a body that is no archive cannot be told from
    // one cut short by a close in order: it is told as no archive.
    const qint64 announced = contentLength(headers);
    const qint64 size = fileSize(written);
    if (replyCutShort() || (announced != -1 && size != announced)) {
        showFailure(loc::downloadincomplete()
                        .replace(QStringLiteral("<0>"), QString::number(qMax<qint64>(size, 0)))
                        .replace(QStringLiteral("<1>"), announced >= 0 ? QString::number(announced) : QStringLiteral("?")));
        return;
    }
    if (!platform::zip::ZipArchive::isConsistentArchive(written)) {
        showFailure(loc::downloadnotarchive());
        return;
    }

    // 2.-4. The final name: less ".dl". rename() replaces a file of that name in one step, so
    // an existing archive is only gone once the new one stands in its place; only a folder in
    // the way is deleted first (which works when it is empty). Failures are not looked at:
    // the file then keeps the name it has.
    platform::FileRef file = written;
    const QString finalName = platform::text::left(file.name(), platform::text::length(file.name()) - 3);
    const platform::FileRef existing = file.parent().child(finalName);
    if (existing.isFolder())
        existing.deleteItem();
    file.rename(finalName);

    // 5.-7. The archive's languages join the fallback-language popup, as for an archive
    // found or chosen.
    WMain* window = WMain::instance();
    window->hearthvalefile = file;
    window->loadlanguages();
    closeProgressWindow();
    window->Uploadactionresult(QStringLiteral("hearthvaledirect"), QStringLiteral("success"), file.name());
}

void DirectDownload::Event_Error(int, const QString& message)
{
    showFailure(loc::downloadconnectionerror() + message);
}
