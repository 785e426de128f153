// The platform's exception classes and what the crash handler reads from any exception: its
// full type name, its message and the call stack captured when it was made.
//
// Code of the installer reports failures as results; these classes exist for the errors that
// still get thrown (a broken invariant, exhausted memory) and for the crash handler, which
// names an error by its kind.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <typeinfo>

namespace platform {

// Base of the platform's exception kinds. The constructor captures the call stack of the code
// that makes the exception (the constructors themselves are left out), so a throw expression
// records where it was thrown.
class RuntimeException : public std::exception {
public:
    explicit RuntimeException(const QString& message = {});
    ~RuntimeException() override;

    const QString& message() const { return m_message; }
    // One text per frame, innermost first.
    const QStringList& stack() const { return m_stack; }
    // The message in UTF-8.
    const char* what() const noexcept override;

protected:
    // For a kind's own constructor: removes its frame from the front of the captured stack.
    void dropOwnFrame();
    // Replaces the captured stack (an exception re-made from a recorded one, tests).
    void setStack(const QStringList& frames) { m_stack = frames; }

private:
    QString m_message;
    QByteArray m_what;
    QStringList m_stack;
};

// The kinds. Each is a RuntimeException with its own type, so that handlers can tell them
// apart; a class derived from a kind counts as that kind.
#define HEARTHVALE_EXCEPTION_KIND(Name)                     \
    class Name : public RuntimeException {                  \
    public:                                                 \
        explicit Name(const QString& message = {});         \
        ~Name() override;                                   \
    };

HEARTHVALE_EXCEPTION_KIND(IllegalCastException)        // an object cast to a class it does not belong to
HEARTHVALE_EXCEPTION_KIND(KeyNotFoundException)        // a key that a dictionary does not hold
HEARTHVALE_EXCEPTION_KIND(NilObjectException)          // use of a member of a missing object
HEARTHVALE_EXCEPTION_KIND(OutOfBoundsException)        // an index outside an array, list or text
HEARTHVALE_EXCEPTION_KIND(OutOfMemoryException)        // memory exhausted
HEARTHVALE_EXCEPTION_KIND(StackOverflowException)      // the call stack exhausted
HEARTHVALE_EXCEPTION_KIND(TypeMismatchException)       // a value of the wrong type
HEARTHVALE_EXCEPTION_KIND(UnsupportedFormatException)  // a text that cannot be converted
HEARTHVALE_EXCEPTION_KIND(InvalidParentException)      // a control with a parent not valid for it
HEARTHVALE_EXCEPTION_KIND(EndException)                // the application is ending

#undef HEARTHVALE_EXCEPTION_KIND

// The call stack of the caller of captureStack (its own frame left out), skipping `skip` more
// frames, one text per frame, innermost first. A frame reads
//   "<function> + 0x<offset> (<module>)"  when the build exports the function's name, else
//   "<module> + 0x<offset>"                  (the offset into the module: `addr2line -e`).
// Names are demangled. At most 128 frames.
QStringList captureStack(int skip = 0);

// The demangled name of a type ("std::out_of_range", "hv::ParseException", "int").
QString demangledTypeName(const std::type_info& type);

// What can be read from any exception; a null pointer gives empty results.
//  - the full (demangled) name of the thrown object's type;
//  - the message: a RuntimeException's message; what() of a std::exception, except for the
//    library's own exceptions outside std::logic_error and std::runtime_error (bad_alloc,
//    bad_cast, bad_optional_access, ...), whose fixed what() texts only repeat the kind, so
//    they have no message; empty for anything else;
//  - the stack captured when a RuntimeException was made; empty for every other exception
//    (nothing records where they were thrown).
QString errorTypeName(const std::exception_ptr& error);
QString errorMessage(const std::exception_ptr& error);
QStringList errorStack(const std::exception_ptr& error);

} // namespace platform
