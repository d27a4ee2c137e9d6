#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::features::code {

// One entry of the completion list. `insertText` replaces the request's range;
// `detail` is the short note beside the label, `documentation` the longer one
// ("" for none). Compared and hashed over all five fields.
struct CompletionItem {
    enum class Kind { tool, argument, step, function, variable, keyword, key, value };

    CompletionItem() = default;
    // Without an insert text the label is inserted.
    CompletionItem(std::u16string label, std::optional<std::u16string> insertText,
                   std::u16string detail, std::u16string documentation, Kind kind);

    std::u16string label;
    std::u16string insertText;
    std::u16string detail;
    std::u16string documentation;
    Kind kind = Kind::key;

    // The kind's raw value, ":" and the label ("tool:fs.read").
    std::u16string id() const;

    bool operator==(const CompletionItem&) const = default;
    std::size_t hash() const noexcept;
};

// "tool", "argument", "step", "function", "variable", "keyword", "key", "value".
std::u16string_view rawValue(CompletionItem::Kind kind) noexcept;

} // namespace tarq::features::code

template <> struct std::hash<tarq::features::code::CompletionItem> {
    std::size_t operator()(const tarq::features::code::CompletionItem& item) const noexcept {
        return item.hash();
    }
};
