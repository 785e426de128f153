// Opening and closing the main window, and the two outside pages.
#include "mainwindow/wmain.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "app/settings.h"
#include "platform/services.h"
#include "web/versionsocket.h"

void WMain::Event_Open()
{
    // Runs after Layout, which set the base title the version is appended to.
    setWindowTitle(windowTitle() + QStringLiteral(" ") + settings::installerversion());
    // The status is read before it is shown.
    Checkstatus();
    DisplayStatus();
    VersionSocket::startRequest();
}

void WMain::Event_Close()
{
    QCoreApplication::exit(0);
}

void WMain::closeEvent(QCloseEvent* event)
{
    // Accepting and then exiting ends the whole event loop with code 0.
    event->accept();
    Event_Close();
}

bool WMain::Canvas2_MouseDown(Canvas*, qint32, qint32)
{
    platform::openUrl(settings::donationurl() + QStringLiteral("/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=")
                      + settings::donationbuttonid());
    // False reports the click as not handled.
    return false;
}

void WMain::PBForgeDL_Action(QPushButton*)
{
    platform::openUrl(settings::forgeurl() + QStringLiteral("/forum/index.php/board,3.0.html"));
}
