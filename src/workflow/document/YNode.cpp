#include "workflow/document/YNode.h"

#include <type_traits>
#include <utility>

namespace tarq::workflow {

YNode YNode::from(const JSONValue& json)
{
    return std::visit(
        [](const auto& payload) -> YNode {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return YNode{};
            } else if constexpr (std::is_same_v<T, JSONValue::Array>) {
                Seq elements;
                elements.reserve(payload.size());
                for (const auto& element : payload)
                    elements.push_back(from(element));
                return YNode{std::move(elements)};
            } else if constexpr (std::is_same_v<T, JSONValue::Object>) {
                Map entries;
                entries.reserve(payload.size());
                for (const auto& [key, member] : payload)
                    entries.push_back(YEntry{key, 0, 0, from(member)});
                return YNode{std::move(entries)};
            } else {
                return YNode{Value{payload}};
            }
        },
        json.storage());
}

JSONValue YNode::json() const
{
    return std::visit(
        [](const auto& payload) -> JSONValue {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Null>) {
                return JSONValue{};
            } else if constexpr (std::is_same_v<T, Seq>) {
                JSONValue::Array elements;
                elements.reserve(payload.size());
                for (const auto& element : payload)
                    elements.push_back(element.json());
                return JSONValue{std::move(elements)};
            } else if constexpr (std::is_same_v<T, Map>) {
                JSONValue::Object members;
                for (const auto& entry : payload)
                    members.insert_or_assign(entry.key, entry.value.json());
                return JSONValue{std::move(members)};
            } else {
                return JSONValue{payload};
            }
        },
        value);
}

} // namespace tarq::workflow
