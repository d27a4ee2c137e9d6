#include "features/scheduler/ScheduleValues.h"

#include "features/workflow/ArgumentForm.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tarq::features::scheduler {

namespace {

using workflow::ArgumentForm;

// A value on one line: texts as they are, anything else as compact JSON.
std::string shown(const JSONValue& value) {
    if (value.isString())
        return *value.stringValue();
    return value.serialized();
}

} // namespace

workflow::ParameterTexts ScheduleValues::texts(const std::optional<JSONValue::Object>& values) {
    workflow::ParameterTexts texts;
    if (!values)
        return texts;
    for (const auto& [name, value] : *values)
        texts.emplace(name, ArgumentForm::text(value));
    return texts;
}

std::expected<std::optional<JSONValue::Object>, std::string>
ScheduleValues::values(const Declared& declared, const workflow::ParameterTexts& texts) {
    auto values = workflow::ParameterForm::values(declared, texts);
    if (!values)
        return std::unexpected(values.error().message);
    if (values->empty())
        return std::nullopt;
    return std::move(*values);
}

std::string ScheduleValues::summary(const std::optional<Declared>& declaredIfRead,
                                    const std::optional<JSONValue::Object>& values) {
    const JSONValue::Object none;
    const JSONValue::Object& given = values ? *values : none;
    std::vector<std::string> parts;
    // What the workflow declares is not known: only what the schedule stores is told.
    if (!declaredIfRead) {
        for (const auto& [name, value] : given)
            parts.push_back(fmt::format("{}: {}", name, shown(value)));
        return fmt::format("{}", fmt::join(parts, ", "));
    }
    const Declared& declared = *declaredIfRead;
    for (const auto& parameter : declared) {
        if (const auto value = given.find(parameter.name); value != given.end() && !value->second.isNull()) {
            parts.push_back(fmt::format("{}: {}", parameter.name, shown(value->second)));
            continue;
        }
        if (parameter.defaultValue && !parameter.defaultValue->isNull()) {
            parts.push_back(fmt::format("{}: {} (default)", parameter.name, shown(*parameter.defaultValue)));
            continue;
        }
        parts.push_back(parameter.name + (parameter.required ? " (not set: runs fail)" : " (not set)"));
    }
    for (const auto& [name, value] : given) {
        const bool isDeclared = std::ranges::any_of(
            declared, [&name](const auto& parameter) { return parameter.name == name; });
        if (!isDeclared)
            parts.push_back(fmt::format("{}: {} (no longer a parameter: runs fail)", name, shown(value)));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

} // namespace tarq::features::scheduler
