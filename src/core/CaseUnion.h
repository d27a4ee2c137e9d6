#pragma once

// Helpers for value types that hold one case of a tagged union: a class with a
// nested `Case` (a std::variant of structs that each name their `caseName`)
// and `const Case& value()`. Such a type is coded exactly as its variant: one
// member named after the case, holding the payload's fields.

#include "core/Coding.h"

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarq {

namespace case_union_detail {
template <class C, class Variant> inline constexpr bool isAlternative = false;
template <class C, class... Cases>
inline constexpr bool isAlternative<C, std::variant<Cases...>> = (std::is_same_v<C, Cases> || ...);
} // namespace case_union_detail

// C is (a reference to) one of the cases of Variant; for converting constructors.
template <class C, class Variant>
concept CaseOf = case_union_detail::isAlternative<std::remove_cvref_t<C>, Variant>;

template <class T>
concept CaseUnion = requires(const T& union_) {
    { union_.value() } -> std::same_as<const typename T::Case&>;
}
&&std::constructible_from<T, typename T::Case>;

template <CaseUnion T> JSONValue tarqEncode(const T& value, DateForm dates) {
    return encode(value.value(), dates);
}
template <CaseUnion T> T tarqDecode(std::type_identity<T>, const JSONValue& json, DateForm dates) {
    return T(decode<typename T::Case>(json, dates));
}

// A base that gives a union class the shape CaseUnion codes, for unions whose
// cases live in a plain struct the union also derives from, so that callers
// spell a case after the union (`LLMToolChoice::Tool{"x"}`):
//
//     struct LLMToolChoiceCases { struct Auto {...}; struct Tool {...}; };
//     class LLMToolChoice
//         : public LLMToolChoiceCases,
//           public CaseUnionBase<LLMToolChoiceCases::Auto, LLMToolChoiceCases::Tool> {
//     public:
//         using CaseUnionBase::CaseUnionBase;
//     };
//
// Converts implicitly from each case; default-constructed, it holds a default
// first case.
template <class... Cases> class CaseUnionBase {
public:
    using Case = std::variant<Cases...>;

    CaseUnionBase() = default;
    template <CaseOf<Case> C> CaseUnionBase(C&& value) : m_case(std::forward<C>(value)) {}
    explicit CaseUnionBase(Case value) : m_case(std::move(value)) {}

    const Case& value() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    bool operator==(const CaseUnionBase&) const = default;

private:
    Case m_case;
};

} // namespace tarq
