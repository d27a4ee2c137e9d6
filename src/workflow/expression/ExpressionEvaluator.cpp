#include "workflow/expression/ExpressionEvaluator.h"

#include "workflow/expression/ExpressionText.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <cassert>
#include <cmath>
#include <limits>

namespace tarq::workflow {

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;

bool isNumeric(const JSONValue& value) {
    return value.isInt() || value.isNumber();
}

// Index `index` into a sequence of `count` items, from the end when negative.
std::optional<std::size_t> position(std::int64_t index, std::size_t count) {
    if (index < 0)
        index += static_cast<std::int64_t>(count);
    if (index < 0 || static_cast<std::uint64_t>(index) >= count)
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

// Whether a container inside `value` (the value itself at level 1) lies
// deeper than `levels`. Walks without recursion.
bool nestsDeeperThan(const JSONValue& value, int levels) {
    std::vector<std::pair<const JSONValue*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [current, level] = pending.back();
        pending.pop_back();
        auto push = [&](const JSONValue& child) {
            if (child.isArray() || child.isObject())
                pending.emplace_back(&child, level + 1);
        };
        if (const auto* array = current->asArray()) {
            if (level > levels)
                return true;
            for (const auto& element : *array)
                push(element);
        } else if (const auto* object = current->asObject()) {
            if (level > levels)
                return true;
            for (const auto& [key, member] : *object)
                push(member);
        }
    }
    return false;
}

bool strictlyEqual(const JSONValue& left, const JSONValue& right) {
    if (left.kind() != right.kind())
        return false;
    if (const auto* text = left.asString())
        return unicode::canonicallyEqual(*text, *right.asString());
    if (const auto* array = left.asArray()) {
        const auto& other = *right.asArray();
        if (array->size() != other.size())
            return false;
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (!strictlyEqual((*array)[i], other[i]))
                return false;
        }
        return true;
    }
    if (const auto* object = left.asObject()) {
        const auto& other = *right.asObject();
        if (object->size() != other.size())
            return false;
        for (auto it = object->begin(), jt = other.begin(); it != object->end(); ++it, ++jt) {
            if (it->first != jt->first || !strictlyEqual(it->second, jt->second))
                return false;
        }
        return true;
    }
    return left == right; // scalars: doubles by IEEE comparison
}

WorkflowExpressionError divisionByZero(std::int64_t at) {
    return WorkflowExpressionError("division by zero", at);
}

JSONValue doubleArithmetic(std::string_view op, double left, double right, std::int64_t at) {
    if (op == "+")
        return JSONValue(left + right);
    if (op == "-")
        return JSONValue(left - right);
    if (op == "*")
        return JSONValue(left * right);
    if (right == 0.0)
        throw divisionByZero(at);
    if (op == "/")
        return JSONValue(left / right);
    return JSONValue(std::fmod(left, right));
}

// 64-bit arithmetic that falls back to doubles where the exact result does not
// fit, and never divides INT64_MIN by -1.
JSONValue integerArithmetic(std::string_view op, std::int64_t left, std::int64_t right, std::int64_t at) {
    std::int64_t result = 0;
    if (op == "+" || op == "-" || op == "*") {
        bool overflow = op == "+"   ? __builtin_add_overflow(left, right, &result)
                        : op == "-" ? __builtin_sub_overflow(left, right, &result)
                                    : __builtin_mul_overflow(left, right, &result);
        if (overflow)
            return doubleArithmetic(op, static_cast<double>(left), static_cast<double>(right), at);
        return JSONValue(result);
    }
    if (op == "%") {
        if (right == -1)
            return JSONValue(0);
        if (right == 0)
            throw divisionByZero(at);
        return JSONValue(left % right);
    }
    if (right == 0)
        throw divisionByZero(at);
    if (right == -1) {
        if (left == std::numeric_limits<std::int64_t>::min())
            return JSONValue(kTwoPow63);
        return JSONValue(-left);
    }
    if (left % right == 0)
        return JSONValue(left / right);
    return JSONValue(static_cast<double>(left) / static_cast<double>(right));
}

