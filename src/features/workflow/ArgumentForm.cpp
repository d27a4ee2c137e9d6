#include "features/workflow/ArgumentForm.h"

#include "features/workflow/FormText.h"

#include "ui/Format.h"

#include "core/NumberText.h"
#include "core/Regex.h"
#include "core/ToolManifest.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

namespace tarq::features::workflow {

namespace {

using Case = SchemaField::Kind::Case;

constexpr std::string_view kExpressionMarker = "${{";

// Below this magnitude a whole double is written and kept as an integer.
constexpr double kWholeLimit = 9e15;

// Array stubs of one schema hold at most this many elements in all, however
// large (or nested) the schema's "minItems": a stub is a starting value, and a
// hostile schema must not make it exhaust memory.
constexpr std::int64_t kMaxStubElements = 1000;

bool isExpression(std::string_view text) {
    return text.find(kExpressionMarker) != std::string_view::npos;
}

bool isSmallWhole(double value) {
    return std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kWholeLimit;
}

JSONValue numberValue(double value) {
    if (isSmallWhole(value)) {
        return JSONValue(static_cast<std::int64_t>(value));
    }
    return JSONValue(value);
}

std::optional<std::int64_t> countBound(const JSONValue& schema, std::string_view keyword) {
    const JSONValue* bound = schema.find(keyword);
    return bound != nullptr ? bound->intValue() : std::nullopt;
}


// A list that `text` writes one element per line: `parse` splits list text at
// line feeds and commas, so only plain words read back unchanged.
bool isListOfPlainWords(const JSONValue::Array& elements) {
    return std::ranges::all_of(elements, [](const JSONValue& element) {
        const std::string* word = element.asString();
        return word != nullptr && !word->empty() && word->find_first_of("\n,") == std::string::npos;
    });
}

using Converted = std::expected<JSONValue, FormError>;

Converted refuse(std::string message) {
    return std::unexpected(FormError{std::move(message)});
}

Converted convertListItem(std::string_view piece, Case itemKind) {
    switch (itemKind) {
    case Case::boolean:
        if (piece == "true" || piece == "false") {
            return JSONValue(piece == "true");
        }
        return refuse(fmt::format("“{}” is not true or false.", piece));
    case Case::number:
        // "inf", "nan" and an overflowing "1e400" read as numbers in C's
        // notation, but no document can hold them: a NaN makes a document
        // unequal to itself, so it would stay dirty forever. (JSON text
        // refuses them already.)
        if (const auto number = FormText::cNumber(piece); number && std::isfinite(*number)) {
            return numberValue(*number);
        }
        return refuse(fmt::format("“{}” is not a number.", piece));
    case Case::integer:
        if (const auto integer = FormText::wholeNumber(piece)) {
            return JSONValue(*integer);
        }
        return refuse(fmt::format("“{}” is not a whole number.", piece));
    case Case::string:
    case Case::array:
    case Case::object:
    case Case::any:
    case Case::enumeration:
        return JSONValue(piece);
    }
    std::unreachable();
}

Converted convertList(std::string_view trimmed, const JSONValue& schema) {
    if (trimmed.starts_with('[')) {
        const auto list = FormText::json(trimmed);
        if (!list || !list->isArray()) {
            return refuse("This is not a valid JSON list.");
        }
        return ArgumentForm::normalized(*list);
    }
    const JSONValue* items = schema.find("items");
    const Case itemKind = items != nullptr ? ArgumentForm::kindOf(*items).which() : Case::string;
    JSONValue::Array elements;
    for (const std::string_view piece : FormText::listPieces(trimmed)) {
        auto element = convertListItem(piece, itemKind);
        if (!element) {
            return element;
        }
        elements.push_back(std::move(*element));
    }
    return JSONValue(std::move(elements));
}

Converted convert(std::string_view text, std::string_view trimmed, const SchemaField& field) {
    switch (field.kind.which()) {
    case Case::integer:
        if (const auto integer = FormText::wholeNumber(trimmed)) {
            return JSONValue(*integer);
        }
        return refuse("Enter a whole number, or an expression such as ${{ params.count }}.");
    case Case::number: {
        // A decimal comma is accepted where it cannot be a thousands
        // separator: "2,5" is 2.5, "1,000" is refused.
        if (const auto number = FormText::decimalNumber(trimmed)) {
            return numberValue(*number);
        }
        return refuse("Enter a number, or an expression such as ${{ params.ratio }}.");
    }
    case Case::boolean: {
        const std::string word = unicode::lowercased(trimmed);
        if (word == "true" || word == "yes") {
            return JSONValue(true);
        }
        if (word == "false" || word == "no") {
            return JSONValue(false);
        }
        return refuse("Enter true or false, or an expression.");
    }
    case Case::array:
        return convertList(trimmed, field.schema);
    case Case::object: {
        const auto object = FormText::json(trimmed);
        if (!object || !object->isObject()) {
            return refuse(R"(Enter a JSON object, for example {"key": "value"}.)");
        }
        return ArgumentForm::normalized(*object);
    }
    case Case::any:
        return ArgumentForm::parseLoose(text);
    case Case::string:
    case Case::enumeration:
        return JSONValue(text);
    }
    std::unreachable();
}

// True when the value is of the schema's "type" (or the schema names none).
bool hasSchemaType(const JSONValue& value, const JSONValue& schema) {
    const JSONValue* type = schema.find("type");
    return type == nullptr ||
           JSONSchema(JSONValue::object({{"type", *type}})).validate(value).empty();
}

// The test a stubbed argument must pass to be kept without a fallback.
bool isAcceptableStub(const JSONValue& value, const JSONValue& schema) {
    if (const std::string* text = value.asString(); text != nullptr && isExpression(*text)) {
        return true;
    }
    return JSONSchema(schema).validate(value).empty() && !ArgumentForm::textProblem(value, schema);
}

JSONValue makeStub(const JSONValue& schema, std::int64_t& elementBudget) {
    if (const JSONValue* fallback = schema.find("default");
        fallback != nullptr && !fallback->isNull()) {
        return *fallback;
    }
    const auto kind = ArgumentForm::kindOf(schema);
    switch (kind.which()) {
    case Case::string: {
        static constexpr std::string_view candidates[] = {"",   "?",      "example", "newItem",
                                                          "a1", "item-1", "0",       "~/"};
        for (const auto candidate : candidates) {
            JSONValue value(candidate);
            if (!ArgumentForm::textProblem(value, schema)) {
                return value;
            }
        }
        return JSONValue("");
    }
    case Case::integer: {
        const JSONValue* minimum = schema.find("minimum");
        if (minimum != nullptr &&
            (minimum->isInt() ||
             (minimum->isNumber() && std::isfinite(*minimum->doubleValue()) &&
              std::trunc(*minimum->doubleValue()) == *minimum->doubleValue()))) {
            return ArgumentForm::normalized(*minimum);
        }
        return JSONValue(0);
    }
    case Case::number: {
        const JSONValue* minimum = schema.find("minimum");
        if (minimum != nullptr && (minimum->isInt() || minimum->isNumber())) {
            return ArgumentForm::normalized(*minimum);
        }
        return JSONValue(0);
    }
    case Case::boolean:
        return JSONValue(false);
    case Case::array: {
        JSONValue::Array elements;
        const auto count = countBound(schema, "minItems").value_or(0);
        if (count < 1) {
            return JSONValue(std::move(elements));
        }
        static const JSONValue plainText = JSONValue::object({{"type", "string"}});
        const JSONValue* items = schema.find("items");
        for (std::int64_t index = 0; index < count && elementBudget > 0; ++index) {
            --elementBudget;
            elements.push_back(makeStub(items != nullptr ? *items : plainText, elementBudget));
        }
        return JSONValue(std::move(elements));
    }
    case Case::object: {
        JSONValue::Object members;
        const JSONValue* required = schema.find("required");
        if (required == nullptr || !required->isArray()) {
            return JSONValue(std::move(members));
        }
        const JSONValue* properties = schema.find("properties");
        static const JSONValue emptySchema = JSONValue::object();
        for (const auto& name : *required->asArray()) {
            const std::string* key = name.asString();
            if (key == nullptr) {
                continue;
            }
            const JSONValue* property = properties != nullptr ? properties->find(*key) : nullptr;
            members.insert_or_assign(
                *key, makeStub(property != nullptr ? *property : emptySchema, elementBudget));
        }
        return JSONValue(std::move(members));
    }
    case Case::any:
        return JSONValue("");
    case Case::enumeration:
        return JSONValue(kind.allowed().front());
    }
    std::unreachable();
}

} // namespace

std::string_view typeWord(const SchemaField::Kind& kind) {
    using Case = SchemaField::Kind::Case;
    switch (kind.which()) {
    case Case::string:
        return "text";
    case Case::integer:
        return "integer";
    case Case::number:
        return "number";
    case Case::boolean:
        return "true / false";
    case Case::array:
        return "list";
    case Case::object:
        return "object";
    case Case::any:
        return "any";
    case Case::enumeration:
        return {}; // the allowed texts, joined by the caller
    }
    std::unreachable();
}

SchemaField::Kind ArgumentForm::kindOf(const JSONValue& propertySchema) {
    if (const JSONValue* allowed = propertySchema.find("enum");
        allowed != nullptr && allowed->isArray() && !allowed->asArray()->empty() &&
        std::ranges::all_of(*allowed->asArray(), &JSONValue::isString)) {
        std::vector<std::string> texts;
        for (const auto& element : *allowed->asArray()) {
            texts.push_back(*element.asString());
        }
        return SchemaField::Kind::enumeration(std::move(texts));
    }
    const JSONValue* type = propertySchema.find("type");
    std::string_view name;
    if (type != nullptr && type->isString()) {
        name = *type->asString();
    } else if (type != nullptr && type->isArray()) {
        for (const auto& element : *type->asArray()) {
            if (const std::string* text = element.asString(); text != nullptr && *text != "null") {
                name = *text;
                break;
            }
        }
    }
    static constexpr std::pair<std::string_view, Case> typeNames[] = {
        {"string", Case::string},   {"integer", Case::integer}, {"number", Case::number},
        {"boolean", Case::boolean}, {"array", Case::array},     {"object", Case::object},
    };
    for (const auto& [typeName, kind] : typeNames) {
        if (name == typeName) {
            return kind;
        }
    }
    return Case::any;
}

std::vector<SchemaField> ArgumentForm::fields(const JSONSchema& inputSchema) {
    const JSONValue& raw = inputSchema.raw();
    std::set<std::string, std::less<>> requiredNames;
    if (const JSONValue* required = raw.find("required");
        required != nullptr && required->isArray()) {
        for (const auto& name : *required->asArray()) {
            if (const std::string* text = name.asString()) {
                requiredNames.insert(*text);
            }
        }
    }
    std::vector<SchemaField> rows;
    const JSONValue* properties = raw.find("properties");
    if (properties == nullptr || !properties->isObject()) {
        return rows;
    }
    for (const auto& [name, schema] : *properties->asObject()) {
        const JSONValue* description = schema.find("description");
        rows.push_back(SchemaField{
            .name = name,
            .kind = kindOf(schema),
            .required = requiredNames.contains(name),
            .summary = description != nullptr && description->isString() ? *description->asString()
                                                                         : std::string(),
            .schema = schema,
        });
    }
    std::ranges::stable_sort(rows, [](const SchemaField& lhs, const SchemaField& rhs) {
        if (lhs.required != rhs.required) {
            return lhs.required;
        }
        return lhs.name < rhs.name;
    });
    return rows;
}

std::vector<FieldSummary> ArgumentForm::summaryLines(const JSONSchema& inputSchema) {
    std::vector<FieldSummary> lines;
    for (auto& row : fields(inputSchema)) {
        std::string type = row.kind.which() == Case::enumeration
                               ? fmt::format("{}", fmt::join(row.kind.allowed(), " | "))
                               : std::string(typeWord(row.kind));
        lines.push_back(FieldSummary{.name = std::move(row.name),
                                     .type = std::move(type),
                                     .required = row.required,
                                     .summary = std::move(row.summary)});
    }
    return lines;
}

std::string ArgumentForm::text(const std::optional<JSONValue>& value) {
    if (!value) {
        return {};
    }
    switch (value->kind()) {
    case JSONValue::Kind::null:
        return {};
    case JSONValue::Kind::boolean:
        return *value->boolValue() ? "true" : "false";
    case JSONValue::Kind::integer:
        return std::to_string(*value->intValue());
    case JSONValue::Kind::number: {
        const double number = *value->doubleValue();
        if (isSmallWhole(number)) {
            return std::to_string(static_cast<std::int64_t>(number));
        }
        return shortestDouble(number);
    }
    case JSONValue::Kind::string:
        return *value->asString();
    case JSONValue::Kind::array: {
        const auto& elements = *value->asArray();
        if (!isListOfPlainWords(elements)) {
            return value->serialized(false);
        }
        std::string lines;
        for (const auto& element : elements) {
            if (!lines.empty()) {
                lines += '\n';
            }
            lines += *element.asString();
        }
        return lines;
    }
    case JSONValue::Kind::object:
        return value->serialized(true);
    }
    std::unreachable();
}

std::expected<std::optional<JSONValue>, FormError> ArgumentForm::parse(std::string_view text,
                                                                       const SchemaField& field) {
    const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return std::optional<JSONValue>();
    }
    if (isExpression(text)) {
        return JSONValue(text);
    }
    auto converted = convert(text, trimmed, field);
    if (!converted) {
        return std::unexpected(std::move(converted.error()));
    }
    if (auto problem = violation(*converted, field)) {
        return std::unexpected(FormError{std::move(*problem)});
    }
    return std::move(*converted);
}

