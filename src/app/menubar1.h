// MenuBar1: the application's menu bar. It has no menus and no items.
#pragma once

#include <QMenuBar>

class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    // The single instance, made on the first call.
    static MenuBar1* instance();

private:
    MenuBar1();
};