std::optional<int> order(const JSONValue& left, const JSONValue& right) {
    if (isNumeric(left) && isNumeric(right)) {
        double lhs = *left.doubleValue();
        double rhs = *right.doubleValue();
        return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
    }
    if (left.isString() && right.isString())
        return text::compareCanonical(*left.asString(), *right.asString());
    return std::nullopt;
}

} // namespace

EvalValue EvalValue::into(const JSONValue& child) && {
    if (m_borrowed)
        return borrow(child);
    // `child` lies inside m_owned, which this value owns and is about to drop.
    JSONValue extracted = std::move(const_cast<JSONValue&>(child));
    return EvalValue(std::move(extracted));
}

void ExpressionEvaluator::charge(std::int64_t units) {
    m_work += units;
    if (m_work > kMaxWork)
        throw WorkflowExpressionError(fmt::format("expression exceeded the evaluation budget ({} operations)", kMaxWork),
                                      0);
}

EvalValue ExpressionEvaluator::evalValue(const Expr& expression) {
    charge(1);
    if (const auto* literal = expression.as<Expr::Literal>())
        return EvalValue::borrow(literal->value);
    if (const auto* name = expression.as<Expr::Name>())
        return evalName(name->name, name->at);
    if (expression.as<Expr::Member>() || expression.as<Expr::Index>())
        return evalPostfix(expression);
    if (const auto* call = expression.as<Expr::Call>())
        return evalCall(*call);
    if (const auto* unary = expression.as<Expr::Unary>())
        return evalUnary(*unary);
    if (expression.as<Expr::Binary>())
        return evalBinary(expression);
    if (const auto* array = expression.as<Expr::Array>())
        return evalArray(*array);
    throw WorkflowExpressionError("a lambda can only be passed to map, filter, reduce, count or sum", 0);
}

const JSONValue* ExpressionEvaluator::boundLocally(std::string_view name) const {
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
        // A parameter named twice binds the later argument.
        for (auto binding = scope->rbegin(); binding != scope->rend(); ++binding) {
            if (binding->first == name)
                return binding->second;
        }
    }
    if (auto found = m_context.locals.find(name); found != m_context.locals.end())
        return &found->second;
    return nullptr;
}

EvalValue ExpressionEvaluator::evalName(const std::string& name, std::int64_t at) {
    if (const auto* bound = boundLocally(name))
        return EvalValue::borrow(*bound);
    if (name == "params")
        return JSONValue(m_context.params);
    if (name == "vars")
        return JSONValue(m_context.vars);
    if (name == "steps")
        return JSONValue(m_context.steps);
    if (name == "env") {
        JSONValue::Object visible;
        for (const auto& [key, value] : m_context.environment) {
            if (WorkflowExpression::environmentAllowlist().contains(key))
                visible.emplace(key, JSONValue(value));
        }
        return JSONValue(std::move(visible));
    }
    throw WorkflowExpressionError(fmt::format("unknown name '{}'", name), at);
}

