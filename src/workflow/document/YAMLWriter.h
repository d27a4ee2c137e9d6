#pragma once

#include "workflow/document/ENode.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// Renders a canonical tree as block-style YAML that YAMLParser reads back:
// two spaces per level, sequences under a key two spaces deeper than the key,
// a mapping inside a sequence item starting on the dash's line, literal
// blocks for eligible multi-line strings, and the one-line flow form for a
// collection that asks for it, holds only scalars without line feeds and fits
// in 80 characters. Pure; the line list belongs to one call.
class YAMLWriter {
public:
    // The text ends with one line feed. A non-empty mapping or sequence is
    // written as a block whatever its flow flag; anything else is one line.
    static std::string write(const ENode& node);

private:
    // Flow texts longer than this many user-perceived characters are refused.
    static constexpr std::size_t kFlowLimit = 80;

    void writeMap(const ENode::Map& map, std::size_t indent);
    void writeSeq(const ENode::Seq& seq, std::size_t indent);
    void writeValue(const ENode& node, std::string head, std::size_t indent,
                    std::string_view separator);
    void writeBlock(const ENode& node, std::size_t indent);
    // The one-line text of a node, or nothing (step 3 of the writer rules).
    static std::optional<std::string> flowText(const ENode& node,
                                               std::optional<std::size_t> limit);

    std::vector<std::string> m_lines;
};

} // namespace tarq::workflow
