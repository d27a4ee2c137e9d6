#pragma once

#include "core/JSONValue.h"

#include <optional>
#include <string_view>

namespace tarq::desktop {

// Turns the source form osascript prints for an AppleScript result into a
// JSONValue: strings, integers, reals (with "." or ","), true, false, missing
// value, null, lists and records. Anything else (dates, specifiers, constants,
// raw codes), and nesting deeper than maxDepth, gives nothing; the caller keeps
// the text. Pure; never throws.
struct AppleScriptValueParser {
    AppleScriptValueParser() = delete;

    static constexpr int maxDepth = 256;

    static std::optional<JSONValue> parse(std::string_view text);
};

} // namespace tarq::desktop
