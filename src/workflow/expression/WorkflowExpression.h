#pragma once

#include "workflow/expression/Expr.h"
#include "workflow/expression/ExpressionContext.h"
#include "workflow/expression/ExpressionReferences.h"
#include "workflow/expression/WorkflowExpressionError.h"

#include "core/JSONValue.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The face of the `${{ … }}` expression language: its constants, the static
// analysis of field texts and the evaluation entry points. No instances; every
// member is a pure function of its arguments (defaultEnvironment reads the
// host facts it is given) and may be called from any thread.
//
// A field is an expression field (its whole text is one expression, such as a
// condition) or a template field (literal text with `${{ … }}` parts). A text
// holding "${{" is always read as a template.
struct WorkflowExpression {
    WorkflowExpression() = delete;

    // The 32 function names, in the order completion offers them.
    static constexpr std::array<std::string_view, 32> functionNames{
        "len", "contains", "startsWith", "endsWith", "lower", "upper", "trim", "split",
        "join", "replace", "basename", "dirname", "extname", "joinPath", "toJSON", "fromJSON",
        "number", "string", "default", "keys", "values", "map", "filter", "reduce",
        "count", "sum", "first", "last", "slice", "now", "formatDate", "secret"};
    // The environment names that `env` shows.
    static const std::set<std::string, std::less<>>& environmentAllowlist();
    // The one key of the object that `secret('<name>')` yields; its value is the name.
    static constexpr std::string_view secretPlaceholderKey = "$secret";

    // HOME, USER, TMPDIR from `host`; DATE, TIME, DATETIME formatted from `now`
    // in `timeZone` (yyyy-MM-dd, HH:mm:ss, yyyy-MM-dd'T'HH:mm:ssXXXXX); TIMESTAMP
    // the whole seconds since 1970, truncated toward zero.
    static ExpressionContext::Environment defaultEnvironment(Instant now, std::string_view timeZone,
                                                             const ExpressionHost& host = ExpressionHost::current());

    // ---- analysis without evaluation ----

    // The trees of a field's expressions in text order; none for plain text of
    // a template field. Throws the first WorkflowExpressionError.
    static std::vector<Expr> parsed(std::string_view text, bool isExpressionField);
    // Throws the first WorkflowExpressionError.
    static ExpressionReferences references(std::string_view text, bool isExpressionField);
    // The first syntax error of the field, or none. Never throws.
    static std::vector<WorkflowExpressionError> syntaxErrors(std::string_view text, bool isExpressionField);
    // The field with every `steps.<from>` and `steps['<from>']` (either quote)
    // reference rewritten to `to`; all other characters unchanged. A field with
    // any syntax error comes back unchanged. Never throws.
    static std::string renamingStep(std::string_view text, std::string_view from, std::string_view to,
                                    bool isExpressionField);

    // ---- evaluation ----
    // Each expression gets a fresh evaluator with its own budget. All throw
    // WorkflowExpressionError with offsets into the field text. Parsed texts
    // are kept in a small cache shared by all threads (ExpressionCache), so a
    // field evaluated again is not parsed again.

    // A template: a text without "${{" comes back unchanged as a string; a text
    // that is exactly one part gives that part's value with its own kind;
    // otherwise the parts' values (strings as they are, anything else as
    // compact JSON) joined with the literal text, at most 1,048,576 bytes.
    static JSONValue interpolate(std::string_view text, const ExpressionContext& context);
    // An expression field: a template when it holds "${{", else one expression.
    static JSONValue evaluateField(std::string_view text, const ExpressionContext& context);
    // One bare expression.
    static JSONValue evaluate(std::string_view text, const ExpressionContext& context);
    // `value` with every string inside it interpolated, keys unchanged; results
    // are not interpolated again.
    static JSONValue resolve(const JSONValue& value, const ExpressionContext& context);

    // ---- secret placeholders ----

    // The name a placeholder refers to: the value is an object whose one
    // member is secretPlaceholderKey with a text. Nothing for any other value.
    static std::optional<std::string> secretReference(const JSONValue& value);
    // `value` with every placeholder inside it, at any depth, replaced by the
    // name it refers to. Tools take secrets by name and resolve them through
    // the executor's scoped resolver, so a call carries names, never values.
    static JSONValue withSecretNames(JSONValue value);

    static constexpr std::size_t kMaxInterpolatedBytes = 1'048'576;
};

} // namespace tarq::workflow
