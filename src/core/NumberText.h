#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarq {

// Shortest decimal text that reads back to exactly the same double. Magnitudes
// from 1e-5 up to (not including) 1e16 are written positionally ("2.5", "100000",
// "0.00001"); others with an exponent of at least two digits ("1e+16", "1.5e-07").
// Whole numbers carry no fraction ("1"); -0.0 is "-0". NaN and the infinities
// give "nan", "inf" and "-inf", which no JSON reader accepts: JSON writers must
// handle non-finite values themselves.
std::string shortestDouble(double value);

// shortestDouble, with ".0" added when the text has neither a fraction nor an
// exponent, so the value reads as a floating value: 1 → "1.0", 2.5 → "2.5",
// 1e16 → "1e+16", -0.0 → "-0.0". Non-finite values are as in shortestDouble.
std::string doubleWithFraction(double value);

// Appends doubleWithFraction(value) to `out` without a temporary string.
void appendDoubleWithFraction(std::string& out, double value);

// The count and the noun that goes with it: "1 run", "0 runs", "2 runs".
std::string counted(std::int64_t count, std::string_view one, std::string_view many);

} // namespace tarq
