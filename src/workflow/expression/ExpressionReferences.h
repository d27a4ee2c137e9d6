#pragma once

#include "workflow/expression/Expr.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// What the expressions of a field refer to, found without evaluating them.
// Only direct shapes count: `steps.<id>` / `steps['<id>']` (and the same for
// params, vars, env) on a root name that no lambda parameter hides, and
// `secret('<name>')` with one string literal.
struct ExpressionReferences {
    struct StepRange {
        std::string id;
        CharacterRange range; // of the id as written in the field text
        bool operator==(const StepRange&) const = default;
    };

    std::set<std::string> steps;
    std::set<std::string> parameters;
    std::set<std::string> variables;
    std::set<std::string> secrets;
    std::set<std::string> environment;
    std::set<std::string> functions;
    // Names used as values that are neither bound by a lambda nor a root.
    std::set<std::string> freeNames;
    // One entry per `steps.<id>` member reference, in visiting order,
    // duplicates kept. Not part of equality.
    std::vector<StepRange> stepRanges;

    // Adds the references of `tree`; names in `bound` are lambda parameters.
    void collect(const Expr& tree, const std::set<std::string>& bound = {});

    // Whether a bare name is one of the roots: steps, params, vars, env.
    static bool isRoot(std::string_view name) noexcept;
    // The set a reference through the root goes to; none for other names.
    std::set<std::string>* rootSet(std::string_view root) noexcept;

    friend bool operator==(const ExpressionReferences& lhs, const ExpressionReferences& rhs);
    // Combines steps, parameters, variables and secrets.
    std::size_t hash() const noexcept;
};

} // namespace tarq::workflow

template <>
struct std::hash<tarq::workflow::ExpressionReferences> {
    std::size_t operator()(const tarq::workflow::ExpressionReferences& value) const noexcept { return value.hash(); }
};
