#include "workflow/document/YAMLScalar.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <locale.h>
#include <string>

namespace tarq::workflow {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> spellings)
{
    for (const auto spelling : spellings) {
        if (text == spelling)
            return true;
    }
    return false;
}

// Length of the run of digits at `from`.
std::size_t digitRun(std::string_view text, std::size_t from)
{
    std::size_t end = from;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - from;
}

// Two or more digits may not start with "0" ("007" stays a string).
bool hasLeadingZero(std::string_view text, std::size_t from, std::size_t length)
{
    return length >= 2 && text[from] == '0';
}

// Decimal text to double regardless of the process locale (the desktop sets
// LC_NUMERIC from the environment). Overflow gives infinity, underflow zero.
double parseDouble(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// Sign, then digits "." digits | digits "." | "." digits | digits, then an
// optional exponent; at least one "." or exponent.
bool isFloatSyntax(std::string_view text)
{
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    const std::size_t whole = digitRun(text, at);
    if (hasLeadingZero(text, at, whole))
        return false;
    at += whole;
    bool hasDot = false;
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        hasDot = true;
        fraction = digitRun(text, at + 1);
        at += 1 + fraction;
    }
    if (whole == 0 && fraction == 0)
        return false;
    bool hasExponent = false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponentAt = at + 1;
        if (exponentAt < text.size() && (text[exponentAt] == '+' || text[exponentAt] == '-'))
            ++exponentAt;
        const std::size_t exponentDigits = digitRun(text, exponentAt);
        if (exponentDigits == 0)
            return false;
        hasExponent = true;
        at = exponentAt + exponentDigits;
    }
    return at == text.size() && (hasDot || hasExponent);
}

std::string_view withoutPlus(std::string_view text)
{
    return !text.empty() && text.front() == '+' ? text.substr(1) : text;
}

} // namespace

YNode::Value YAMLScalar::resolvePlain(std::string_view text)
{
    if (isOneOf(text, {"", "~", "null", "Null", "NULL"}))
        return YNode::Null{};
    if (isOneOf(text, {"true", "True", "TRUE"}))
        return true;
    if (isOneOf(text, {"false", "False", "FALSE"}))
        return false;
    if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}))
        return std::numeric_limits<double>::infinity();
    if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"}))
        return -std::numeric_limits<double>::infinity();
    if (isOneOf(text, {".nan", ".NaN", ".NAN"}))
        return std::numeric_limits<double>::quiet_NaN();

    const std::size_t signLength = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const std::size_t digits = digitRun(text, signLength);
    if (digits > 0 && signLength + digits == text.size()) {
        if (hasLeadingZero(text, signLength, digits))
            return std::string(text);
        const std::string_view number = withoutPlus(text);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc{} && end == number.data() + number.size())
            return value;
        return parseDouble(std::string(number));
    }
    if (isFloatSyntax(text))
        return parseDouble(std::string(withoutPlus(text)));
    return std::string(text);
}

} // namespace tarq::workflow
