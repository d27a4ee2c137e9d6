// The functions that see their argument expressions before evaluation: the
// five that apply a function argument to list elements, the lazy `default`
// and `secret`, which takes a literal name.
#include "workflow/expression/ExpressionEvaluator.h"

#include "workflow/expression/WorkflowExpression.h"

#include <fmt/format.h>

namespace tarq::workflow {

std::optional<JSONValue> ExpressionEvaluator::higherOrder(std::string_view name, const std::vector<Expr>& arguments,
                                                          std::int64_t at) {
    const std::size_t count = arguments.size();

    // Applies the function argument to every element with its index; stops at
    // the first error.
    auto forEachApplied = [&](const JSONValue::Array& elements, auto&& use) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            JSONValue index(static_cast<std::int64_t>(i));
            const JSONValue* values[] = {&elements[i], &index};
            use(elements[i], apply(arguments[1], values));
        }
    };

    if (name == "map") {
        checkArity(name, 2, 2, count, at);
        EvalValue list = evalValue(arguments[0]);
        JSONValue::Array results;
        forEachApplied(listArgument(name, list.get(), at),
                       [&](const JSONValue&, JSONValue result) { results.push_back(std::move(result)); });
        checkNesting(results);
        return bounded(std::move(results));
    }
    if (name == "filter") {
        checkArity(name, 2, 2, count, at);
        EvalValue list = evalValue(arguments[0]);
        JSONValue::Array kept;
        forEachApplied(listArgument(name, list.get(), at), [&](const JSONValue& element, const JSONValue& result) {
            if (result.isTruthy())
                kept.push_back(element);
        });
        return JSONValue(std::move(kept));
    }
    if (name == "reduce") {
        checkArity(name, 3, 3, count, at);
        EvalValue list = evalValue(arguments[0]);
        const auto& elements = listArgument(name, list.get(), at);
        const auto* lambda = arguments[1].as<Expr::Lambda>();
        if (!lambda || lambda->parameters.size() != 2)
            throw WorkflowExpressionError("reduce() expects a two-argument lambda: reduce(list, (acc, x) => …, initial)",
                                          at);
        JSONValue accumulator = eval(arguments[2]);
        for (const auto& element : elements) {
            const JSONValue* values[] = {&accumulator, &element};
            accumulator = apply(arguments[1], values);
        }
        return accumulator;
    }
    if (name == "count") {
        checkArity(name, 1, 2, count, at);
        EvalValue list = evalValue(arguments[0]);
        const auto& elements = listArgument(name, list.get(), at);
        if (count == 1)
            return JSONValue(static_cast<std::int64_t>(elements.size()));
        std::int64_t matches = 0;
        forEachApplied(elements, [&](const JSONValue&, const JSONValue& result) { matches += result.isTruthy(); });
        return JSONValue(matches);
    }
    if (name == "sum") {
        checkArity(name, 1, 2, count, at);
        EvalValue list = evalValue(arguments[0]);
        const auto& elements = listArgument(name, list.get(), at);
        JSONValue total(0);
        auto add = [&](const JSONValue& value) {
            if (!value.doubleValue()) // neither int nor number
                throw WorkflowExpressionError(fmt::format("sum() expects numbers, got {}", kindDescription(value)), at);
            total = binary("+", total, value, at);
        };
        if (count == 1) {
            for (const auto& element : elements)
                add(element);
        } else {
            forEachApplied(elements, [&](const JSONValue&, const JSONValue& result) { add(result); });
        }
        return total;
    }
    if (name == "default") {
        if (count == 0)
            throw WorkflowExpressionError("default() needs at least one argument", at);
        for (const auto& argument : arguments) {
            EvalValue value = evalValue(argument);
            if (!value->isNull())
                return std::move(value).take();
        }
        return JSONValue();
    }
    if (name == "secret") {
        checkArity(name, 1, 1, count, at);
        const auto* literal = arguments[0].as<Expr::Literal>();
        const auto* reference = literal ? literal->value.asString() : nullptr;
        if (!reference || reference->empty())
            throw WorkflowExpressionError(
                "secret() takes one literal reference name, for example secret(\"smtp-password\")", at);
        return JSONValue::object({{std::string(WorkflowExpression::secretPlaceholderKey), JSONValue(*reference)}});
    }
    return std::nullopt;
}

} // namespace tarq::workflow
