#pragma once

#include "core/Coding.h"

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarq {

// The base of a union whose cases are small structs, so that callers spell a
// case after the union (`LLMContent::Text{"hi"}`). The cases live in a plain
// struct the union also derives from, which is what makes their names members:
//
//     struct LLMToolChoiceCases { struct Auto {...}; struct Tool {...}; };
//     class LLMToolChoice : public LLMToolChoiceCases,
//                           public CaseUnion<LLMToolChoiceCases::Auto, LLMToolChoiceCases::Tool> {
//     public:
//         using CaseUnion::CaseUnion;
//     };
//
// A union converts implicitly from each of its cases and is coded as its
// variant (one member named after the case, Coding.h) when its cases carry a
// `caseName`. Default-constructed, it holds a default first case.
template <class... Cases> class CaseUnion {
public:
    using Case = std::variant<Cases...>;

    CaseUnion() = default;
    template <class C>
    requires(std::is_same_v<std::remove_cvref_t<C>, Cases> || ...) CaseUnion(C&& value)
        : m_case(std::forward<C>(value)) {}
    explicit CaseUnion(Case value) : m_case(std::move(value)) {}

    const Case& value() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    bool operator==(const CaseUnion&) const = default;

    friend JSONValue tarqEncode(const CaseUnion& value, DateForm dates) {
        return encode(value.m_case, dates);
    }
    template <class U>
    requires std::derived_from<U, CaseUnion>
    friend U tarqDecode(std::type_identity<U>, const JSONValue& json, DateForm dates) {
        return U(decode<Case>(json, dates));
    }

private:
    Case m_case;
};

} // namespace tarq
