#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Code/Code_NumberText.h"

namespace {

struct NumberCase {
    double value;
    const char* text;
};

class NumberTextTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTable, ShortestTextInRunnerLayout) {
    char buffer[256];
    char* end = DoubleToShortestText(buffer, GetParam().value, 0, sizeof buffer);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, GetParam().text);
    EXPECT_EQ(end, buffer + strlen(buffer));
}

INSTANTIATE_TEST_SUITE_P(
    Layout, NumberTextTable,
    ::testing::Values(NumberCase{100, "100"}, NumberCase{1.5, "1.5"}, NumberCase{0.1, "0.1"},
                      NumberCase{0.000001, "0.000001"}, NumberCase{0.0000001, "1e-7"},
                      NumberCase{1e21, "1e+21"}, NumberCase{1.5e21, "1500000000000000000000"},
                      // This double is exactly 123456789012345685803008: of the two 17-digit texts that
                      // read back to it, ...69 is the closer one, so it is the correctly rounded choice.
                      NumberCase{1.2345678901234568e23, "123456789012345690000000"},
                      NumberCase{1e300, "1e+300"}, NumberCase{-2.5, "-2.5"},
                      // edges of the layout rule and of the double range
                      NumberCase{1.25e-6, "0.00000125"}, NumberCase{1.25e-7, "1.25e-7"},
                      NumberCase{123.456, "123.456"}, NumberCase{1e22, "1e+22"}, NumberCase{5e-324, "5e-324"},
                      NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      NumberCase{0.30000000000000004, "0.30000000000000004"}, NumberCase{-0.0, "-0"},
                      NumberCase{0.0, "0"}, NumberCase{std::numeric_limits<double>::infinity(), "Infinity"},
                      NumberCase{-std::numeric_limits<double>::infinity(), "-Infinity"},
                      NumberCase{std::numeric_limits<double>::quiet_NaN(), "NaN"}));

TEST(NumberText, ShortestTextReadsBackExactly) {
    // A spread of awkward values: every text must parse back to the same double.
    const double values[] = {1.0 / 3, 2.0 / 3, 1e-5,       9007199254740993.0,
                             4.35,    2.675,   1e15 + 0.3, 123456.789e-300};
    for (double v : values) {
        char buffer[256];
        ASSERT_NE(DoubleToShortestText(buffer, v, 0, sizeof buffer), nullptr);
        EXPECT_EQ(strtod(buffer, nullptr), v) << buffer;
    }
}

TEST(NumberText, PrecisionRoundsToSignificantDigits) {
    struct {
        double value;
        int precision;
        const char* text;
    } cases[] = {{1.0 / 3, 3, "0.333"}, {2.675, 3, "2.67"}, {1234567, 2, "1200000"}, {1.5, 5, "1.5"}};
    for (auto& c : cases) {
        char buffer[64];
        ASSERT_NE(DoubleToShortestText(buffer, c.value, c.precision, sizeof buffer), nullptr);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(NumberText, SmallBuffersGiveNullWithoutOverrun) {
    char buffer[40];
    for (size_t size = 0; size < 10; ++size)
        EXPECT_EQ(DoubleToShortestText(buffer, 1.0, 0, size), nullptr) << size;
    EXPECT_EQ(DoubleToShortestText(buffer, 1.0, 5, 14), nullptr); // below precision + 10

    // "1500000000000000000000" is 22 characters: it needs 23 bytes; the byte after stays untouched.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(DoubleToShortestText(buffer, 1.5e21, 0, 22), nullptr);
    EXPECT_EQ(buffer[22], '#');
    EXPECT_NE(DoubleToShortestText(buffer, 1.5e21, 0, 23), nullptr);
    EXPECT_STREQ(buffer, "1500000000000000000000");
    // The 17 digits of this value need n + 6 = 23 bytes even though the text is shorter.
    EXPECT_EQ(DoubleToShortestText(buffer, 0.30000000000000004, 0, 22), nullptr);
}

} // namespace