JSONValue ArgumentForm::parseLoose(std::string_view text) {
    if (isExpression(text)) {
        return JSONValue(text);
    }
    const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return JSONValue("");
    }
    const char first = trimmed.front();
    const bool looksLikeJSON = first == '[' || first == '{' || first == '"' || first == '-' ||
                               (first >= '0' && first <= '9') || trimmed == "true" ||
                               trimmed == "false" || trimmed == "null";
    if (looksLikeJSON) {
        if (auto value = FormText::json(trimmed)) {
            return normalized(*value);
        }
    }
    return JSONValue(text);
}

JSONValue ArgumentForm::normalized(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::number:
        return numberValue(*value.doubleValue());
    case JSONValue::Kind::array: {
        JSONValue::Array elements;
        elements.reserve(value.asArray()->size());
        for (const auto& element : *value.asArray()) {
            elements.push_back(normalized(element));
        }
        return JSONValue(std::move(elements));
    }
    case JSONValue::Kind::object: {
        JSONValue::Object members;
        for (const auto& [key, member] : *value.asObject()) {
            members.emplace_hint(members.end(), key, normalized(member));
        }
        return JSONValue(std::move(members));
    }
    case JSONValue::Kind::null:
    case JSONValue::Kind::boolean:
    case JSONValue::Kind::integer:
    case JSONValue::Kind::string:
        return value;
    }
    std::unreachable();
}

