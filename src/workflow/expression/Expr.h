#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarq::workflow {

// Owns one child node of a syntax tree: a copyable, comparable pointer that is
// never null.
template <typename T>
class Box {
public:
    Box(T value) : m_value(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : m_value(std::make_unique<T>(*other.m_value)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other)
            m_value = std::make_unique<T>(*other.m_value);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    const T& operator*() const noexcept { return *m_value; }
    const T* operator->() const noexcept { return m_value.get(); }

    friend bool operator==(const Box& lhs, const Box& rhs) { return *lhs.m_value == *rhs.m_value; }

private:
    std::unique_ptr<T> m_value;
};

// A character range in a field text, start inclusive, end exclusive.
struct CharacterRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const CharacterRange&) const = default;
};

// The syntax tree of one expression, built by ExpressionParser. Offsets count
// characters of the whole field text (the parser's base is included). Trees
// are at most a few hundred levels deep: the parser bounds nesting at 64 and
// operator chains at 256.
struct Expr {
    struct Literal {
        JSONValue value; // bool, int, number, string or null
        bool operator==(const Literal&) const = default;
    };
    struct Name {
        std::string name;
        std::int64_t at = 0;
        bool operator==(const Name&) const = default;
    };
    struct Member {
        Box<Expr> object;
        std::string name;
        CharacterRange range; // of the member name
        bool operator==(const Member&) const = default;
    };
    struct Index {
        Box<Expr> object;
        Box<Expr> index;
        std::int64_t at = 0; // of the "["
        bool operator==(const Index&) const = default;
    };
    struct Call {
        std::string name;
        std::vector<Expr> arguments;
        std::int64_t at = 0; // of the function name
        bool operator==(const Call&) const = default;
    };
    struct Unary {
        std::string op; // "!" or "-"
        Box<Expr> operand;
        std::int64_t at = 0;
        bool operator==(const Unary&) const = default;
    };
    struct Binary {
        std::string op;
        Box<Expr> left;
        Box<Expr> right;
        std::int64_t at = 0; // of the operator
        bool operator==(const Binary&) const = default;
    };
    struct Array {
        std::vector<Expr> elements;
        bool operator==(const Array&) const = default;
    };
    struct Lambda {
        std::vector<std::string> parameters; // one or more
        Box<Expr> body;
        bool operator==(const Lambda&) const = default;
    };

    using Variant = std::variant<Literal, Name, Member, Index, Call, Unary, Binary, Array, Lambda>;
    Variant node;

    template <typename T>
    const T* as() const noexcept { return std::get_if<T>(&node); }

    bool operator==(const Expr&) const = default;
};

} // namespace tarq::workflow
