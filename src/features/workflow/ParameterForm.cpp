#include "features/workflow/ParameterForm.h"

#include "features/workflow/FormText.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

namespace tarq::features::workflow {

namespace {

using tarq::workflow::WorkflowParameter;
using tarq::workflow::WorkflowParameterType;

// The value a parameter's non-blank text stands for, or the tail of its
// message after the parameter's name.
std::expected<JSONValue, std::string_view>
convert(WorkflowParameterType type, std::string_view text, std::string_view trimmed) {
    switch (type) {
    case WorkflowParameterType::string:
    case WorkflowParameterType::path:
        return JSONValue(text);
    case WorkflowParameterType::number:
        if (const auto number = FormText::decimalNumber(trimmed)) {
            return ArgumentForm::normalized(JSONValue(*number));
        }
        return std::unexpected("” must be a number.");
    case WorkflowParameterType::integer:
        if (const auto integer = FormText::wholeNumber(trimmed)) {
            return JSONValue(*integer);
        }
        return std::unexpected("” must be a whole number.");
    case WorkflowParameterType::boolean:
        if (trimmed == "true" || trimmed == "false") {
            return JSONValue(trimmed == "true");
        }
        return std::unexpected("” must be true or false.");
    case WorkflowParameterType::array: {
        if (trimmed.starts_with('[')) {
            const auto list = FormText::json(trimmed);
            if (!list || !list->isArray()) {
                return std::unexpected("” must be a list.");
            }
            return ArgumentForm::normalized(*list);
        }
        JSONValue::Array words;
        for (const std::string_view piece : FormText::listPieces(trimmed)) {
            words.emplace_back(piece);
        }
        return JSONValue(std::move(words));
    }
    case WorkflowParameterType::object: {
        const auto object = FormText::json(trimmed);
        if (!object || !object->isObject()) {
            return std::unexpected("” must be a JSON object.");
        }
        return ArgumentForm::normalized(*object);
    }
    }
    std::unreachable();
}

} // namespace

std::string ParameterForm::currentText(const WorkflowParameter& parameter,
                                       const ParameterTexts& texts) {
    if (const auto typed = texts.find(parameter.name); typed != texts.end()) {
        return typed->second;
    }
    return ArgumentForm::text(parameter.defaultValue);
}

std::expected<JSONValue::Object, FormError>
ParameterForm::values(const std::vector<WorkflowParameter>& parameters,
                      const ParameterTexts& texts) {
    JSONValue::Object values;
    for (const auto& parameter : parameters) {
        const std::string text = currentText(parameter, texts);
        // A null default gives the service nothing to fill in: the parameter
        // still has to be given.
        const bool hasDefault = parameter.defaultValue && !parameter.defaultValue->isNull();
        if (hasDefault && text == ArgumentForm::text(parameter.defaultValue)) {
            continue;
        }
        const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(text);
        if (trimmed.empty()) {
            if (parameter.required && !hasDefault) {
                return std::unexpected(FormError{fmt::format("“{}” is required.", parameter.name)});
            }
            continue;
        }
        auto value = convert(parameter.type, text, trimmed);
        if (!value) {
            return std::unexpected(FormError{fmt::format("“{}{}", parameter.name, value.error())});
        }
        values.insert_or_assign(parameter.name, std::move(*value));
    }
    return values;
}

} // namespace tarq::features::workflow
