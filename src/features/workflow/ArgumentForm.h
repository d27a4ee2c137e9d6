#pragma once

#include "features/workflow/SchemaField.h"

#include "core/JSONSchema.h"
#include "core/JSONValue.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {
struct ToolManifest;
}

namespace tarq::features::workflow {

// Why edited text could not become an argument value; `message` is shown under
// the field as it stands.
struct FormError {
    std::string message;
    bool operator==(const FormError&) const = default;
};

// A row of the read-only argument summary: `type` is a word for the row's kind
// ("text", "true / false", the allowed texts joined with " | ").
struct FieldSummary {
    std::string name;
    std::string type;
    bool required = false;
    std::string summary;
    bool operator==(const FieldSummary&) const = default;
};

// The operations behind a tool step's argument form: one text field per
// argument, derived from the tool's input schema. Pure functions of their
// arguments, callable from any thread; only `parse` fails, with a FormError.
//
// Text containing "${{" is an expression: it is kept as typed, never converted
// nor checked against a schema. Oddly shaped schema parts ("properties" that is
// no object, non-text "required" names, a non-whole bound, a pattern that does
// not compile) are ignored rather than reported.
// A row's kind in one word ("text", "true / false", "list" …); empty for a
// choice, whose allowed texts the caller shows instead.
std::string_view typeWord(const SchemaField::Kind& kind);

class ArgumentForm {
public:
    ArgumentForm() = delete;

    // An "enum" of texts only (not empty) makes an enumeration; otherwise the
    // "type" text, or the first text of a "type" list other than "null".
    // Anything unrecognised is `any`.
    static SchemaField::Kind kindOf(const JSONValue& propertySchema);

    // One row per property: required rows first, then by name in byte order
    // (upper-case letters before lower-case ones).
    static std::vector<SchemaField> fields(const JSONSchema& inputSchema);

    // One line per row of `fields`, in the same order.
    static std::vector<FieldSummary> summaryLines(const JSONSchema& inputSchema);

    // The editable text of a value: "" for none or null, texts as they are,
    // whole numbers without a fraction, a list of plain words one per line,
    // other lists as compact JSON, objects as pretty JSON. `parse` reads each
    // form back to the same value.
    static std::string text(const std::optional<JSONValue>& value);

    // Edited text back to a value of the row's kind, checked against the row's
    // schema. Blank text gives no value (the caller decides whether that is
    // allowed); an expression gives the untrimmed text.
    static std::expected<std::optional<JSONValue>, FormError> parse(std::string_view text,
                                                                    const SchemaField& field);

    // Text to a value without a schema: JSON when it reads as JSON (whole
    // numbers as integers), the untrimmed text otherwise ("1e400", which JSON
    // cannot hold as a finite number, stays text). Blank text gives "".
    static JSONValue parseLoose(std::string_view text);

    // Whole numbers below 9e15 in magnitude become integers, at any depth.
    static JSONValue normalized(const JSONValue& value);

    // Length, pattern and item-count problems of a text or list in friendly
    // words; none for other values or when the schema asks nothing of them.
    static std::optional<std::string> textProblem(const JSONValue& value, const JSONValue& schema);

    // The message to show for a value under its row: none for an expression or
    // a conforming value. A length, pattern or item-count problem of the value
    // itself is told in textProblem's words; any other problem is the core
    // validator's first violation.
    static std::optional<std::string> violation(const JSONValue& value, const SchemaField& field);

    // A plausible starting value: the non-null "default", else a value of the
    // schema's kind that meets its simple bounds where one is easy to find.
    static JSONValue stubValue(const JSONValue& schema);

    // Starting arguments of a tool: a value for every required argument only.
    // A stub that does not pass its schema gives way to the first example's
    // member of that name when that one passes; otherwise it is kept anyway.
    static JSONValue::Object stub(const ToolManifest& manifest);
};

} // namespace tarq::features::workflow
