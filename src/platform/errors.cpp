/*
 * Turns raw call stacks into readable frame texts and reads the type name, message and stack out
 * of any stored exception. captureStack takes return addresses with backtrace(), gets their text
 * from backtrace_symbols() and rewrites each line through frameText, demangling C++ names on the
 * way. The RuntimeException constructor captures the stack while skipping itself, and each kind's
 * constructor then drops its own frame, so the stack begins at the code that made the exception.
 * The error functions rethrow the stored exception inside a try block and read whatever the caught
 * type offers.
 */
#include "platform/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace platform {

namespace {

// The address array holds one slot more than this, for captureStack's own frame, so up to 128
// frames remain after skipping it.
constexpr int maxFrames = 128;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// __cxa_demangle returns a malloc'd buffer, freed by FreeDeleter, and sets status 0 on success; a
// name it cannot demangle, such as a plain C symbol, comes back unchanged.
QString demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, FreeDeleter> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status));
    if (status == 0 && plain)
        return QString::fromUtf8(plain.get());
    return QString::fromUtf8(name);
}

// Keeps the text after the last slash: "/usr/lib/libx.so" gives "libx.so", and a path without a
// slash is returned whole.
QString moduleName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// One line of backtrace_symbols(): "module(symbol+0xoff) [0xaddr]", "module(+0xoff) [0xaddr]",
// "module() [0xaddr]" or "[0xaddr]".
QString frameText(const char* symbolLine)
{
    // Worked case: "/app/bin(_ZN1a1bEv+0x1c) [0x4011]" splits into module "bin", symbol
    // "_ZN1a1bEv" and offset "0x1c", and becomes "a::b() + 0x1c (bin)".
    const QString line = QString::fromUtf8(symbolLine);
    const qsizetype open = line.indexOf(QLatin1Char('('));
    const qsizetype close = open < 0 ? -1 : line.indexOf(QLatin1Char(')'), open);
    if (open < 0 || close < 0)
        return line.trimmed();

    const QString module = moduleName(line.left(open));
    const QString inside = line.mid(open + 1, close - open - 1);
    const qsizetype plus = inside.lastIndexOf(QLatin1Char('+'));
    const QString symbol = plus < 0 ? inside : inside.left(plus);
    const QString offset = plus < 0 ? QString() : inside.mid(plus + 1);

    // "bin(+0x1c) [0x4011]" gives "bin + 0x1c"; "bin() [0x4011]" has neither symbol nor offset, so
    // it gives "bin [0x4011]".
    if (symbol.isEmpty()) {
        if (offset.isEmpty()) {
            // Not even an offset: keep the absolute address.
            const qsizetype bracket = line.indexOf(QLatin1Char('['), close);
            const QString address = bracket < 0 ? QString() : line.mid(bracket).trimmed();
            return address.isEmpty() ? module : module + QLatin1Char(' ') + address;
        }
        return module + QStringLiteral(" + ") + offset;
    }
    QString text = demangle(symbol.toUtf8().constData());
    if (!offset.isEmpty())
        text += QStringLiteral(" + ") + offset;
    return text + QStringLiteral(" (") + module + QLatin1Char(')');
}

bool isLibraryType(const QString& typeName)
{
    return typeName.startsWith(QLatin1String("std::"));
}

} // namespace

// Kept out of line so that the frames to leave out are always the same: this function, the
// constructor of RuntimeException and the constructor of the kind.
[[gnu::noinline]] QStringList captureStack(int skip)
{
    void* addresses[maxFrames + 1];
    // first counts the frames dropped from the front. The RuntimeException constructor passes 1,
    // so index 0 (this function) and index 1 (that constructor) are left out.
    const int count = backtrace(addresses, maxFrames + 1);
    const int first = 1 + (skip < 0 ? 0 : skip);  // 1: this function
    QStringList frames;
    if (count <= first)
        return frames;

    // backtrace_symbols returns one malloc'd block that holds both the pointer array and the
    // strings, so a single free releases it all. When it fails, each frame falls back to its raw
    // address in hex.
    std::unique_ptr<char*, FreeDeleter> symbols(backtrace_symbols(addresses, count));
    for (int i = first; i < count && frames.size() < maxFrames; ++i) {
        if (symbols)
            frames.append(frameText(symbols.get()[i]));
        else
            frames.append(QStringLiteral("0x") + QString::number(quintptr(addresses[i]), 16));
    }
    return frames;
}

// The captureStack(1) call skips this constructor. gnu::noinline keeps it as a real frame, so the
// skip count always matches.
[[gnu::noinline]] RuntimeException::RuntimeException(const QString& message)
    : m_message(message)
    , m_what(message.toUtf8())
    , m_stack(captureStack(1))  // 1: this constructor
{
}

RuntimeException::~RuntimeException() = default;

const char* RuntimeException::what() const noexcept
{
    return m_what.constData();
}

// Called by a kind's constructor; the front entry at that point is that constructor's own frame.
void RuntimeException::dropOwnFrame()
{
    if (!m_stack.isEmpty())
        m_stack.removeFirst();
}

// Each kind's constructor is out of line and noinline, so its frame is always present and
// dropOwnFrame removes exactly that frame.
#define HEARTHVALE_EXCEPTION_KIND(Name)                                   \
    [[gnu::noinline]] Name::Name(const QString& message)                  \
        : RuntimeException(message)                                       \
    {                                                                     \
        dropOwnFrame();                                                   \
    }                                                                     \
    Name::~Name() = default;

HEARTHVALE_EXCEPTION_KIND(IllegalCastException)
HEARTHVALE_EXCEPTION_KIND(KeyNotFoundException)
HEARTHVALE_EXCEPTION_KIND(NilObjectException)
HEARTHVALE_EXCEPTION_KIND(OutOfBoundsException)
HEARTHVALE_EXCEPTION_KIND(OutOfMemoryException)
HEARTHVALE_EXCEPTION_KIND(StackOverflowException)
HEARTHVALE_EXCEPTION_KIND(TypeMismatchException)
HEARTHVALE_EXCEPTION_KIND(UnsupportedFormatException)
HEARTHVALE_EXCEPTION_KIND(InvalidParentException)
HEARTHVALE_EXCEPTION_KIND(EndException)

#undef HEARTHVALE_EXCEPTION_KIND

QString demangledTypeName(const std::type_info& type)
{
    return demangle(type.name());
}

// After rethrowing, __cxa_current_exception_type names the dynamic type of the thrown object, not
// a base class it might be caught as.
QString errorTypeName(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (...) {
        // The type of the thrown object itself (a throw copies by the static type).
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? demangledTypeName(*type) : QString();
    }
}

// The catch order matters. RuntimeException also derives from std::exception, so it must come
// first; logic_error and runtime_error come before the generic std::exception so that, for
// example, std::out_of_range keeps its what() text.
QString errorMessage(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeException& e) {
        return e.message();
    } catch (const std::logic_error& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::runtime_error& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        // Any other type whose demangled name starts with "std::" gives an empty message.
        if (isLibraryType(demangledTypeName(typeid(e))))
            return {};
        const QString text = QString::fromUtf8(e.what());
        // A class that does not override what() answers with the base's fixed text.
        return text == QLatin1String("std::exception") ? QString() : text;
    } catch (...) {
        return {};
    }
}

// Only a RuntimeException carries a captured stack; every other exception, and a null pointer,
// gives an empty list.
QStringList errorStack(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeException& e) {
        return e.stack();
    } catch (...) {
        return {};
    }
}

} // namespace platform