namespace {

std::string allowedEnvironmentNames() {
    std::string names;
    for (const auto& name : WorkflowExpression::environmentAllowlist()) {
        if (!names.empty())
            names += ", ";
        names += name;
    }
    return names;
}

// The member `key` of an object, or null (nullptr) when it has none and the
// root does not make that an error.
const JSONValue* objectMember(const JSONValue::Object& object, const std::string& key, std::string_view root,
                              std::int64_t at) {
    if (auto found = object.find(key); found != object.end())
        return &found->second;
    if (root == "steps")
        throw WorkflowExpressionError(
            fmt::format("unknown step '{}' (not defined, or not visible from this step)", key), at);
    if (root == "params")
        throw WorkflowExpressionError(fmt::format("unknown parameter '{}'", key), at);
    if (root == "env")
        throw WorkflowExpressionError(
            fmt::format("'env.{}' is not available; allowed names: {}", key, allowedEnvironmentNames()), at);
    return nullptr;
}

// One step of a member or index chain: a child of the current value or a new one.
struct Step {
    const JSONValue* child = nullptr;
    JSONValue made;
};

Step access(const JSONValue& value, const std::string& key, std::string_view root, std::int64_t at) {
    if (const auto* object = value.asObject())
        return {objectMember(*object, key, root, at), {}};
    if (const auto* array = value.asArray()) {
        if (auto index = text::decimalInteger(key)) {
            if (*index < 0 || static_cast<std::uint64_t>(*index) >= array->size())
                return {};
            return {&(*array)[static_cast<std::size_t>(*index)], {}};
        }
        if (key == "length")
            return {nullptr, JSONValue(static_cast<std::int64_t>(array->size()))};
    }
    return {};
}

Step indexStep(const JSONValue& value, const JSONValue& index, std::string_view root, std::int64_t at) {
    if (const auto* text = value.asString()) {
        auto integer = index.intValue();
        if (!integer)
            throw WorkflowExpressionError("a string index must be an integer", at);
        text::Characters characters(*text);
        auto found = position(*integer, characters.size());
        if (!found)
            return {};
        return {nullptr, JSONValue(std::string(characters[*found]))};
    }
    if (const auto* array = value.asArray()) {
        auto integer = index.intValue();
        if (!integer)
            throw WorkflowExpressionError("a list index must be an integer", at);
        auto found = position(*integer, array->size());
        return {found ? &(*array)[*found] : nullptr, {}};
    }
    if (const auto* key = index.asString())
        return access(value, *key, root, at);
    if (value.isNull())
        return {};
    throw WorkflowExpressionError(fmt::format("cannot index {} with {}", ExpressionEvaluator::kindDescription(value),
                                              ExpressionEvaluator::kindDescription(index)),
                                  at);
}

} // namespace

EvalValue ExpressionEvaluator::evalPostfix(const Expr& node) {
    std::vector<const Expr*> chain; // outermost first
    const Expr* base = &node;
    while (true) {
        if (const auto* member = base->as<Expr::Member>()) {
            chain.push_back(base);
            base = &*member->object;
        } else if (const auto* index = base->as<Expr::Index>()) {
            chain.push_back(base);
            base = &*index->object;
        } else {
            break;
        }
    }
    charge(static_cast<std::int64_t>(chain.size()));

    auto rootOf = [this](const Expr& object) -> std::string_view {
        const auto* name = object.as<Expr::Name>();
        return name && !boundLocally(name->name) ? std::string_view(name->name) : std::string_view();
    };

    // A root map of the context is walked in place rather than copied whole.
    EvalValue current;
    const JSONValue::Object* rootMap = nullptr;
    std::string_view baseRoot = rootOf(*base);
    if (baseRoot == "params" || baseRoot == "vars" || baseRoot == "steps") {
        charge(1);
        rootMap = baseRoot == "params" ? &m_context.params : baseRoot == "vars" ? &m_context.vars : &m_context.steps;
    } else {
        current = evalValue(*base);
    }

    auto moveTo = [&](Step step) {
        if (!step.child)
            current = EvalValue(std::move(step.made));
        else if (rootMap)
            current = EvalValue::borrow(*step.child);
        else
            current = std::move(current).into(*step.child);
        rootMap = nullptr;
    };

    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (const auto* member = (*it)->as<Expr::Member>()) {
            std::string_view root = rootOf(*member->object);
            std::int64_t at = member->range.start;
            if (rootMap)
                moveTo({objectMember(*rootMap, member->name, root, at), {}});
            else
                moveTo(access(current.get(), member->name, root, at));
            continue;
        }
        const auto& index = *(*it)->as<Expr::Index>();
        std::string_view root = rootOf(*index.object);
        EvalValue key = evalValue(*index.index);
        if (!rootMap) {
            moveTo(indexStep(current.get(), key.get(), root, index.at));
        } else if (const auto* name = key->asString()) {
            moveTo({objectMember(*rootMap, *name, root, index.at), {}});
        } else {
            throw WorkflowExpressionError(fmt::format("cannot index an object with {}", kindDescription(key.get())),
                                          index.at);
        }
    }
    assert(!rootMap && "every chain has a step, and each step leaves the root map");
    return current;
}

