#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarq::workflow {

// Conversions between UTF-8 text and Unicode scalars, for code that counts
// columns in scalars (workflow text positions) or walks text scalar by scalar.

// Bytes to scalars. A malformed sequence, an encoded surrogate or an overlong
// form gives U+FFFD for its first byte, and decoding resumes after that byte.
std::u32string decodeUTF8Scalars(std::string_view bytes);
// The scalar at `at` (which must be inside `bytes`), decoded by the same rule,
// with `at` moved past it.
char32_t nextUTF8Scalar(std::string_view bytes, std::size_t& at);

// Appends the UTF-8 form of one scalar; the caller passes a valid scalar.
void appendUTF8(std::string& out, char32_t scalar);

std::string encodeUTF8(std::u32string_view scalars);
std::string encodeUTF8(char32_t scalar);

} // namespace tarq::workflow