std::optional<std::string> ArgumentForm::textProblem(const JSONValue& value,
                                                     const JSONValue& schema) {
    if (const std::string* text = value.asString()) {
        const auto minLength = countBound(schema, "minLength");
        const auto maxLength = countBound(schema, "maxLength");
        if (minLength || maxLength) {
            const auto length = static_cast<std::int64_t>(unicode::graphemeCount(*text));
            if (minLength && length < *minLength) {
                return *minLength == 1 ? std::string("This cannot be empty.")
                                       : "Use at least " + ui::Format::counted(*minLength, "character", "characters") + ".";
            }
            if (maxLength && length > *maxLength) {
                return "Use at most " + ui::Format::counted(*maxLength, "character", "characters") + ".";
            }
        }
        const JSONValue* pattern = schema.find("pattern");
        if (pattern == nullptr || !pattern->isString()) {
            return std::nullopt;
        }
        const auto regex = Regex::cached(*pattern->asString());
        // A search that gives up on runaway backtracking counts as no match,
        // as it does for the schema validator.
        if (regex && !regex->search(*text).value_or(false)) {
            return fmt::format("This does not have the expected form ({}).", *pattern->asString());
        }
        return std::nullopt;
    }
    if (const JSONValue::Array* elements = value.asArray()) {
        const auto minItems = countBound(schema, "minItems");
        if (minItems && static_cast<std::int64_t>(elements->size()) < *minItems) {
            return *minItems == 1 ? std::string("Add at least one item.")
                                  : "Add at least " + ui::Format::counted(*minItems, "item", "items") + ".";
        }
    }
    return std::nullopt;
}

