// Start-up: the file type, the application object with its menu bar, then the main window,
// whose open event finds and shows the installation status before the event loop runs.
#include "app/filetypes.h"
#include "app/hearthvaleinstaller.h"
#include "app/menubar1.h"
#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/services.h"

int main(int argc, char** argv)
{
    platform::settleTimeZone();
#ifdef HEARTHVALE_E2E_SITEURL
    // The end-to-end tests' build talks to a server of the test on the loopback.
    settings::setSiteurl(QStringLiteral(HEARTHVALE_E2E_SITEURL));
#endif
    FileTypes::make();
    HearthvaleInstaller app(argc, argv);
    MenuBar1::instance();
    WMain::instance();
    const int code = app.exec();
    FileTypes::release();
    return code;
}
