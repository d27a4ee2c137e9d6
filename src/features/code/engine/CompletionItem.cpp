#include "features/code/engine/CompletionItem.h"

#include "core/HashCombine.h"

#include <functional>
#include <utility>

namespace tarq::features::code {

CompletionItem::CompletionItem(std::u16string label, std::optional<std::u16string> insertText,
                               std::u16string detail, std::u16string documentation, Kind kind)
    : label(std::move(label)), detail(std::move(detail)), documentation(std::move(documentation)),
      kind(kind) {
    this->insertText = insertText ? std::move(*insertText) : this->label;
}

std::u16string CompletionItem::id() const {
    std::u16string id(rawValue(kind));
    id += u':';
    id += label;
    return id;
}

std::size_t CompletionItem::hash() const noexcept {
    const std::hash<std::u16string> text;
    std::size_t seed = text(label);
    seed = hashCombine(seed, text(insertText));
    seed = hashCombine(seed, text(detail));
    seed = hashCombine(seed, text(documentation));
    return hashCombine(seed, static_cast<std::size_t>(kind));
}

std::u16string_view rawValue(CompletionItem::Kind kind) noexcept {
    using enum CompletionItem::Kind;
    switch (kind) {
    case tool: return u"tool";
    case argument: return u"argument";
    case step: return u"step";
    case function: return u"function";
    case variable: return u"variable";
    case keyword: return u"keyword";
    case key: return u"key";
    case value: return u"value";
    }
    std::unreachable();
}

} // namespace tarq::features::code
