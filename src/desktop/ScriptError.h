#pragma once

#include "desktop/AutomationSupport.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::desktop {

// A failed script run as the caller is told of it. Pure value.
struct ScriptError {
    std::string message;
    std::optional<std::int64_t> number;
    std::optional<std::int64_t> line;   // 1-based
    std::optional<std::int64_t> column; // 1-based, in UTF-16 units
    bool isSyntax = false;

    // {"message", "errorNumber", "line", "column", "syntax"}, nulls included.
    JSONValue json() const;

    // The (line, column) of the UTF-16 unit at `offset`; past the end, the
    // position after the last unit.
    static std::pair<std::int64_t, std::int64_t> position(std::int64_t offset,
                                                          std::string_view text);
    // From the script host's standard error: its last line naming an error.
    static ScriptError parseOsascript(std::string_view errorText, std::string_view script);
    // From the error object the JXA envelope prints.
    static ScriptError fromJXA(const JSONValue& object);

    bool operator==(const ScriptError&) const = default;
};

// The error to report for a failed run: throws ToolError::tccBlocked for an
// Apple-event refusal (-1743, -1744), otherwise returns the TypedFailure
// "app_not_running", "syntax_error" or "script_error" (output: the error's
// json). `displayName` names a target for the messages.
TypedFailure scriptFailure(const ScriptError& error, const std::vector<std::string>& targets,
                           const std::function<std::string(const std::string&)>& displayName);

} // namespace tarq::desktop
