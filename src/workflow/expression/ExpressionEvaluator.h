#pragma once

#include "workflow/expression/Expr.h"
#include "workflow/expression/ExpressionContext.h"
#include "workflow/expression/WorkflowExpressionError.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::workflow {

// A value met while evaluating: borrowed from something that outlives it (the
// context, a list a function is walking) or owned. Borrowing spares copying
// large context values at every name and member step.
class EvalValue {
public:
    EvalValue() = default; // owned null
    EvalValue(JSONValue value) noexcept : m_owned(std::move(value)) {}
    static EvalValue borrow(const JSONValue& value) noexcept {
        EvalValue borrowed;
        borrowed.m_borrowed = &value;
        return borrowed;
    }

    const JSONValue& get() const noexcept { return m_borrowed ? *m_borrowed : m_owned; }
    const JSONValue* operator->() const noexcept { return &get(); }
    // An owned value: a copy of a borrowed one.
    JSONValue take() && { return m_borrowed ? *m_borrowed : std::move(m_owned); }
    // The value of `child`, which lies inside this value: borrowed when this
    // is, moved out of this one when owned.
    EvalValue into(const JSONValue& child) &&;

private:
    JSONValue m_owned;
    const JSONValue* m_borrowed = nullptr;
};

// Computes the value of one parsed expression against a context. One per
// expression: it counts its work against a budget of 200,000 operations and
// keeps the bindings of the lambdas being applied. Borrows the context, which
// must outlive it; used by one thread at a time. Every failure throws
// WorkflowExpressionError; errors about the evaluation as a whole (budget,
// result size, lambda misuse) carry offset 0.
//
// Recursion follows the tree, whose depth the parser bounds; left-nested
// operator chains and member/index chains are walked iteratively. Lists that
// the evaluator builds may nest at most 512 levels, like parsed JSON, so every
// value it returns can be written and read back.
class ExpressionEvaluator {
public:
    static constexpr std::int64_t kMaxWork = 200'000;
    static constexpr std::size_t kMaxListElements = 100'000;
    static constexpr std::size_t kMaxStringBytes = 1'048'576;
    static constexpr int kMaxValueDepth = JSONValue::kMaxDepth;

    explicit ExpressionEvaluator(const ExpressionContext& context) : m_context(context) {}

    // The single entry of evaluation.
    JSONValue eval(const Expr& expression) { return std::move(evalValue(expression)).take(); }
    EvalValue evalValue(const Expr& expression);

    // Applies a function argument to values: a lambda binds its parameters to
    // the first values; any other expression must yield a property path that is
    // looked up in the first value (null where it leads nowhere).
    JSONValue apply(const Expr& function, std::span<const JSONValue* const> arguments);

    // One binary operator on two values ("&&" and "||" are handled by the tree walk).
    JSONValue binary(std::string_view op, const JSONValue& left, const JSONValue& right, std::int64_t at);

    // == of the language: an int and a number compare numerically at the top
    // level only; strings by canonical equivalence; lists and objects member by
    // member. Never throws.
    static bool equal(const JSONValue& left, const JSONValue& right);

    // Refuse results beyond the size limits. Builders that can outgrow them
    // check as they go and throw the same errors before building the rest.
    static JSONValue bounded(JSONValue::Array elements);
    static JSONValue bounded(std::string text);
    static WorkflowExpressionError listTooLong();
    static WorkflowExpressionError stringTooLarge();
    // Refuses a list whose elements nest so deep that it would pass kMaxValueDepth.
    static void checkNesting(const JSONValue::Array& elements);

    // The seven functions that see their arguments unevaluated (default, map,
    // filter, reduce, count, sum, secret); nothing for any other name.
    std::optional<JSONValue> higherOrder(std::string_view name, const std::vector<Expr>& arguments, std::int64_t at);
    // The 25 eager functions on evaluated arguments; "unknown function '<name>'"
    // for any other name.
    JSONValue builtin(std::string_view name, std::span<const EvalValue> arguments, std::int64_t at);

    // The elements of a list, none for null; "<name>() expects a list, got
    // <kind>" otherwise. The result borrows from `value`.
    static const JSONValue::Array& listArgument(std::string_view name, const JSONValue& value, std::int64_t at);
    // "a boolean", "a number", "a string", "a list", "an object" or "null".
    static std::string_view kindDescription(const JSONValue& value);
    // The date forms that formatDate and the trigger checks accept.
    static std::optional<Instant> parseDate(std::string_view text, std::string_view timeZone);

    // Throws "<name>() takes <lower>[ to <upper>] argument(s), got <count>"
    // unless lower <= count <= upper.
    static void checkArity(std::string_view name, std::size_t lower, std::size_t upper, std::size_t count,
                           std::int64_t at);

    const ExpressionContext& context() const noexcept { return m_context; }
    std::int64_t work() const noexcept { return m_work; }

private:
    using Scope = std::vector<std::pair<std::string_view, const JSONValue*>>;

    void charge(std::int64_t units);
    const JSONValue* boundLocally(std::string_view name) const;
    EvalValue evalName(const std::string& name, std::int64_t at);
    EvalValue evalUnary(const Expr::Unary& node);
    EvalValue evalBinary(const Expr& node);
    EvalValue evalPostfix(const Expr& node);
    EvalValue evalCall(const Expr::Call& node);
    EvalValue evalArray(const Expr::Array& node);
    std::vector<EvalValue> evalAll(const std::vector<Expr>& expressions);

    const ExpressionContext& m_context;
    std::vector<Scope> m_scopes; // innermost last; values belong to the applying function
    std::int64_t m_work = 0;
};

} // namespace tarq::workflow
