#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarq::tools {

// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
struct Base64 {
    Base64() = delete;
    // Padded, without line breaks.
    static std::string encode(std::string_view bytes);
    // Strict: the length is a multiple of 4, padding only at the end, and any
    // other character (blanks and line breaks included) makes the text invalid.
    static std::optional<std::string> decode(std::string_view text);
};

} // namespace tarq::tools
