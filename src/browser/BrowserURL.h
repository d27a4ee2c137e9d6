#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarq::browser {

// The parts of an absolute or relative URL reference (RFC 3986) that the
// browser's rules look at. `text` is the reference as given (its absolute
// string); nothing is normalised.
struct ParsedURL {
    std::string text;
    std::optional<std::string> scheme; // as written, without ":"
    bool hasAuthority = false;
    bool hasUser = false;
    bool hasPassword = false;
    std::string host;                  // as written, brackets kept, escapes not decoded
    std::string path;                  // as written

    // Text that holds spaces, control characters, characters outside ASCII
    // or an unusable authority (a port that is no number) does not parse.
    static std::optional<ParsedURL> parse(std::string_view text);

    // The host with its percent escapes decoded; empty when none.
    std::string decodedHost() const;
    // The last path segment with its percent escapes decoded.
    std::string lastPathComponent() const;
};

std::string percentDecoded(std::string_view text);
// Only A to Z lowered: schemes, hosts and header values.
std::string asciiLowercased(std::string_view text);

} // namespace tarq::browser
