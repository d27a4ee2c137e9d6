// The constants, the default environment and the evaluation entry points of
// WorkflowExpression.
#include "workflow/expression/WorkflowExpression.h"

#include "workflow/expression/ExpressionCache.h"
#include "workflow/expression/ExpressionDates.h"
#include "workflow/expression/ExpressionEvaluator.h"
#include "workflow/expression/ExpressionTemplate.h"

#include <fmt/format.h>

namespace tarq::workflow {

namespace {

// Fields are evaluated far more often than they change: a step inside a loop
// evaluates the same few texts for every item. Parsing dominates the cost of a
// small template, so the parsed forms are kept by text.
constexpr std::size_t kCachedFields = 256;

ExpressionCache& templates() {
    static ExpressionCache cache(kCachedFields, &ParsedField::ofTemplate);
    return cache;
}

ExpressionCache& expressions() {
    static ExpressionCache cache(kCachedFields, &ParsedField::ofExpression);
    return cache;
}

// The tree of a piece that is not literal text; throws the piece's syntax error.
const Expr& treeOf(const ParsedField::Piece& piece) {
    if (const auto* error = std::get_if<WorkflowExpressionError>(&piece))
        throw *error;
    return std::get<Expr>(piece);
}

} // namespace

const std::set<std::string, std::less<>>& WorkflowExpression::environmentAllowlist() {
    static const std::set<std::string, std::less<>> names{"HOME", "USER", "TMPDIR", "DATE",
                                                         "TIME", "DATETIME", "TIMESTAMP"};
    return names;
}

ExpressionContext::Environment WorkflowExpression::defaultEnvironment(Instant now, std::string_view timeZone,
                                                                      const ExpressionHost& host) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return {
        {"HOME", host.homeFolder},
        {"USER", host.userName},
        {"TMPDIR", host.temporaryFolder},
        {"DATE", dates::format(now, "yyyy-MM-dd", timeZone)},
        {"TIME", dates::format(now, "HH:mm:ss", timeZone)},
        {"DATETIME", dates::format(now, "yyyy-MM-dd'T'HH:mm:ssXXXXX", timeZone)},
        {"TIMESTAMP", fmt::format("{}", seconds)},
    };
}

JSONValue WorkflowExpression::interpolate(std::string_view text, const ExpressionContext& context) {
    if (!holdsTemplate(text))
        return JSONValue(std::string(text));
    auto field = templates().get(text);
    const auto& pieces = field->pieces;
    if (pieces.size() == 1 && !std::holds_alternative<std::string>(pieces.front()))
        return ExpressionEvaluator(context).eval(treeOf(pieces.front()));
    std::string out;
    // Checked before each append, so a runaway template fails before it is built.
    auto append = [&out](std::string_view piece) {
        if (out.size() + piece.size() > kMaxInterpolatedBytes)
            throw WorkflowExpressionError(
                fmt::format("interpolated text is larger than {} bytes", kMaxInterpolatedBytes), 0);
        out.append(piece);
    };
    for (const auto& piece : pieces) {
        if (const auto* literal = std::get_if<std::string>(&piece)) {
            append(*literal);
            continue;
        }
        // A string is appended where it lies, borrowed from the context or the tree.
        ExpressionEvaluator evaluator(context);
        EvalValue value = evaluator.evalValue(treeOf(piece));
        if (const auto* string = value->asString())
            append(*string);
        else
            append(value->serialized());
    }
    return JSONValue(std::move(out));
}

JSONValue WorkflowExpression::evaluateField(std::string_view text, const ExpressionContext& context) {
    if (holdsTemplate(text))
        return interpolate(text, context);
    return evaluate(text, context);
}

JSONValue WorkflowExpression::evaluate(std::string_view text, const ExpressionContext& context) {
    auto field = expressions().get(text);
    return ExpressionEvaluator(context).eval(treeOf(field->pieces.front()));
}

JSONValue WorkflowExpression::resolve(const JSONValue& value, const ExpressionContext& context) {
    if (const auto* text = value.asString())
        return interpolate(*text, context);
    if (const auto* array = value.asArray()) {
        JSONValue::Array resolved;
        resolved.reserve(array->size());
        for (const auto& element : *array)
            resolved.push_back(resolve(element, context));
        return JSONValue(std::move(resolved));
    }
    if (const auto* object = value.asObject()) {
        JSONValue::Object resolved;
        for (const auto& [key, member] : *object)
            resolved.emplace_hint(resolved.end(), key, resolve(member, context));
        return JSONValue(std::move(resolved));
    }
    return value;
}

std::optional<std::string> WorkflowExpression::secretReference(const JSONValue& value) {
    const auto* object = value.asObject();
    if (!object || object->size() != 1)
        return std::nullopt;
    const auto& [key, name] = *object->begin();
    if (key != secretPlaceholderKey || !name.isString())
        return std::nullopt;
    return *name.asString();
}

JSONValue WorkflowExpression::withSecretNames(JSONValue value) {
    if (auto name = secretReference(value))
        return JSONValue(std::move(*name));
    if (auto* array = value.asArray()) {
        for (auto& element : *array)
            element = withSecretNames(std::move(element));
    } else if (auto* object = value.asObject()) {
        for (auto& [key, member] : *object)
            member = withSecretNames(std::move(member));
    }
    return value;
}

} // namespace tarq::workflow
