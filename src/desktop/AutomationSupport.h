#pragma once

#include "tools/ResultFailure.h"

#include "core/JSONSchema.h"
#include "core/JSONValue.h"
#include "core/ToolInput.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::desktop {

// The error the desktop tools throw when a call must end with a particular
// status and failure code ("app_not_running", "element_not_found" …); the tool
// catches it and returns result(), and the executor does when a tool's
// requirements throw it. what() is the message.
struct TypedFailure : tools::ResultFailure {
    ToolStatus status = ToolStatus::failed;
    std::string code;
    std::string message;
    std::optional<std::string> recovery;
    bool retryable = false;
    JSONValue output; // detail that travels with the failure, or null

    TypedFailure(ToolStatus status, std::string code, std::string message,
                 std::optional<std::string> recovery = std::nullopt, bool retryable = false,
                 JSONValue output = {});

    const char* what() const noexcept override { return message.c_str(); }
    // Status and output as carried, the message as summary, no artifacts.
    ToolResult result() const override;
};

// Option bits of regexGroups, as the tools' inputs carry them.
inline constexpr std::uint32_t regexCaseInsensitive = 1;
inline constexpr std::uint32_t regexDotMatchesLineSeparators = 8;

// Every match of `pattern` in `text`, in order; each entry holds the whole match
// at [0] and the groups after it, a group that took no part being absent. Bits
// other than the two above are ignored. A pattern that does not compile, or a
// match that gives up, gives an empty list.
std::vector<std::vector<std::optional<std::string>>> regexGroups(std::string_view pattern,
                                                                 std::string_view text,
                                                                 std::uint32_t options = 0);

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// {"x", "y", "width", "height"} as numbers, exactly as given.
JSONValue rectJSON(const Rect& rect);

// The string under `key`, untrimmed. Throws what ToolInput::string throws, and
// ToolError::invalidInput "<key> is empty" when it is blank.
std::string nonEmptyString(const ToolInput& input, std::string_view key);

// The schema of the tools' "bundleID" inputs.
const JSONSchema& bundleIDSchema();

} // namespace tarq::desktop
