#include "tools/ToolCompletion.h"

#include "tools/ResultFailure.h"

#include "core/Cancellation.h"
#include "core/Redactor.h"
#include "core/ToolError.h"

#include <cassert>
#include <cstddef>

namespace tarq::tools {

namespace {

// Every string of `value` shortened to `stringCap` bytes.
JSONValue cut(const JSONValue& value, std::size_t stringCap) {
    if (const auto* text = value.asString())
        return truncated(*text, stringCap).text;
    if (const auto* elements = value.asArray()) {
        JSONValue::Array cutElements;
        cutElements.reserve(elements->size());
        for (const auto& element : *elements)
            cutElements.push_back(cut(element, stringCap));
        return cutElements;
    }
    if (const auto* members = value.asObject()) {
        JSONValue::Object cutMembers;
        for (const auto& [key, member] : *members)
            cutMembers.emplace(key, cut(member, stringCap));
        return cutMembers;
    }
    return value;
}

bool fits(const std::string& text, std::int64_t maxBytes) {
    return static_cast<std::int64_t>(text.size()) <= maxBytes;
}

ToolResult failed(const ToolError& error) {
    return ToolResult::fromFailure(error.status(), error.failure());
}

} // namespace

BoundedOutput bounded(const JSONValue& value, std::int64_t maxBytes) {
    const std::string whole = value.serialized();
    if (fits(whole, maxBytes))
        return {value, false};
    std::int64_t cap = maxBytes >= 128 ? maxBytes / 2 : 64;
    for (;;) {
        JSONValue shortened = cut(value, static_cast<std::size_t>(cap));
        if (fits(shortened.serialized(), maxBytes))
            return {std::move(shortened), true};
        if (cap < 128)
            break;
        cap /= 2;
    }
    const std::int64_t previewBytes = maxBytes >= 64 ? maxBytes / 2 : 32;
    return {JSONValue::object({{"truncated", true},
                               {"preview", truncated(whole, static_cast<std::size_t>(previewBytes)).text}}),
            true};
}

ToolResult resultFor(std::exception_ptr error) noexcept {
    assert(error && "a failed call has an error");
    try {
        try {
            std::rethrow_exception(error);
        } catch (const ToolError& toolError) {
            return failed(toolError);
        } catch (const CancellationError&) {
            return failed(ToolError::canceled());
        } catch (const ResultFailure& failure) {
            return failure.result();
        } catch (const std::exception& other) {
            return failed(ToolError::internalError(other.what()));
        } catch (...) {
            return failed(ToolError::internalError("unknown error"));
        }
    } catch (...) {
        // Building the result itself failed (out of memory); answer with what needs no allocation.
        return ToolResult{.status = ToolStatus::failed};
    }
}

} // namespace tarq::tools
