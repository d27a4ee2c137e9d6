#pragma once

#include <string>

namespace tarq::features::code {

// One entry of the completion popup.
struct CompletionItem {
    enum class Kind { tool, argument, step, function, variable, keyword, key, value };

    std::string label;
    std::string insertText;
    std::string detail;
    std::string documentation;
    Kind kind = Kind::key;

    // "kind:label": the identity that carries a highlight over between answers.
    std::string id() const;

    bool operator==(const CompletionItem&) const = default;
};

// The raw value of a kind ("tool", "argument" …).
std::string_view rawValue(CompletionItem::Kind kind) noexcept;

} // namespace tarq::features::code
