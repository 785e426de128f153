// Start-up: the file type, the application object with its menu bar, then the main window,
// whose open event finds and shows the installation status before the event loop runs.
#include "app/filetypes.h"
#include "app/hearthvaleinstaller.h"
#include "app/menubar1.h"
#include "mainwindow/wmain.h"

int main(int argc, char** argv)
{
    FileTypes::make();
    HearthvaleInstaller app(argc, argv);
    MenuBar1::instance();
    WMain::instance();
    const int code = app.exec();
    FileTypes::release();
    return code;
}
