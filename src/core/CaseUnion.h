#pragma once

// Helpers for value types that hold one case of a tagged union: a class with a
// nested `Case` (a std::variant of structs that each name their `caseName`)
// and `const Case& value()`. Such a type is coded exactly as its variant: one
// member named after the case, holding the payload's fields.

#include "core/Coding.h"

#include <concepts>
#include <type_traits>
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

} // namespace tarq
