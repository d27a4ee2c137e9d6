#include "workflow/document/WorkflowDocument.h"

#include "core/Unicode.h"

#include <cmath>
#include <utility>

namespace tarq::workflow {

bool matchesParameterType(const JSONValue& value, WorkflowParameterType type)
{
    switch (type) {
    case WorkflowParameterType::string:
    case WorkflowParameterType::path:
        return value.isString();
    case WorkflowParameterType::number:
        return value.isInt() || value.isNumber();
    case WorkflowParameterType::integer: {
        if (value.isInt())
            return true;
        const auto number = value.doubleValue();
        return value.isNumber() && std::isfinite(*number) && std::trunc(*number) == *number;
    }
    case WorkflowParameterType::boolean:
        return value.isBool();
    case WorkflowParameterType::array:
        return value.isArray();
    case WorkflowParameterType::object:
        return value.isObject();
    }
    std::unreachable();
}
namespace {

bool isSlugCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string WorkflowMetadata::slug(std::string_view text)
{
    // Any byte outside ASCII letters and digits belongs to a separator, and
    // every byte of a multi-byte scalar does, so byte-wise walking merges
    // them the same as scalar-wise.
    std::string out;
    bool previousWasSeparator = true;
    for (const char c : unicode::lowercased(text)) {
        if (isSlugCharacter(c)) {
            out += c;
            previousWasSeparator = false;
            continue;
        }
        if (!previousWasSeparator)
            out += '-';
        previousWasSeparator = true;
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    if (out.empty())
        return "workflow";
    if (out.front() >= '0' && out.front() <= '9')
        return "w-" + out;
    return out;
}

std::string_view rawValue(WorkflowParameterType type) noexcept
{
    switch (type) {
    case WorkflowParameterType::string:
        return "string";
    case WorkflowParameterType::number:
        return "number";
    case WorkflowParameterType::integer:
        return "integer";
    case WorkflowParameterType::boolean:
        return "boolean";
    case WorkflowParameterType::path:
        return "path";
    case WorkflowParameterType::array:
        return "array";
    case WorkflowParameterType::object:
        return "object";
    }
    std::unreachable();
}

std::optional<WorkflowParameterType> parameterTypeFromRawValue(std::string_view text) noexcept
{
    for (const auto type : allWorkflowParameterTypes) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

} // namespace tarq::workflow
