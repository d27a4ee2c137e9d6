#pragma once

#include "workflow/document/YNode.h"
#include "workflow/document/YAMLSyntaxError.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// A comment met while reading: the position of its "#" and its text from the
// "#" to the end of the line, the "#" included.
struct YAMLComment {
    int line = 0;
    int column = 0;
    std::string text;

    friend bool operator==(const YAMLComment&, const YAMLComment&) = default;
};

// Reads the text of a workflow document, restricted YAML or JSON, into a
// positioned YNode tree and the list of comments it met. Accepts block mappings
// and sequences, flow collections, plain and quoted scalars, literal and folded
// block scalars and comments; anchors, tags, directives, several documents,
// complex and merge keys, multi-line plain and quoted scalars are refused with a
// message that says so. Nesting is bounded (kMaxDepth), so recursion is too.
//
// A parser reads one text once and holds no shared state. Throws only
// YAMLSyntaxError, at the first problem: no partial tree, no comments.
class YAMLParser {
public:
    // Block and flow nodes deeper than this are refused.
    static constexpr int kMaxDepth = 128;

    // Splits the text into lines: one leading U+FEFF is dropped, CR LF counts as
    // LF, and a final line end adds no line. Bytes that are not UTF-8 read as
    // U+FFFD.
    explicit YAMLParser(std::string_view text);
    // Lines are views into the parser's own scalars.
    YAMLParser(const YAMLParser&) = delete;
    YAMLParser& operator=(const YAMLParser&) = delete;

    // The root node; null at 1:1 for a text with no content. Call once.
    YNode parseDocument();

    // The comments in the order met; filled by parseDocument.
    const std::vector<YAMLComment>& comments() const noexcept { return m_comments; }
    // Whether a leading "---" was read; set by parseDocument.
    bool hasDocumentMarker() const noexcept { return m_hasDocumentMarker; }

private:
    struct Line {
        int number; // from 1
        std::u32string_view text; // into m_scalars; line end excluded
    };
    struct Key {
        std::string text;
        std::size_t start; // index of the key's first character
        std::size_t afterColon;
    };
    struct Position {
        int line;
        int column;
    };
    struct Quoted {
        std::string text;
        std::size_t end; // index after the closing quote
    };
    class DepthGuard;

    void skipBlank();
    // flowIndent: the least indentation of a later line of a flow collection
    // that is this node.
    YNode parseBlock(std::size_t flowIndent);
    YNode parseSequence(std::size_t indent);
    YNode parseMapping(std::size_t indent);
    std::optional<Key> mappingKey(const Line& line, std::size_t from) const;
    YNode parseEntryValue(std::size_t parentIndent, bool allowSameIndentSequence, Position fallback);
    YNode parseInlineValue(bool flow);
    YNode parsePlainScalar(bool flow);
    void finishLine();
    Quoted scanQuoted(const Line& line, std::size_t quote) const;
    YNode parseBlockScalar(std::size_t parentIndent);
    YNode parseFlowSequence();
    YNode parseFlowMapping();
    YNode parseFlowNode();
    void flowSkip(Position open);
    void checkFlowLineIndentation(const Line& line) const;
    static bool isMarker(std::u32string_view text, std::u32string_view marker);

    const Line& current() const { return m_lines[m_pos]; }
    bool atEnd() const noexcept { return m_pos >= m_lines.size(); }
    void recordComment(const Line& line, std::size_t hash);
    [[noreturn]] static void fail(std::string message, int line, std::size_t index);

    std::u32string m_scalars; // the whole text
    std::vector<Line> m_lines;
    std::size_t m_pos = 0; // index of the current line
    std::size_t m_col = 0; // index within the current line
    std::vector<YAMLComment> m_comments;
    bool m_hasDocumentMarker = false;
    int m_depth = 0;
    bool m_sawContent = false;
    // The least indentation of a later line of the flow collection being read:
    // one more than the block collection that holds it, 0 at the root.
    std::size_t m_flowIndent = 0;
    int m_flowNesting = 0; // flow collections open around the current position
    bool m_used = false;
};

} // namespace tarq::workflow

template <>
struct std::hash<tarq::workflow::YAMLComment> {
    std::size_t operator()(const tarq::workflow::YAMLComment& comment) const noexcept
    {
        std::size_t seed = std::hash<std::string>{}(comment.text);
        seed ^= std::hash<int>{}(comment.line) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= std::hash<int>{}(comment.column) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
