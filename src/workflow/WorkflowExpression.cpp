// The constants, the default environment and the evaluation entry points of
// WorkflowExpression.
#include "workflow/WorkflowExpression.h"

#include "workflow/ExpressionDates.h"
#include "workflow/ExpressionEvaluator.h"
#include "workflow/ExpressionParser.h"
#include "workflow/ExpressionTemplate.h"

#include <fmt/format.h>

namespace tarq::workflow {

namespace {

JSONValue evaluateText(std::string_view text, std::int64_t base, const ExpressionContext& context) {
    Expr tree = ExpressionParser::parse(text, base);
    ExpressionEvaluator evaluator(context);
    return evaluator.eval(tree);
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
    auto segments = ExpressionTemplate::segments(text);
    if (segments.size() == 1) {
        if (const auto* part = std::get_if<TemplateSegment::Expression>(&segments.front().value))
            return evaluateText(part->source, part->offset, context);
    }
    std::string out;
    // Checked before each append, so a runaway template fails before it is built.
    auto append = [&out](std::string_view piece) {
        if (out.size() + piece.size() > kMaxInterpolatedBytes)
            throw WorkflowExpressionError(
                fmt::format("interpolated text is larger than {} bytes", kMaxInterpolatedBytes), 0);
        out.append(piece);
    };
    for (const auto& segment : segments) {
        if (const auto* literal = std::get_if<TemplateSegment::Text>(&segment.value)) {
            append(literal->text);
            continue;
        }
        const auto& part = std::get<TemplateSegment::Expression>(segment.value);
        JSONValue value = evaluateText(part.source, part.offset, context);
        if (const auto* string = value.asString())
            append(*string);
        else
            append(value.serialized());
    }
    return JSONValue(std::move(out));
}

JSONValue WorkflowExpression::evaluateField(std::string_view text, const ExpressionContext& context) {
    if (holdsTemplate(text))
        return interpolate(text, context);
    return evaluateText(text, 0, context);
}

JSONValue WorkflowExpression::evaluate(std::string_view text, const ExpressionContext& context) {
    return evaluateText(text, 0, context);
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

} // namespace tarq::workflow