std::optional<std::string> ArgumentForm::violation(const JSONValue& value,
                                                   const SchemaField& field) {
    if (const std::string* text = value.asString(); text != nullptr && isExpression(*text)) {
        return std::nullopt;
    }
    const auto violations = JSONSchema(field.schema).validate(value);
    if (violations.empty()) {
        return textProblem(value, field.schema);
    }
    // The validator reports length, pattern and item-count problems too, in
    // terse words; the form says them in its own.
    if (violations.front().path.empty() && hasSchemaType(value, field.schema)) {
        if (auto friendly = textProblem(value, field.schema)) {
            return friendly;
        }
    }
    return violations.front().description();
}

JSONValue ArgumentForm::stubValue(const JSONValue& schema) {
    std::int64_t elementBudget = kMaxStubElements;
    return makeStub(schema, elementBudget);
}

JSONValue::Object ArgumentForm::stub(const ToolManifest& manifest) {
    const JSONValue* examples = nullptr;
    if (!manifest.examples.empty() && manifest.examples.front().isObject()) {
        examples = &manifest.examples.front();
    }
    JSONValue::Object arguments;
    for (const auto& row : fields(manifest.inputSchema)) {
        if (!row.required) {
            continue;
        }
        JSONValue chosen = stubValue(row.schema);
        if (!isAcceptableStub(chosen, row.schema) && examples != nullptr) {
            if (const JSONValue* example = examples->find(row.name);
                example != nullptr && isAcceptableStub(*example, row.schema)) {
                chosen = *example;
            }
        }
        arguments.insert_or_assign(row.name, std::move(chosen));
    }
    return arguments;
}

} // namespace tarq::features::workflow
