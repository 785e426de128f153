// Exceptions::Description: the kinds table, standard exceptions taken as their nearest kind,
// type names without a final "Exception", and the message in parentheses.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <variant>
#include <vector>

#include "app/exceptions.h"
#include "platform/errors.h"

// Types outside the table, at global scope so that their full names are their own names.
struct Exception {};
// Its name ends in "Exception", so the description drops that ending and expects "Parse".
struct ParseException {};
// The ending is matched ignoring case, so a lower-case "exception" is cut too and the expected
// text is "Loader".
struct Loaderexception {};
// Only the final "Exception" is cut, once: "EXCEPTION_Exception" becomes "EXCEPTION_", and the
// leading upper-case word stays.
struct EXCEPTION_Exception {};
// Has no such ending, so the type name is expected whole.
struct Widget {};
// Derives from std::runtime_error and so carries a what() text: the name is cut to "Config" and
// the message follows in parentheses.
struct ConfigException : std::runtime_error {
    using std::runtime_error::runtime_error;
};
namespace hv {
// A namespaced type keeps its qualifier after the cut, giving "hv::Download".
struct DownloadException {};
}
// Derived from a kind: counts as that kind.
struct MissingWindow : platform::NilObjectException {
    using platform::NilObjectException::NilObjectException;
};
// Derived from two kinds: the first in the table wins.
struct CastAndBounds : platform::OutOfBoundsException, std::bad_cast {};

