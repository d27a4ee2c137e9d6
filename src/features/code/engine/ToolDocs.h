#pragma once

#include "features/code/engine/SyntaxToken.h"

#include "core/ToolManifest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// A tool id written in a workflow text: the id and its UTF-16 range, without
// quotes.
struct ToolOccurrence {
    std::string id;
    TextRange range;
    bool operator==(const ToolOccurrence&) const = default;
};

// Finds the tool ids of a workflow text and explains a tool in plain text for
// hovers and the documentation card. Pure; any thread.
struct ToolDocs {
    ToolDocs() = delete;

    // Dotted ids (lower-case first letter, every segment starting with a
    // letter) after a YAML "tool:" key at a line's start or in a JSON "tool"
    // member, a quote before the id skipped; in text order.
    static std::vector<ToolOccurrence> ranges(std::u16string_view text);
    // The first occurrence whose range holds `offset`, its end included.
    static std::optional<ToolOccurrence> toolID(std::u16string_view text, Offset offset);
    // "id — name", the summary, the arguments (required first, marked "*"),
    // the tier and side effect, and the desktop permissions, one per line
    // without a final line feed; the arguments and permissions lines only when
    // there are any.
    static std::string text(const ToolManifest& manifest);
};

} // namespace tarq::features::code
