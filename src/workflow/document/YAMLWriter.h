#pragma once

#include "workflow/document/ENode.h"

#include "core/JSONValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::workflow {

// Renders a canonical tree as block-style YAML that YAMLParser reads back:
// two spaces per level, sequences under a key two spaces deeper than the key,
// a mapping inside a sequence item starting on the dash's line, literal
// blocks for eligible multi-line strings, and the one-line flow form for a
// collection that asks for it, holds only scalars without line feeds and fits
// in 80 characters. Pure; the text belongs to one call, which appends every
// line to it in order.
class YAMLWriter {
public:
    // The text ends with one line feed. A non-empty mapping or sequence is
    // written as a block whatever its flow flag; anything else is one line.
    static std::string write(const ENode& node);

    class BlockSeq;

    // A mapping key as an encoder names it. A string literal is looked at
    // when compiled: a word (an ASCII letter, then letters and digits), which
    // the key rule always leaves plain, is then written without a check. Any
    // other key is checked as it is written. Two words in size, so a key is
    // passed in registers to each of the many calls that take one.
    class Key {
    public:
        consteval Key(const char* literal)
            : m_data(literal), m_size(std::string_view(literal).size() | (isWord(literal) ? kWordBit : 0))
        {
        }
        Key(std::string_view text) noexcept : m_data(text.data()), m_size(text.size()) {}
        Key(const std::string& text) noexcept : Key(std::string_view(text)) {}

        operator std::string_view() const noexcept { return text(); }
        std::string_view text() const noexcept { return {m_data, m_size & ~kWordBit}; }
        bool word() const noexcept { return (m_size & kWordBit) != 0; }

    private:
        // Set in the size of a word; no text is that long.
        static constexpr std::size_t kWordBit = ~(~std::size_t{0} >> 1);

        static constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        static constexpr bool isWord(std::string_view text)
        {
            if (text.empty() || !isLetter(text.front()))
                return false;
            for (const char c : text) {
                if (!isLetter(c) && !(c >= '0' && c <= '9'))
                    return false;
            }
            return true;
        }

        const char* m_data;
        std::size_t m_size; // with kWordBit for a word
    };

    // A block mapping written entry by entry as an encoder gives them, with
    // the same text `write` gives for the tree those entries would make: no
    // tree is built. A value is a tree (`node`), a string (`text`), a list of
    // strings (`strings`), a JSON value as ENode::json renders it (`json`), or
    // a nested block collection
    // that `fill` receives; one that gets no entries is written "{}" or "[]".
    // Borrowed by the fill call only.
    class BlockMap {
    public:
        void node(Key key, const ENode& value);
        void text(Key key, std::string_view value);
        // As node(key, ENode::strings(values)).
        void strings(Key key, const std::vector<std::string>& values);
        void json(Key key, const JSONValue& value);
        template <class Fill> void map(Key key, Fill&& fill);
        template <class Fill> void seq(Key key, Fill&& fill);

    private:
        friend class YAMLWriter;
        enum class Opening { root, afterKey, afterDash };
        BlockMap(YAMLWriter& writer, std::size_t indent, Opening opening)
            : m_writer(writer), m_indent(indent), m_opening(opening)
        {
        }
        void startEntry(Key key) { startEntry(key, isPlain(key)); }
        // `plain`: whether the key is written without quotes.
        void startEntry(Key key, bool plain);
        static bool isPlain(Key key);
        void finish();

        YAMLWriter& m_writer;
        std::size_t m_indent;
        Opening m_opening;
        bool m_empty = true;
    };

    // The items of a block sequence, written as BlockMap writes entries.
    class BlockSeq {
    public:
        void node(const ENode& value);
        template <class Fill> void map(Fill&& fill);

    private:
        friend class YAMLWriter;
        using Opening = BlockMap::Opening;
        BlockSeq(YAMLWriter& writer, std::size_t indent, Opening opening)
            : m_writer(writer), m_indent(indent), m_opening(opening)
        {
        }
        void startItem();
        void finish();

        YAMLWriter& m_writer;
        std::size_t m_indent;
        Opening m_opening;
        bool m_empty = true;
    };

    // The text of the root mapping that `fill` gives entry by entry, with
    // room for `capacity` bytes from the start so a long text is not copied
    // while it grows.
    template <class Fill> static std::string writeMap(Fill&& fill, std::size_t capacity = 0)
    {
        YAMLWriter writer;
        writer.m_text.reserve(capacity);
        BlockMap root(writer, 0, BlockMap::Opening::root);
        fill(root);
        root.finish();
        return std::move(writer.m_text);
    }

private:
    // Flow texts longer than this many user-perceived characters are refused.
    static constexpr std::size_t kFlowLimit = 80;

    // The entries or items at `indent`; with `continued` the first one goes on
    // the line already begun (after a sequence dash) instead of a new one.
    void writeBlock(const ENode& node, std::size_t indent, bool continued);
    void writeMap(const ENode::Map& map, std::size_t indent, bool continued);
    void writeSeq(const ENode::Seq& seq, std::size_t indent, bool continued);
    // The value after its key (`inSequence` false) or its dash, both already
    // written on the current line, up to the end of its last line.
    void writeValue(const ENode& node, std::size_t indent, bool inSequence);
    void writeScalar(const JSONValue& value, std::size_t indent, bool inSequence);
    void writeText(std::string_view text, std::size_t indent, bool inSequence);
    // `plain`: whether the text may stand without quotes (ScalarText::isPlainSafe).
    void writeText(std::string_view text, std::size_t indent, bool inSequence, bool plain);
    // writeValue of ENode::strings(texts) after a key, without the tree.
    void writeStrings(const std::vector<std::string>& texts, std::size_t indent);
    // Appends the one-line text of a node (step 3 of the writer rules) and
    // says true, or leaves `out` as it was and says false.
    static bool appendFlow(std::string& out, const ENode& node, std::optional<std::size_t> limit);
    // Stores the start of the line of an entry or item at `at`: the opening's
    // ":" line feed or dash join before the first one, else the indentation;
    // at most 2 + indent bytes, and returns their end.
    static char* copyLineStart(char* at, BlockMap::Opening opening, bool first, std::size_t indent);
    // "{}" or "[]" for a collection that got nothing, after its key or dash.
    void writeEmpty(BlockMap::Opening opening, std::string_view empty);

    std::string m_text;
};

template <class Fill> void YAMLWriter::BlockMap::map(Key key, Fill&& fill)
{
    startEntry(key);
    BlockMap child(m_writer, m_indent + 2, Opening::afterKey);
    fill(child);
    child.finish();
}

template <class Fill> void YAMLWriter::BlockMap::seq(Key key, Fill&& fill)
{
    startEntry(key);
    BlockSeq child(m_writer, m_indent + 2, Opening::afterKey);
    fill(child);
    child.finish();
}

template <class Fill> void YAMLWriter::BlockSeq::map(Fill&& fill)
{
    startItem();
    BlockMap child(m_writer, m_indent + 2, Opening::afterDash);
    fill(child);
    child.finish();
}

} // namespace tarq::workflow
