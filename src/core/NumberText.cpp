#include "core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarq {

namespace {

// Decimal exponents written positionally; outside them the exponent form is shorter
// or easier to read.
constexpr int kLowestPlainExponent = -5;
constexpr int kHighestPlainExponent = 15;

// Decimal exponent of the shortest round-trip digits: 1.5e-07 gives -7.
int decimalExponent(double value) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const char* marker = std::find(buffer, result.ptr, 'e');
    int exponent = 0;
    std::from_chars(marker[1] == '+' ? marker + 2 : marker + 1, result.ptr, exponent);
    return exponent;
}

// Writes the shortest text into `buffer` (64 bytes) and returns its length.
std::size_t writeShortest(char* buffer, double value) {
    auto format = std::chars_format::scientific;
    if (!std::isfinite(value) || value == 0.0) {
        format = std::chars_format::fixed;
    } else {
        const int exponent = decimalExponent(value);
        if (exponent >= kLowestPlainExponent && exponent <= kHighestPlainExponent) {
            format = std::chars_format::fixed;
        }
    }
    // Fixed form of a double below 1e16 needs at most 17 digits before and 22 after the point.
    const auto result = std::to_chars(buffer, buffer + 64, value, format);
    return std::size_t(result.ptr - buffer);
}

} // namespace

std::string shortestDouble(double value) {
    char buffer[64];
    return std::string(buffer, writeShortest(buffer, value));
}

void appendDoubleWithFraction(std::string& out, double value) {
    char buffer[64];
    std::string_view text(buffer, writeShortest(buffer, value));
    out += text;
    if (std::isfinite(value) && text.find_first_of(".e") == std::string_view::npos) {
        out += ".0";
    }
}

std::string doubleWithFraction(double value) {
    std::string text;
    appendDoubleWithFraction(text, value);
    return text;
}

std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace tarq
