#include "app/exceptions.h"

#include <QCoreApplication>
#include <zlib.h>

#include <any>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <variant>

#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/textfile.h"

namespace Exceptions {

namespace {

// The quitting guard: set when the player chose Quit, with the tick count of that moment.
bool mIsQuitting = false;
double mQuitTime = 0;

constexpr int logLevel = 1003;
constexpr double quitWindowTicks = 300;  // five seconds

QString title()
{
    return QStringLiteral("Internal Error (exception)");
}

// The dialog's fixed text: six parts joined by carriage returns.
QString dialogText()
{
    const QChar cr(13);
    const QStringList parts = {
        QStringLiteral("A text file with the crash details has been created on your desktop. "
                       "You may send the file to the developer of this program."),
        QString(),
        QStringLiteral("You have the following choices now:"),
        QString(),
        QStringLiteral("\u2022 Ignore \u2014 ignore this error and continue using the application."),
        QStringLiteral("\u2022 Quit \u2014 quit this application. Upon relaunch, you will be given "
                       "the option to reset all custom settings to see if that avoids the error "
                       "in the future."),
    };
    return parts.join(cr);
}

// The zlib library's version text; zlib is linked in, so it is always there.
QString zlibVersionText()
{
    const char* version = zlibVersion();
    return version ? QString::fromLatin1(version) : QString();
}

// The kind of the error as the table names it, or nothing when no kind matches. The order of
// the table decides; a class derived from a kind counts as that kind. Standard exceptions are
// taken as the nearest kind.
std::optional<QString> kindText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::IllegalCastException&) {
        return QStringLiteral("Illegal Cast");
    } catch (const std::bad_cast&) {  // dynamic_cast of a reference, std::any_cast
        return QStringLiteral("Illegal Cast");
    } catch (const platform::KeyNotFoundException&) {
        return QStringLiteral("Key Not Found");
    } catch (const platform::NilObjectException&) {
        return QStringLiteral("Nil Object");
    } catch (const std::bad_typeid&) {  // typeid of a null pointer
        return QStringLiteral("Nil Object");
    } catch (const std::bad_optional_access&) {
        return QStringLiteral("Nil Object");
    } catch (const std::bad_function_call&) {
        return QStringLiteral("Nil Object");
    } catch (const std::bad_weak_ptr&) {
        return QStringLiteral("Nil Object");
    } catch (const platform::OutOfBoundsException&) {
        return QStringLiteral("Out Of Bounds");
    } catch (const std::out_of_range&) {  // at() of a container or a text
        return QStringLiteral("Out Of Bounds");
    } catch (const std::length_error&) {  // beyond a container's largest size
        return QStringLiteral("Out Of Bounds");
    } catch (const platform::OutOfMemoryException&) {
        return QStringLiteral("Out Of Memory");
    } catch (const std::bad_alloc&) {  // bad_array_new_length too
        return QStringLiteral("Out Of Memory");
    } catch (const platform::StackOverflowException&) {
        return QStringLiteral("Stack Overflow");
    } catch (const platform::TypeMismatchException&) {
        return QStringLiteral("Type Mismatch");
    } catch (const std::bad_variant_access&) {  // the variant holds another type
        return QStringLiteral("Type Mismatch");
    } catch (const platform::UnsupportedFormatException&) {
        return QStringLiteral("Unsupported Format");
    } catch (const std::invalid_argument&) {  // std::stoi("x") and the like
        return QStringLiteral("Unsupported Format");
    } catch (const platform::InvalidParentException&) {
        return QStringLiteral("Invalid Parent");
    } catch (const platform::EndException&) {
        return QStringLiteral("End (quit)");
    } catch (...) {
        return std::nullopt;
    }
}

QString describe(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("<null>");

    QString text;
    if (const auto kind = kindText(error)) {
        text = *kind;
    } else {
        const QString suffix = QStringLiteral("Exception");
        text = platform::errorTypeName(error);
        if (platform::text::equals(platform::text::right(text, suffix.size()), suffix))
            text.chop(suffix.size());
        if (text.isEmpty())
            text = QStringLiteral("Unknown exc type");
    }

    const QString message = platform::errorMessage(error);
    if (!message.isEmpty())
        text += QStringLiteral(" (") + message + QLatin1Char(')');
    return text;
}

} // namespace

QString Description(std::exception_ptr error)
{
    try {
        return describe(error);
    } catch (...) {
        return QStringLiteral("Unknown exc type");
    }
}

void writeErrorToFile(const QString& message, const QStringList& frames)
{
    try {
        const QString lineEnd = platform::text::lineEnd();
        QString stamp = platform::sqlDateTime();
        stamp.replace(QLatin1Char(':'), QLatin1Char('-'));

        const platform::FileRef file = platform::folders::desktop().child(
            QStringLiteral("Crash Report for HearthvaleInstaller (") + stamp + QStringLiteral(").txt"));
        bool written = false;
        if (!file.isNull()) {
            if (auto out = platform::TextOutputFile::create(file)) {
                const QString text = message + lineEnd + lineEnd + QStringLiteral("Stack trace:")
                    + lineEnd + frames.join(lineEnd);
                const bool lineWritten = out->writeLine(text.toUtf8());
                const bool closed = out->close();
                written = lineWritten && closed;
            }
        }
        if (written) {
            platform::debugLog(QStringLiteral("Wrote crash report to: ") + file.absolutePath());
            return;
        }
    } catch (...) {
        // Reported below like any other failure.
    }
    try {
        platform::debugLog(QStringLiteral("Failed to write crash report."));
    } catch (...) {
    }
}

bool HandleUnhandledException(std::exception_ptr error)
{
    // Errors while the application is quitting: ignored for five seconds after Quit, then
    // handled in full again.
    if (mIsQuitting) {
        const double now = double(platform::ticks());
        if (now > mQuitTime + quitWindowTicks) {
            mIsQuitting = false;
            platform::systemLog(logLevel, QStringLiteral("exc after quit -> reset"));
        } else {
            platform::systemLog(logLevel, QStringLiteral("exc while quit -> ignored"));
            return true;
        }
    }

    const QStringList frames = platform::errorStack(error);
    const QString detail = Description(error);
    const QString lineEnd = platform::text::lineEnd();

    platform::systemLog(logLevel, title() + QStringLiteral(". ") + detail + QStringLiteral(". ")
                                      + frames.join(QStringLiteral("; ")));
    writeErrorToFile(title() + lineEnd + zlibVersionText() + lineEnd + detail, frames);

    try {
        platform::Dialogs::MessageDialog dialog;
        dialog.message = title();
        dialog.explanation = detail + lineEnd + lineEnd + dialogText();
        dialog.actionCaption = QStringLiteral("&Quit");
        dialog.cancelCaption = QStringLiteral("&Ignore");
        dialog.cancelVisible = true;
        dialog.window = nullptr;  // modal for the whole application

        if (platform::Dialogs::current().messageDialog(dialog) == platform::Dialogs::Button::Action) {
            mQuitTime = double(platform::ticks());
            mIsQuitting = true;
            QCoreApplication::exit(0);
        }
        // Anything else (Ignore, or the dialog closed) lets the application go on.
    } catch (const platform::EndException&) {
        throw;
    } catch (...) {
        platform::systemLog(logLevel, QStringLiteral("Exc again!. ")
                                          + platform::errorStack(std::current_exception()).join(QStringLiteral("; ")));
    }
    return true;
}

void resetQuittingGuard()
{
    mIsQuitting = false;
    mQuitTime = 0;
}

} // namespace Exceptions
