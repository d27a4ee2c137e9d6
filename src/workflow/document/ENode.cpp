#include "workflow/document/ENode.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace tarq::workflow {

ENode ENode::strings(const std::vector<std::string>& texts)
{
    Seq seq{.flow = true};
    seq.items.reserve(texts.size());
    for (const auto& text : texts)
        seq.items.push_back(ENode{JSONValue(text)});
    return ENode{std::move(seq)};
}

ENode ENode::number(double value)
{
    if (std::isfinite(value) && std::round(value) == value && std::fabs(value) < 1e15)
        return ENode{JSONValue(static_cast<std::int64_t>(value))};
    return ENode{JSONValue(value)};
}

ENode ENode::json(const JSONValue& value)
{
    if (const auto* object = value.asObject()) {
        Map map;
        map.entries.reserve(object->size());
        for (const auto& [key, member] : *object)
            map.entries.push_back(Entry{key, json(member)});
        return ENode{std::move(map)};
    }
    if (const auto* array = value.asArray()) {
        Seq seq{.flow = true};
        seq.items.reserve(array->size());
        for (const auto& element : *array)
            seq.items.push_back(json(element));
        return ENode{std::move(seq)};
    }
    return ENode{value};
}

JSONValue ENode::jsonValue() const
{
    if (const auto* seq = asSeq()) {
        JSONValue::Array elements;
        elements.reserve(seq->items.size());
        for (const auto& item : seq->items)
            elements.push_back(item.jsonValue());
        return JSONValue(std::move(elements));
    }
    if (const auto* map = asMap()) {
        JSONValue::Object members;
        for (const auto& entry : map->entries)
            members.insert_or_assign(entry.key, entry.value.jsonValue());
        return JSONValue(std::move(members));
    }
    return *asScalar();
}

} // namespace tarq::workflow
