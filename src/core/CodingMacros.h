#pragma once

// Preprocessor machinery behind TARQ_CODABLE and TARQ_ENUM (Coding.h). An item
// of their lists is a bare name, whose text is its own spelling, or a pair
// (name, "text") for a text the C++ name cannot spell.

#define TARQ_PP_CAT(a, b) TARQ_PP_CAT_I(a, b)
#define TARQ_PP_CAT_I(a, b) a##b

// 1 when the item is parenthesised, 0 for a bare name.
#define TARQ_PP_IS_PAIR(item) TARQ_PP_IS_PAIR_CHECK(TARQ_PP_IS_PAIR_PROBE item)
#define TARQ_PP_IS_PAIR_PROBE(...) ~, 1
#define TARQ_PP_IS_PAIR_CHECK(...) TARQ_PP_IS_PAIR_SECOND(__VA_ARGS__, 0, ~)
#define TARQ_PP_IS_PAIR_SECOND(a, b, ...) b

// The C++ name and the text of an item.
#define TARQ_PP_NAME(item) TARQ_PP_CAT(TARQ_PP_NAME_, TARQ_PP_IS_PAIR(item))(item)
#define TARQ_PP_NAME_0(item) item
#define TARQ_PP_NAME_1(item) TARQ_PP_PAIR_FIRST item
#define TARQ_PP_PAIR_FIRST(name, text) name
#define TARQ_PP_TEXT(item) TARQ_PP_CAT(TARQ_PP_TEXT_, TARQ_PP_IS_PAIR(item))(item)
#define TARQ_PP_TEXT_0(item) #item
#define TARQ_PP_TEXT_1(item) TARQ_PP_PAIR_SECOND item
#define TARQ_PP_PAIR_SECOND(name, text) text

// TARQ_PP_FOR_EACH(macro, data, items...) expands macro(data, item) for each of
// up to 256 items.
#define TARQ_PP_PARENS ()
#define TARQ_PP_EXPAND(...)                                                                        \
    TARQ_PP_EXPAND4(TARQ_PP_EXPAND4(TARQ_PP_EXPAND4(TARQ_PP_EXPAND4(__VA_ARGS__))))
#define TARQ_PP_EXPAND4(...)                                                                       \
    TARQ_PP_EXPAND3(TARQ_PP_EXPAND3(TARQ_PP_EXPAND3(TARQ_PP_EXPAND3(__VA_ARGS__))))
#define TARQ_PP_EXPAND3(...)                                                                       \
    TARQ_PP_EXPAND2(TARQ_PP_EXPAND2(TARQ_PP_EXPAND2(TARQ_PP_EXPAND2(__VA_ARGS__))))
#define TARQ_PP_EXPAND2(...)                                                                       \
    TARQ_PP_EXPAND1(TARQ_PP_EXPAND1(TARQ_PP_EXPAND1(TARQ_PP_EXPAND1(__VA_ARGS__))))
#define TARQ_PP_EXPAND1(...) __VA_ARGS__
#define TARQ_PP_FOR_EACH(macro, data, ...)                                                         \
    __VA_OPT__(TARQ_PP_EXPAND(TARQ_PP_FOR_EACH_STEP(macro, data, __VA_ARGS__)))
#define TARQ_PP_FOR_EACH_STEP(macro, data, item, ...)                                              \
    macro(data, item) __VA_OPT__(TARQ_PP_FOR_EACH_AGAIN TARQ_PP_PARENS(macro, data, __VA_ARGS__))
#define TARQ_PP_FOR_EACH_AGAIN() TARQ_PP_FOR_EACH_STEP

#define TARQ_PP_CODABLE_FIELD(Type, item)                                                          \
    visit(std::string_view(TARQ_PP_TEXT(item)), &Type::TARQ_PP_NAME(item));
#define TARQ_PP_ENUM_CASE(Type, item) {Type::TARQ_PP_NAME(item), TARQ_PP_TEXT(item)},
#define TARQ_PP_ENUM_TABLE(Type, byInteger, ...)                                                   \
    constexpr auto tarqEnumTable(std::type_identity<Type>) {                                       \
        return ::tarq::makeEnumTable<Type>(                                                        \
            #Type, byInteger, {TARQ_PP_FOR_EACH(TARQ_PP_ENUM_CASE, Type, __VA_ARGS__)});           \
    }                                                                                              \
    static_assert(true)
