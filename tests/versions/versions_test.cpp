// Version texts to ordered 32-bit numbers.
#include <limits>

#include <QString>
#include <gtest/gtest.h>

#include "mainwindow/versions.h"

namespace {

constexpr qint32 kMax = std::numeric_limits<qint32>::max();

struct VersionCase {
    const char* text;
    qint32 number;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class VersionNumber : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumber, Calculates)
{
    const VersionCase& c = GetParam();
    EXPECT_EQ(versions::calculateVersionAsInt(QString::fromUtf8(c.text)), c.number) << c.text;
}

INSTANTIATE_TEST_SUITE_P(ThreeFields, VersionNumber, ::testing::Values(
    VersionCase{"4.3.2", 40'302'000},
    VersionCase{"1.2.3", 10'203'000},
    VersionCase{"0.0.1", 1'000},
    VersionCase{"1.9.9", 10'909'000},
    VersionCase{"1.10.0", 11'000'000},
    VersionCase{"1.2.10", 10'210'000},   // a final digit with no letter before it is no suffix
    VersionCase{"1.2.99", 10'299'000}));

INSTANTIATE_TEST_SUITE_P(MissingAndExtraFields, VersionNumber, ::testing::Values(
    VersionCase{"", 0},
    VersionCase{"4", 40'000'000},
    VersionCase{"4.3", 40'300'000},
    VersionCase{"4.3.", 40'300'000},
    VersionCase{"1.2.3.4", 10'203'000},
    VersionCase{"1.2.3a.9", 10'203'001},
    VersionCase{"1..3", 10'003'000},
    VersionCase{".", 0}));

INSTANTIATE_TEST_SUITE_P(Suffixes, VersionNumber, ::testing::Values(
    VersionCase{"1.2.3a", 10'203'001},
    VersionCase{"1.2.3b", 10'203'002},
    VersionCase{"1.2.3B", 10'203'002},
    VersionCase{"1.2.3p", 10'203'016},
    VersionCase{"1.2.3z", 10'203'026},
    VersionCase{"1.2.3Z", 10'203'026},
    VersionCase{"1.2.3a0", 10'203'011},
    VersionCase{"1.2.3a1", 10'203'012},
    VersionCase{"1.2.3A1", 10'203'012},
    VersionCase{"1.2.3a5", 10'203'016},
    VersionCase{"1.2.3b2", 10'203'023},
    VersionCase{"1.2.3z9", 10'203'270},
    VersionCase{"1.2.12c3", 10'212'034},  // multi-digit number part before a letter and digit
    // A third field that is only a suffix has a number part of 0.
    VersionCase{"1.2.b", 10'200'002},
    VersionCase{"1.2.b2", 10'200'023},
    VersionCase{"1.2.Q", 10'200'017}));

INSTANTIATE_TEST_SUITE_P(NoSuffix, VersionNumber, ::testing::Values(
    // A last character outside a..z after lower-casing is no suffix: the field is read as a number,
    // which stops at the first character that is not a digit.
    VersionCase{"1.2.3\xC3\xA9", 10'203'000},        // 3é
    VersionCase{"1.2.3\xC3\xA9" "1", 10'203'000},    // 3é1: é is no letter, so 1 is no suffix digit
    VersionCase{"1.2.3+", 10'203'000},
    VersionCase{"1.2.3-", 10'203'000},
    VersionCase{"1.2.3[", 10'203'000},               // just after "Z" in the code table
    VersionCase{"1.2.3`", 10'203'000},               // just before "a"
    VersionCase{"1.2.3{", 10'203'000},               // just after "z"
    VersionCase{"1.2.3a/", 10'203'000},              // "/" and ":" surround the digits
    VersionCase{"1.2.3a:", 10'203'000}));

INSTANTIATE_TEST_SUITE_P(NotDigits, VersionNumber, ::testing::Values(
    // Numbers are read from the start of a field: leading blanks skipped, then digits up to the
    // first other character; no digits read as 0.
    VersionCase{"x.y", 0},
    VersionCase{"x.y.z", 26},
    VersionCase{"4x.3y.2", 40'302'000},
    VersionCase{" 4.3.2", 40'302'000},
    VersionCase{"-4.3.2", 302'000},
    VersionCase{"+4.3.2", 302'000},
    VersionCase{"1.2.3 a", 10'203'001},
    VersionCase{"1.2.3-beta", 10'203'001},  // "3-bet" reads as 3, then the suffix a
    VersionCase{"4.03.002", 40'302'000},
    // Lower-casing decides: KELVIN SIGN lower-cases to an ASCII k.
    VersionCase{"1.2.3\xE2\x84\xAA", 10'203'011}));

INSTANTIATE_TEST_SUITE_P(CarryIntoTheFieldAbove, VersionNumber, ::testing::Values(
    VersionCase{"1.100.0", 20'000'000},
    VersionCase{"2.0.0", 20'000'000},
    VersionCase{"1.0.100", 10'100'000},
    VersionCase{"1.1.0", 10'100'000},
    VersionCase{"0.0.1000", 1'000'000}));

INSTANTIATE_TEST_SUITE_P(Limits, VersionNumber, ::testing::Values(
    VersionCase{"214", 2'140'000'000},
    VersionCase{"214.74.83z9", 2'147'483'270},
    VersionCase{"214.74.83", 2'147'483'000},
    // Beyond the 32-bit range the number saturates at the largest value.
    VersionCase{"214.74.84", kMax},
    VersionCase{"214.75", kMax},
    VersionCase{"0.21475", kMax},
    VersionCase{"215", kMax},
    VersionCase{"215.0.0z9", kMax},
    VersionCase{"4294967296.0.0", kMax},
    VersionCase{"1.2.99999999999999999999", kMax},
    VersionCase{"1000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                "0000000000000000000000000000000000000000000000000000000000000000000000000000000000",
                kMax}));  // more digits than a double holds

TEST(VersionOrder, FollowsReleaseOrder)
{
    // Each version ranks strictly above the one before it.
    const char* ascending[] = {
        "", "0.0.1", "0.1", "1", "1.2.3", "1.2.3a", "1.2.3b", "1.2.3a0", "1.2.3a1", "1.2.3b2",
        "1.2.3z9", "1.2.4", "1.2.10", "1.9.9", "1.10.0", "2.0.0a", "4", "4.3", "4.3.2",
        "214.74.83z9", "215",
    };
    for (size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_LT(versions::calculateVersionAsInt(QString::fromUtf8(ascending[i - 1])),
                  versions::calculateVersionAsInt(QString::fromUtf8(ascending[i])))
            << '"' << ascending[i - 1] << "\" vs \"" << ascending[i] << '"';
    }
}

TEST(VersionOrder, EqualNumbers)
{
    const std::pair<const char*, const char*> same[] = {
        {"1.2.3", "1.2.3.4"},  {"1.2.3B", "1.2.3b"},   {"1.2.3A1", "1.2.3a1"},
        {"1.2.3p", "1.2.3a5"}, {"1.100.0", "2.0.0"},   {"1.0.100", "1.1.0"},
        {"4", "4.0.0"},        {"215.0.0", "300.1.2"},  // saturated: tied at the top
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ(versions::calculateVersionAsInt(QString::fromUtf8(a)),
                  versions::calculateVersionAsInt(QString::fromUtf8(b)))
            << '"' << a << "\" vs \"" << b << '"';
}

TEST(VersionOrder, NeverNegative)
{
    // Saturation rather than wrap-around: a huge version never ranks below an ordinary one.
    for (const char* text : {"215", "999.99.99z9", "2147483648", "1.2.3.4.5", "-1.-1.-1"})
        EXPECT_GE(versions::calculateVersionAsInt(QString::fromUtf8(text)), 0) << text;
}

} // namespace
