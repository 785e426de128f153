// The platform's exception kinds: the stack each one captures, and what can be read from any
// exception (type name, message, stack).
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"

// The sanitizer build lays its frames out differently (instrumented, not inlined), so the
// tests that compare two stacks frame by frame only hold in the normal build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_FRAME_COMPARISON_UNDER_SANITIZERS() \
    GTEST_SKIP() << "stack frames are not comparable in the sanitizer build"
#else
// In the normal build the macro is a no-op statement, so the frame-comparing tests run to their
// end.
#define SKIP_FRAME_COMPARISON_UNDER_SANITIZERS() (void)0
#endif

namespace {

// Reads the module from either frame layout: the text between the last " (" and the final ")", or
// else everything before the first " + ".
QString moduleOf(const QString& frame)
{
    // "function + 0xoff (module)" or "module + 0xoff"
    if (frame.endsWith(QLatin1Char(')'))) {
        const qsizetype open = frame.lastIndexOf(QStringLiteral(" ("));
        // open + 2 skips " (" and the length also drops the ")": for "f + 0x10 (lib)", open is 8,
        // so mid(10, 14 - 8 - 3) gives "lib".
        return frame.mid(open + 2, frame.size() - open - 3);
    }
    // For "app + 0x20" this gives "app".
    return frame.section(QStringLiteral(" + "), 0, 0);
}

// Both captures run in this function, so only the return offset into it may differ.
TEST(PlatformErrors, StackStartsAtTheCodeThatMadeTheException)
{
    SKIP_FRAME_COMPARISON_UNDER_SANITIZERS();
    // Both stacks are taken in this function: they differ only in the offset of their first
    // frame, so none of the constructors' frames may be left in the exception's stack.
    const QStringList direct = platform::captureStack();
    const platform::NilObjectException error(QStringLiteral("x"));
    const QStringList& captured = error.stack();

    ASSERT_GE(direct.size(), 2);
    // Equal sizes show that no constructor frames sit on top of the exception's stack.
    ASSERT_EQ(captured.size(), direct.size()) << captured.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(captured.mid(1), direct.mid(1));
    EXPECT_EQ(moduleOf(captured.first()), moduleOf(direct.first()));
    // Same module but different text: the first frames differ only by offset.
    EXPECT_NE(captured.first(), direct.first());
}

TEST(PlatformErrors, EveryKindLeavesOutItsConstructors)
{
    SKIP_FRAME_COMPARISON_UNDER_SANITIZERS();
    const QStringList direct = platform::captureStack();
    // Each temporary is built directly in this test body, so every stack should start at this
    // function's frame.
    const std::vector<QStringList> stacks = {
        platform::RuntimeException().stack(),
        platform::IllegalCastException().stack(),
        platform::KeyNotFoundException().stack(),
        platform::NilObjectException().stack(),
        platform::OutOfBoundsException().stack(),
        platform::OutOfMemoryException().stack(),
        platform::StackOverflowException().stack(),
        platform::TypeMismatchException().stack(),
        platform::UnsupportedFormatException().stack(),
        platform::InvalidParentException().stack(),
        platform::EndException().stack(),
    };
    for (size_t i = 0; i < stacks.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(stacks[i].size(), direct.size());
        // The first frame is left out because its offset differs for each construction.
        EXPECT_EQ(stacks[i].mid(1), direct.mid(1));
    }
}

TEST(PlatformErrors, FramesAreDemangledText)
{
    const QStringList frames = platform::captureStack();
    ASSERT_FALSE(frames.isEmpty());
    // Shared libraries export their names: the C library's start routine is named.
    bool namedLibraryFrame = false;
    for (const QString& frame : frames) {
        SCOPED_TRACE(frame.toStdString());
        EXPECT_FALSE(frame.isEmpty());
        // "(_Z" would be an Itanium-mangled symbol that was left in its parentheses.
        EXPECT_FALSE(frame.contains(QStringLiteral("(_Z"))) << "mangled name";
        EXPECT_FALSE(frame.contains(QLatin1Char('/'))) << "module names are given without their folder";
        EXPECT_FALSE(frame.contains(QLatin1Char('\n')));
        // Needs both a named C start routine and its module given by bare file name.
        if (frame.contains(QStringLiteral("__libc_start")) && frame.endsWith(QStringLiteral("(libc.so.6)")))
            namedLibraryFrame = true;
    }
    EXPECT_TRUE(namedLibraryFrame) << frames.join(QLatin1Char('\n')).toStdString();
}

TEST(PlatformErrors, CaptureSkipsTheAskedFrames)
{
    const QStringList all = platform::captureStack();
    // Asking to skip two frames drops exactly the two top frames of a plain capture taken from the
    // same place.
    const QStringList fewer = platform::captureStack(2);
    // At least three frames, so that the skipped list is not empty.
    ASSERT_GE(all.size(), 3);
    EXPECT_EQ(fewer, all.mid(2));
}

TEST(PlatformErrors, RuntimeExceptionKeepsItsMessage)
{
    // message() keeps the QString as given, and what() returns its UTF-8 bytes; the non-ASCII text
    // checks that encoding.
    const platform::UnsupportedFormatException error(QStringLiteral("Gr\u00fc\u00dfe"));
    EXPECT_EQ(error.message(), QStringLiteral("Gr\u00fc\u00dfe"));
    EXPECT_STREQ(error.what(), "Gr\xc3\xbc\xc3\x9f" "e");
    // With no message, what() is an empty string rather than a null pointer.
    EXPECT_STREQ(platform::EndException().what(), "");
}

struct ReadCase {
    const char* name;
    std::function<void()> thrower;
    QString typeName;
    QString message;
    // Only the platform's kinds are expected to carry a stack.
    bool hasStack;
};

struct PlainFailure : std::exception {
    // A what() override of one's own counts as a message.
    const char* what() const noexcept override { return "disk on fire"; }
};
// Keeps std::exception's library what() text, which reads as no message, as with bad_alloc.
struct SilentFailure : std::exception {};
// Not derived from std::exception: only its type name can be read.
struct NotAnException {
    int code = 3;
};

// Returns the thrown error, or a null pointer when the thrower returns normally, which the loop's
// ASSERT_TRUE rejects.
std::exception_ptr capture(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

TEST(PlatformErrors, ReadsTypeMessageAndStackOfAnyException)
{
    // Type names are demangled; anonymous-namespace types read as "(anonymous namespace)::Name".
    const std::vector<ReadCase> cases = {
        {"platform kind", [] { throw platform::NilObjectException(QStringLiteral("m")); },
         QStringLiteral("platform::NilObjectException"), QStringLiteral("m"), true},
        {"platform kind, no message", [] { throw platform::EndException(); },
         QStringLiteral("platform::EndException"), QString(), true},
        {"logic_error keeps what()", [] { throw std::out_of_range("index 7"); },
         QStringLiteral("std::out_of_range"), QStringLiteral("index 7"), false},
        {"runtime_error keeps what()", [] { throw std::runtime_error("boom"); },
         QStringLiteral("std::runtime_error"), QStringLiteral("boom"), false},
        {"library text is no message", [] { throw std::bad_alloc(); },
         QStringLiteral("std::bad_alloc"), QString(), false},
        {"library text is no message (optional)", [] { std::optional<int> none; (void)none.value(); },
         QStringLiteral("std::bad_optional_access"), QString(), false},
        {"library text is no message (any)", [] { std::any text = 1; (void)std::any_cast<double>(text); },
         QStringLiteral("std::bad_any_cast"), QString(), false},
        {"own std::exception keeps what()", [] { throw PlainFailure(); },
         QStringLiteral("(anonymous namespace)::PlainFailure"), QStringLiteral("disk on fire"), false},
        {"own std::exception without what()", [] { throw SilentFailure(); },
         QStringLiteral("(anonymous namespace)::SilentFailure"), QString(), false},
        {"not an exception class", [] { throw NotAnException(); },
         QStringLiteral("(anonymous namespace)::NotAnException"), QString(), false},
        {"a number", [] { throw 42; }, QStringLiteral("int"), QString(), false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::exception_ptr error = capture(c.thrower);
        ASSERT_TRUE(error);
        EXPECT_EQ(platform::errorTypeName(error), c.typeName);
        EXPECT_EQ(platform::errorMessage(error), c.message);
        // Only whether a stack exists is compared, since frame text varies from build to build.
        EXPECT_EQ(!platform::errorStack(error).isEmpty(), c.hasStack);
    }
}

TEST(PlatformErrors, NullErrorReadsAsEmpty)
{
    // A null exception_ptr reads as empty strings and an empty stack.
    EXPECT_EQ(platform::errorTypeName({}), QString());
    EXPECT_EQ(platform::errorMessage({}), QString());
    EXPECT_TRUE(platform::errorStack({}).isEmpty());
}

TEST(PlatformErrors, ThrownExceptionKeepsTheStackOfItsThrowSite)
{
    SKIP_FRAME_COMPARISON_UNDER_SANITIZERS();
    const QStringList direct = platform::captureStack();
    const std::exception_ptr error = capture([] { throw platform::OutOfBoundsException(); });
    // The stack is the one taken when the exception was built at the throw, not at this read.
    const QStringList stack = platform::errorStack(error);
    // The throw happened one call deeper than this function (inside the lambda, called
    // through std::function and capture()), so this function's frames end the stack.
    ASSERT_GT(stack.size(), direct.size());
    // For example, with 10 direct frames and 14 in the stack, mid(5) gives the last 9, which must
    // equal the frames below this function; this function's own frame is skipped because its
    // offset differs.
    EXPECT_EQ(stack.mid(stack.size() - direct.size() + 1), direct.mid(1));
}

} // namespace
