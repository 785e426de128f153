// HearthvaleInstaller: the application object.
#pragma once

#include <QApplication>
#include <exception>

class HearthvaleInstaller : public QApplication {
    Q_OBJECT
public:
    HearthvaleInstaller(int& argc, char** argv);
    ~HearthvaleInstaller() override;

    // An exception that leaves an event handler ends here; true lets the event loop go on.
    virtual bool Event_UnhandledException(std::exception_ptr error);

    // Every event passes here: an exception thrown by its handler goes to
    // Event_UnhandledException instead of ending the process.
    bool notify(QObject* receiver, QEvent* event) override;

    static HearthvaleInstaller* instance();
};