EvalValue ExpressionEvaluator::evalUnary(const Expr::Unary& node) {
    EvalValue operand = evalValue(*node.operand);
    if (node.op == "!")
        return JSONValue(!operand->isTruthy());
    if (const auto* integer = std::get_if<std::int64_t>(&operand->storage())) {
        if (*integer == std::numeric_limits<std::int64_t>::min())
            return JSONValue(kTwoPow63);
        return JSONValue(-*integer);
    }
    if (const auto* number = std::get_if<double>(&operand->storage()))
        return JSONValue(-*number);
    throw WorkflowExpressionError(fmt::format("cannot negate {}", kindDescription(operand.get())), node.at);
}

EvalValue ExpressionEvaluator::evalBinary(const Expr& node) {
    std::vector<const Expr::Binary*> chain; // outermost first
    const Expr* leftmost = &node;
    while (const auto* binaryNode = leftmost->as<Expr::Binary>()) {
        chain.push_back(binaryNode);
        leftmost = &*binaryNode->left;
    }
    charge(static_cast<std::int64_t>(chain.size()));
    EvalValue accumulated = evalValue(*leftmost);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Expr::Binary& step = **it;
        if (step.op == "&&") {
            accumulated = JSONValue(accumulated->isTruthy() && evalValue(*step.right)->isTruthy());
        } else if (step.op == "||") {
            accumulated = JSONValue(accumulated->isTruthy() || evalValue(*step.right)->isTruthy());
        } else {
            EvalValue right = evalValue(*step.right);
            accumulated = binary(step.op, accumulated.get(), right.get(), step.at);
        }
    }
    return accumulated;
}

EvalValue ExpressionEvaluator::evalCall(const Expr::Call& node) {
    if (auto value = higherOrder(node.name, node.arguments, node.at))
        return std::move(*value);
    std::vector<EvalValue> arguments = evalAll(node.arguments);
    return builtin(node.name, arguments, node.at);
}

EvalValue ExpressionEvaluator::evalArray(const Expr::Array& node) {
    JSONValue::Array elements;
    elements.reserve(node.elements.size());
    for (auto& value : evalAll(node.elements))
        elements.push_back(std::move(value).take());
    checkNesting(elements);
    return bounded(std::move(elements));
}

std::vector<EvalValue> ExpressionEvaluator::evalAll(const std::vector<Expr>& expressions) {
    std::vector<EvalValue> values;
    values.reserve(expressions.size());
    for (const auto& expression : expressions)
        values.push_back(evalValue(expression));
    return values;
}

JSONValue ExpressionEvaluator::binary(std::string_view op, const JSONValue& left, const JSONValue& right,
                                      std::int64_t at) {
    if (op == "==")
        return JSONValue(equal(left, right));
    if (op == "!=")
        return JSONValue(!equal(left, right));
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        auto sign = order(left, right);
        if (!sign) {
            throw WorkflowExpressionError(
                fmt::format("cannot compare {} with {} using '{}'", kindDescription(left), kindDescription(right), op),
                at);
        }
        bool result = op == "<" ? *sign < 0 : op == "<=" ? *sign <= 0 : op == ">" ? *sign > 0 : *sign >= 0;
        return JSONValue(result);
    }
    if (op == "+" && (left.isString() || right.isString())) {
        // Sizes are checked before the text is built.
        std::string leftText = left.isString() ? std::string() : left.serialized();
        std::string rightText = right.isString() ? std::string() : right.serialized();
        std::string_view lhs = left.isString() ? std::string_view(*left.asString()) : std::string_view(leftText);
        std::string_view rhs = right.isString() ? std::string_view(*right.asString()) : std::string_view(rightText);
        if (lhs.size() + rhs.size() > kMaxStringBytes)
            throw stringTooLarge();
        std::string joined;
        joined.reserve(lhs.size() + rhs.size());
        joined.append(lhs).append(rhs);
        return JSONValue(std::move(joined));
    }
    if (op == "+" && left.isArray() && right.isArray()) {
        const auto& lhs = *left.asArray();
        const auto& rhs = *right.asArray();
        if (lhs.size() + rhs.size() > kMaxListElements)
            throw listTooLong();
        JSONValue::Array joined;
        joined.reserve(lhs.size() + rhs.size());
        joined.insert(joined.end(), lhs.begin(), lhs.end());
        joined.insert(joined.end(), rhs.begin(), rhs.end());
        return JSONValue(std::move(joined));
    }
    bool arithmetic = op == "+" || op == "-" || op == "*" || op == "/" || op == "%";
    if (arithmetic && left.isInt() && right.isInt())
        return integerArithmetic(op, *left.intValue(), *right.intValue(), at);
    if (arithmetic && isNumeric(left) && isNumeric(right))
        return doubleArithmetic(op, *left.doubleValue(), *right.doubleValue(), at);
    if (!arithmetic && isNumeric(left) && isNumeric(right))
        throw WorkflowExpressionError(fmt::format("unknown operator '{}'", op), at);
    throw WorkflowExpressionError(
        fmt::format("operator '{}' needs numbers, got {} and {}", op, kindDescription(left), kindDescription(right)),
        at);
}

