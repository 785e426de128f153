#include "app/menubar1.h"

#include <QPointer>

MenuBar1::MenuBar1()
{
    setObjectName(QStringLiteral("MenuBar1"));
    // No menus and no items.
}

MenuBar1* MenuBar1::instance()
{
    // The window that shows the menu bar owns it; a guarded pointer notices when it is gone.
    static QPointer<MenuBar1> bar;
    if (!bar)
        bar = new MenuBar1();
    return bar;
}
