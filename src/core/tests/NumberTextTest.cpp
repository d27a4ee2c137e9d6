#include "core/NumberText.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace tarq {
namespace {

TEST(NumberTextTest, WritesShortestFormWithFractionOrExponent) {
    struct Case {
        double value;
        const char* shortest;
        const char* withFraction;
    };
    const Case cases[] = {
        {1.0, "1", "1.0"},
        {2.5, "2.5", "2.5"},
        {-3.0, "-3", "-3.0"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {0.1, "0.1", "0.1"},
        {100000.0, "100000", "100000.0"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {1e16, "1e+16", "1e+16"},
        {-1.5e20, "-1.5e+20", "-1.5e+20"},
        {0.00001, "0.00001", "0.00001"},
        {1.5e-7, "1.5e-07", "1.5e-07"},
        {1e300, "1e+300", "1e+300"},
        {std::numeric_limits<double>::denorm_min(), "5e-324", "5e-324"},
        {9007199254740993.0, "9007199254740992", "9007199254740992.0"},
        {std::nan(""), "nan", "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortestDouble(c.value), c.shortest) << c.shortest;
        EXPECT_EQ(doubleWithFraction(c.value), c.withFraction) << c.shortest;
    }
}

TEST(NumberTextTest, ReadsBackToTheSameDouble) {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const double value = std::bit_cast<double>(bits(random));
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = shortestDouble(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        ASSERT_EQ(std::strtod(doubleWithFraction(value).c_str(), nullptr), value) << text;
    }
}

TEST(NumberTextTest, ACountTakesTheNounOfItsNumber) {
    EXPECT_EQ(counted(1, "run", "runs"), "1 run");
    EXPECT_EQ(counted(0, "run", "runs"), "0 runs");
    EXPECT_EQ(counted(2, "element", "elements"), "2 elements");
}

} // namespace
} // namespace tarq
