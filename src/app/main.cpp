// Start-up: the file type, the application object with its menu bar, then the main window,
// whose open event finds and shows the installation status before the event loop runs.
#include "app/filetypes.h"
#include "app/hearthvaleinstaller.h"
#include "app/menubar1.h"
#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/services.h"

#ifdef HEARTHVALE_E2E_SITEURL_FROM_ENV
#include <cstdio>

namespace {

// Reads a decimal number at `pos`: ASCII digits only, at most `digits` of them, no leading
// zero (0 itself aside), at most `max`. Moves `pos` past it; -1 when there is none such.
int readNumber(const QByteArray& text, qsizetype& pos, int digits, int max)
{
    const qsizetype start = pos;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (pos - start == digits)
            return -1;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start || (text[start] == '0' && pos - start > 1) || value > max)
        return -1;
    return value;
}

// Whether `url` is exactly http://127.X.Y.Z:PORT: a loopback address in dotted decimal and a
// port from 1 to 65535, nothing before or after.
bool isLoopbackSiteurl(const QByteArray& url)
{
    static constexpr char prefix[] = "http://127.";
    if (!url.startsWith(prefix))
        return false;
    qsizetype pos = sizeof prefix - 1;
    for (int part = 0; part < 3; ++part) {
        if (part > 0 && (pos >= url.size() || url[pos++] != '.'))
            return false;
        if (readNumber(url, pos, 3, 255) < 0)
            return false;
    }
    if (pos >= url.size() || url[pos++] != ':')
        return false;
    return readNumber(url, pos, 5, 65535) >= 1 && pos == url.size();
}

} // namespace
#endif

int main(int argc, char** argv)
{
#ifdef HEARTHVALE_E2E_SITEURL_FROM_ENV
    // The end-to-end tests' build talks to the test's server on the loopback, at the address
    // and port the test gives in HEARTHVALE_E2E_SITEURL; nothing else is taken.
    const QByteArray e2eSiteurl = qgetenv("HEARTHVALE_E2E_SITEURL");
    if (!isLoopbackSiteurl(e2eSiteurl)) {
        std::fputs("HEARTHVALE_E2E_SITEURL must be http://127.X.Y.Z:PORT (a loopback address and a port, "
                   "nothing else)\n",
                   stderr);
        return 2;
    }
    settings::setSiteurl(QString::fromLatin1(e2eSiteurl));
#endif
    platform::settleTimeZone();
    FileTypes::make();
    HearthvaleInstaller app(argc, argv);
    MenuBar1::instance();
    WMain::instance();
    const int code = app.exec();
    FileTypes::release();
    return code;
}
