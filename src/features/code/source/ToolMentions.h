#pragma once

#include "features/code/engine/SyntaxToken.h"

#include "core/ToolManifest.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarq::features::code {

// A tool id written in workflow text: YAML "tool:" entries and JSON "tool"
// members, with the id's UTF-16 range.
struct ToolMention {
    std::string toolID;
    TextRange range;
    bool operator==(const ToolMention&) const = default;
};

// Every mention in text order. Stands in for the language engine's tool
// documentation ranges until that engine is part of the build.
std::vector<ToolMention> toolMentions(const QString& text);
// The first mention whose range holds `offset` or ends exactly at it.
std::optional<ToolMention> toolMention(const QString& text, int offset);
// The hover text of a tool: its name and summary, then its arguments.
std::string toolDocumentation(const ToolManifest& manifest);

} // namespace tarq::features::code
