// The crash handler: an exception that no code handled. It writes a line to the system log, a
// crash report on the desktop and asks the player whether to quit or to go on.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>

namespace Exceptions {

// Logs the error, writes the crash report on the desktop and asks the player to quit or go
// on. Returns true (the event loop goes on) on every path that ends normally. Within 300
// ticks after Quit was chosen an error is only logged. A platform::EndException raised while
// the dialog is shown leaves the handler unchanged.
bool HandleUnhandledException(std::exception_ptr error);

// A short text that names the error: its kind ("Nil Object", "Out Of Bounds", ...) or its type
// name without a final "Exception", then " (message)" when it has a message. A null error
// gives "<null>". Never throws.
QString Description(std::exception_ptr error);

// Writes the crash report "Crash Report for HearthvaleInstaller (<date time>).txt" on the
// desktop: `message`, an empty line, "Stack trace:" and one line per frame. A report written
// in the same second as an earlier one replaces it. Failures end in the debug log only.
void writeErrorToFile(const QString& message, const QStringList& frames);

// Tests: forget an earlier Quit (the quitting guard lives for the whole run otherwise).
void resetQuittingGuard();

} // namespace Exceptions