bool ExpressionEvaluator::equal(const JSONValue& left, const JSONValue& right) {
    if (left.isInt() && right.isNumber())
        return static_cast<double>(*left.intValue()) == *right.doubleValue();
    if (left.isNumber() && right.isInt())
        return *left.doubleValue() == static_cast<double>(*right.intValue());
    return strictlyEqual(left, right);
}

JSONValue ExpressionEvaluator::apply(const Expr& function, std::span<const JSONValue* const> arguments) {
    if (const auto* lambda = function.as<Expr::Lambda>()) {
        if (lambda->parameters.size() > arguments.size()) {
            throw WorkflowExpressionError(fmt::format("the lambda takes {} arguments but {} are available",
                                                      lambda->parameters.size(), arguments.size()),
                                          0);
        }
        Scope scope;
        for (std::size_t i = 0; i < lambda->parameters.size(); ++i)
            scope.emplace_back(lambda->parameters[i], arguments[i]);
        m_scopes.push_back(std::move(scope));
        struct PopScope {
            std::vector<Scope>& scopes;
            ~PopScope() { scopes.pop_back(); }
        } pop{m_scopes};
        return std::move(evalValue(*lambda->body)).take();
    }
    EvalValue path = evalValue(function);
    const auto* text = path->asString();
    if (!text)
        throw WorkflowExpressionError("expected a lambda (x => …) or a property path string", 0);
    if (arguments.empty())
        return JSONValue();
    const JSONValue* found = arguments.front()->findAtPath(*text);
    return found ? *found : JSONValue();
}

WorkflowExpressionError ExpressionEvaluator::listTooLong() {
    return WorkflowExpressionError(fmt::format("result list has more than {} elements", kMaxListElements), 0);
}

WorkflowExpressionError ExpressionEvaluator::stringTooLarge() {
    return WorkflowExpressionError(fmt::format("result string is larger than {} bytes", kMaxStringBytes), 0);
}

JSONValue ExpressionEvaluator::bounded(JSONValue::Array elements) {
    if (elements.size() > kMaxListElements)
        throw listTooLong();
    return JSONValue(std::move(elements));
}

JSONValue ExpressionEvaluator::bounded(std::string text) {
    if (text.size() > kMaxStringBytes)
        throw stringTooLarge();
    return JSONValue(std::move(text));
}

void ExpressionEvaluator::checkNesting(const JSONValue::Array& elements) {
    for (const auto& element : elements) {
        if (nestsDeeperThan(element, kMaxValueDepth - 1))
            throw WorkflowExpressionError(fmt::format("result is nested more than {} levels deep", kMaxValueDepth), 0);
    }
}

std::string_view ExpressionEvaluator::kindDescription(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null: return "null";
    case JSONValue::Kind::boolean: return "a boolean";
    case JSONValue::Kind::integer: return "a number";
    case JSONValue::Kind::number: return "a number";
    case JSONValue::Kind::string: return "a string";
    case JSONValue::Kind::array: return "a list";
    case JSONValue::Kind::object: return "an object";
    }
    std::unreachable();
}

const JSONValue::Array& ExpressionEvaluator::listArgument(std::string_view name, const JSONValue& value,
                                                          std::int64_t at) {
    static const JSONValue::Array empty;
    if (const auto* array = value.asArray())
        return *array;
    if (value.isNull())
        return empty;
    throw WorkflowExpressionError(fmt::format("{}() expects a list, got {}", name, kindDescription(value)), at);
}

} // namespace tarq::workflow
