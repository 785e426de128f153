#include "app/hearthvaleinstaller.h"

#include "app/exceptions.h"
#include "platform/dialogs.h"
#include "platform/errors.h"

HearthvaleInstaller::HearthvaleInstaller(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Message boxes and dialogs carry the installer's name rather than its file name; the
    // application's display name is left alone, as the platform would add it to every
    // window's title.
    platform::Dialogs::setTitle(QStringLiteral("Hearthvale Installer"));
}

HearthvaleInstaller::~HearthvaleInstaller() = default;

HearthvaleInstaller* HearthvaleInstaller::instance()
{
    return qobject_cast<HearthvaleInstaller*>(QCoreApplication::instance());
}

bool HearthvaleInstaller::notify(QObject* receiver, QEvent* event)
{
    std::exception_ptr error;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        error = std::current_exception();
    }

    // The handler runs outside the catch block: its dialog runs a nested event loop.
    try {
        if (Event_UnhandledException(error))
            return false;
    } catch (const platform::EndException&) {
        // The application is ending: leave the event loop with the exit code 0.
        QCoreApplication::exit(0);
        return false;
    }
    // Not dealt with: the process ends, and std::terminate reports the error's type and text.
    [](const std::exception_ptr& unhandled) noexcept { std::rethrow_exception(unhandled); }(error);
    return false;
}

bool HearthvaleInstaller::Event_UnhandledException(std::exception_ptr error)
{
    return Exceptions::HandleUnhandledException(error);
}
