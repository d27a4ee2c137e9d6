#pragma once

#include "features/code/engine/SyntaxToken.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::features::code {

// What fits at the caret of a workflow text. Every `prefix` is what the user
// has typed of the thing being completed, right before the caret; `existing`
// the keys already present in the same mapping, not to be offered again.
namespace completion_context {
struct None {
    bool operator==(const None&) const = default;
};
// In a tool id after a YAML "tool:" key or a JSON "tool" member.
struct ToolID {
    std::u16string prefix;
    bool operator==(const ToolID&) const = default;
};
// At a key of a step's "with:" mapping; `tool` is the step's tool id, empty
// when none was found.
struct ArgumentName {
    std::u16string tool;
    std::u16string prefix;
    std::vector<std::u16string> existing;
    bool operator==(const ArgumentName&) const = default;
};
// At an entry of a "needs" list: `listed` are the ids already in the list,
// `currentStep` the id of the step holding the caret.
struct StepReference {
    std::u16string prefix;
    std::vector<std::u16string> listed;
    std::optional<std::u16string> currentStep;
    bool operator==(const StepReference&) const = default;
};
// At the first segment of an expression inside "${{".
struct ExpressionRoot {
    std::u16string prefix;
    bool operator==(const ExpressionRoot&) const = default;
};
// After one or more dotted segments inside "${{".
struct ExpressionMember {
    std::vector<std::u16string> path;
    std::u16string prefix;
    bool operator==(const ExpressionMember&) const = default;
};
// At a key of a step in a step list.
struct StepKey {
    std::u16string prefix;
    std::vector<std::u16string> existing;
    bool operator==(const StepKey&) const = default;
};
// At a key of a known mapping; `parent` "" is the document root.
struct MappingKey {
    std::u16string parent;
    std::u16string prefix;
    std::vector<std::u16string> existing;
    bool operator==(const MappingKey&) const = default;
};
} // namespace completion_context

// Default-constructed: no completion.
using CompletionContext =
    std::variant<completion_context::None, completion_context::ToolID,
                 completion_context::ArgumentName, completion_context::StepReference,
                 completion_context::ExpressionRoot, completion_context::ExpressionMember,
                 completion_context::StepKey, completion_context::MappingKey>;

// The context's typed prefix; empty for None.
std::u16string_view completionPrefix(const CompletionContext& context) noexcept;

// The analysed caret: what to complete, the UTF-16 range an accepted item
// replaces (the prefix; empty at the caret for None), and whether the list may
// open by itself while the user types.
struct CompletionRequest {
    CompletionContext context;
    TextRange replaceRange;
    bool automatic = false;
    bool operator==(const CompletionRequest&) const = default;
};

} // namespace tarq::features::code
