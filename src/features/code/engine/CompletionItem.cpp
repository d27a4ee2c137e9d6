#include "features/code/engine/CompletionItem.h"

#include <utility>

namespace tarq::features::code {

std::string_view rawValue(CompletionItem::Kind kind) noexcept {
    switch (kind) {
    case CompletionItem::Kind::tool:
        return "tool";
    case CompletionItem::Kind::argument:
        return "argument";
    case CompletionItem::Kind::step:
        return "step";
    case CompletionItem::Kind::function:
        return "function";
    case CompletionItem::Kind::variable:
        return "variable";
    case CompletionItem::Kind::keyword:
        return "keyword";
    case CompletionItem::Kind::key:
        return "key";
    case CompletionItem::Kind::value:
        return "value";
    }
    std::unreachable();
}

std::string CompletionItem::id() const { return std::string(rawValue(kind)) + ":" + label; }

} // namespace tarq::features::code
