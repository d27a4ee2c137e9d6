#include "workflow/expression/ExpressionReferences.h"

#include <string_view>

namespace tarq::workflow {

namespace {

// The root name of `object` when it is a bare name that is not bound.
const std::string* unboundName(const Expr& object, const std::set<std::string>& bound) {
    const auto* name = object.as<Expr::Name>();
    if (!name || bound.contains(name->name))
        return nullptr;
    return &name->name;
}

} // namespace

void ExpressionReferences::collect(const Expr& tree, const std::set<std::string>& bound) {
    struct Collector {
        ExpressionReferences& refs;
        const std::set<std::string>& bound;

        std::set<std::string>* rootSet(std::string_view root) const { return refs.rootSet(root); }

        void operator()(const Expr::Literal&) const {}
        void operator()(const Expr::Name& node) const {
            if (!ExpressionReferences::isRoot(node.name) && !bound.contains(node.name))
                refs.freeNames.insert(node.name);
        }
        void operator()(const Expr::Member& node) const {
            if (const auto* root = unboundName(*node.object, bound)) {
                if (auto* names = rootSet(*root)) {
                    names->insert(node.name);
                    if (std::string_view(*root) == "steps")
                        refs.stepRanges.push_back({node.name, node.range});
                }
            }
            refs.collect(*node.object, bound);
        }
        void operator()(const Expr::Index& node) const {
            const auto* root = unboundName(*node.object, bound);
            const auto* literal = node.index->as<Expr::Literal>();
            if (root && literal && literal->value.isString()) {
                if (auto* names = rootSet(*root))
                    names->insert(*literal->value.asString());
            }
            refs.collect(*node.object, bound);
            refs.collect(*node.index, bound);
        }
        void operator()(const Expr::Call& node) const {
            refs.functions.insert(node.name);
            if (std::string_view(node.name) == "secret" && node.arguments.size() == 1) {
                const auto* literal = node.arguments.front().as<Expr::Literal>();
                if (literal && literal->value.isString())
                    refs.secrets.insert(*literal->value.asString());
            }
            for (const auto& argument : node.arguments)
                refs.collect(argument, bound);
        }
        void operator()(const Expr::Unary& node) const { refs.collect(*node.operand, bound); }
        void operator()(const Expr::Binary& node) const {
            refs.collect(*node.left, bound);
            refs.collect(*node.right, bound);
        }
        void operator()(const Expr::Array& node) const {
            for (const auto& element : node.elements)
                refs.collect(element, bound);
        }
        void operator()(const Expr::Lambda& node) const {
            std::set<std::string> inner = bound;
            inner.insert(node.parameters.begin(), node.parameters.end());
            refs.collect(*node.body, inner);
        }
    };
    std::visit(Collector{*this, bound}, tree.node);
}

// Names are compared as views: a size check first, no length count of the literal.
bool ExpressionReferences::isRoot(std::string_view name) noexcept {
    return name == "params" || name == "vars" || name == "steps" || name == "env";
}

std::set<std::string>* ExpressionReferences::rootSet(std::string_view root) noexcept {
    if (root == "steps")
        return &steps;
    if (root == "params")
        return &parameters;
    if (root == "vars")
        return &variables;
    if (root == "env")
        return &environment;
    return nullptr;
}

bool operator==(const ExpressionReferences& lhs, const ExpressionReferences& rhs) {
    return lhs.steps == rhs.steps && lhs.parameters == rhs.parameters && lhs.variables == rhs.variables
           && lhs.secrets == rhs.secrets && lhs.environment == rhs.environment && lhs.functions == rhs.functions
           && lhs.freeNames == rhs.freeNames;
}

std::size_t ExpressionReferences::hash() const noexcept {
    std::size_t seed = 0;
    auto mix = [&seed](const std::set<std::string>& names) {
        for (const auto& name : names)
            seed ^= std::hash<std::string>()(name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed = seed * 31 + names.size();
    };
    mix(steps);
    mix(parameters);
    mix(variables);
    mix(secrets);
    return seed;
}

} // namespace tarq::workflow