namespace {

// Base is polymorphic, so dynamic_cast to a reference and typeid of a dereferenced null pointer
// are checked at run time and throw std::bad_cast and std::bad_typeid.
struct Base {
    virtual ~Base() = default;
};
// A plain Base object is never an Other, so dynamic_cast<Other&> on one throws std::bad_cast.
struct Other : Base {};

// One row of the table: the test's name, a callable that must throw, and the expected description
// as UTF-8 bytes.
struct DescriptionCase {
    const char* name;
    std::function<void()> thrower;
    const char* expected;
};

// gtest finds this by argument-dependent lookup and prints a failing row by its name instead of
// its raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DescriptionTable : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionTable, NamesTheError)
{
    // Holds whatever the row threw, of any type, the same form the crash handler receives.
    std::exception_ptr error;
    try {
        GetParam().thrower();
    } catch (...) {
        // current_exception inside catch(...) keeps even objects not derived from std::exception,
        // such as an int.
        error = std::current_exception();
    }
    // Stops the test if nothing was thrown, so a null pointer never reaches Description here; the
    // null case has its own test.
    ASSERT_TRUE(error) << "the case threw nothing";
    // The QString is compared as UTF-8 through toStdString, which is why the non-ASCII row spells
    // its expectation in bytes.
    EXPECT_EQ(Exceptions::Description(error).toStdString(), std::string(GetParam().expected));
}

// The message appears in parentheses only when there is one: "Nil Object" against "Nil Object
// (x)". Text the library writes itself, as in bad_alloc, adds nothing, while out_of_range from
// map::at keeps "map::at".
const DescriptionCase descriptionCases[] = {
    // The platform's kinds, in the table's order.
    {"IllegalCast", [] { throw platform::IllegalCastException(); }, "Illegal Cast"},
    {"KeyNotFound", [] { throw platform::KeyNotFoundException(); }, "Key Not Found"},
    {"NilObject", [] { throw platform::NilObjectException(); }, "Nil Object"},
    {"NilObjectWithMessage", [] { throw platform::NilObjectException(QStringLiteral("x")); }, "Nil Object (x)"},
    {"OutOfBounds", [] { throw platform::OutOfBoundsException(); }, "Out Of Bounds"},
    {"OutOfMemory", [] { throw platform::OutOfMemoryException(); }, "Out Of Memory"},
    {"StackOverflow", [] { throw platform::StackOverflowException(); }, "Stack Overflow"},
    {"TypeMismatch", [] { throw platform::TypeMismatchException(); }, "Type Mismatch"},
    {"UnsupportedFormat", [] { throw platform::UnsupportedFormatException(QStringLiteral("1.x")); },
     "Unsupported Format (1.x)"},
    {"InvalidParent", [] { throw platform::InvalidParentException(); }, "Invalid Parent"},
    {"End", [] { throw platform::EndException(); }, "End (quit)"},
    {"DerivedFromKind", [] { throw MissingWindow(QStringLiteral("WMain")); }, "Nil Object (WMain)"},
    {"TwoKindsFirstWins", [] { throw CastAndBounds(); }, "Illegal Cast"},
    {"NonAsciiMessage", [] { throw platform::KeyNotFoundException(QStringLiteral("Gr\u00fc\u00dfe")); },
     "Key Not Found (Gr\xc3\xbc\xc3\x9f" "e)"},

    // Standard exceptions, as their nearest kind.
    {"BadCast", [] { Base b; (void)dynamic_cast<Other&>(b); }, "Illegal Cast"},
    {"BadAnyCast", [] { std::any a = 1; (void)std::any_cast<double>(a); }, "Illegal Cast"},
    {"BadTypeid", [] { Base* none = nullptr; (void)typeid(*none); }, "Nil Object"},
    {"BadOptional", [] { std::optional<int> none; (void)none.value(); }, "Nil Object"},
    {"BadFunctionCall", [] { std::function<void()> none; none(); }, "Nil Object"},
    {"BadWeakPtr", [] { std::weak_ptr<int> gone; (void)std::shared_ptr<int>(gone); }, "Nil Object"},
    {"OutOfRange", [] { throw std::out_of_range("index 7"); }, "Out Of Bounds (index 7)"},
    {"MapAt", [] { std::map<int, int> m; (void)m.at(1); }, "Out Of Bounds (map::at)"},
    {"LengthError", [] { throw std::length_error("too long"); }, "Out Of Bounds (too long)"},
    {"BadAlloc", [] { throw std::bad_alloc(); }, "Out Of Memory"},
    {"BadArrayNewLength", [] { throw std::bad_array_new_length(); }, "Out Of Memory"},
    {"BadVariantAccess", [] { std::variant<int, std::string> v = 1; (void)std::get<std::string>(v); },
     "Type Mismatch"},
    {"InvalidArgument", [] { (void)std::stoi("x"); }, "Unsupported Format (stoi)"},

    // Outside the table: the type name, less a final "Exception" (compared ignoring case).
    {"RuntimeError", [] { throw std::runtime_error("boom"); }, "std::runtime_error (boom)"},
    {"SystemError", [] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
     "std::system_error (read: Input/output error)"},
    {"OwnException", [] { throw ParseException(); }, "Parse"},
    {"OwnExceptionWithMessage", [] { throw ConfigException("line 3"); }, "Config (line 3)"},
    {"LowerCaseSuffix", [] { throw Loaderexception(); }, "Loader"},
    {"SuffixCutOnce", [] { throw EXCEPTION_Exception(); }, "EXCEPTION_"},
    {"Namespaced", [] { throw hv::DownloadException(); }, "hv::Download"},
    {"ExactlyException", [] { throw Exception(); }, "Unknown exc type"},
    {"NoSuffix", [] { throw Widget(); }, "Widget"},
    {"Number", [] { throw 42; }, "int"},
    {"PlatformBase", [] { throw platform::RuntimeException(QStringLiteral("m")); }, "platform::Runtime (m)"},
};

// The fourth argument names each instantiated test after its row, so row names must be unique and
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Kinds, DescriptionTable, ::testing::ValuesIn(descriptionCases),
                         [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

TEST(Description, MissingErrorIsNull)
{
    // A null exception_ptr is described as "<null>", not as an empty string.
    EXPECT_EQ(Exceptions::Description(std::exception_ptr()), QStringLiteral("<null>"));
}

} // namespace
