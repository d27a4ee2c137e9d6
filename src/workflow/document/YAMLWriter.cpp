#include "workflow/document/YAMLWriter.h"

#include "workflow/document/ScalarText.h"

#include "core/Unicode.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tarq::workflow {
namespace {

bool isCollection(const ENode& node)
{
    return node.asScalar() == nullptr;
}

bool holdsMultiLineString(const ENode& node)
{
    const auto* scalar = node.asScalar();
    const auto* text = scalar ? scalar->asString() : nullptr;
    return text && text->find('\n') != std::string::npos;
}

// Whether a flow text fits: byte length bounds the scalar and the grapheme
// count, so ICU is asked only for long non-ASCII texts.
bool fits(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return true;
    if (unicode::isASCII(text))
        return false;
    return unicode::graphemeCount(text) <= limit;
}

// The flow sequence "[a, b]" of the items, each appended by `item`, which
// says false for one the flow form cannot hold. A refused item, or a text
// longer than `limit`, leaves `out` as it was and gives false.
template <class Items, class Item>
bool appendFlowSeq(std::string& out, const Items& items, std::optional<std::size_t> limit,
                   Item&& item)
{
    const std::size_t start = out.size();
    out += '[';
    bool first = true;
    for (const auto& value : items) {
        if (!first)
            out += ", ";
        first = false;
        if (!item(out, value)) {
            out.resize(start);
            return false;
        }
    }
    out += ']';
    if (limit && !fits(std::string_view(out).substr(start), *limit)) {
        out.resize(start);
        return false;
    }
    return true;
}

// The separator after a key (": ") or a dash (" "). Single characters stay
// inline where a short string goes through the library's append and memcpy.
void appendSeparator(std::string& out, bool inSequence)
{
    if (!inSequence)
        out += ':';
    out += ' ';
}

// `count` spaces, copied from a run of them where an indentation usually fits.
void appendIndent(std::string& out, std::size_t count)
{
    static constexpr std::string_view spaces = "                                ";
    if (count <= spaces.size())
        out.append(spaces.data(), count);
    else
        out.append(count, ' ');
}

} // namespace

std::string YAMLWriter::write(const ENode& node)
{
    YAMLWriter writer;
    const auto* map = node.asMap();
    const auto* seq = node.asSeq();
    if ((map && !map->entries.empty()) || (seq && !seq->items.empty())) {
        writer.writeBlock(node, 0, false);
        return std::move(writer.m_text);
    }
    if (!appendFlow(writer.m_text, node, std::nullopt))
        writer.m_text = "null";
    writer.m_text += '\n';
    return std::move(writer.m_text);
}

void YAMLWriter::writeBlock(const ENode& node, std::size_t indent, bool continued)
{
    if (const auto* map = node.asMap())
        writeMap(*map, indent, continued);
    else
        writeSeq(*node.asSeq(), indent, continued);
}

void YAMLWriter::writeMap(const ENode::Map& map, std::size_t indent, bool continued)
{
    for (const auto& entry : map.entries) {
        if (!continued)
            appendIndent(m_text, indent);
        continued = false;
        ScalarText::appendKey(m_text, entry.key);
        writeValue(entry.value, indent, false);
    }
}

void YAMLWriter::writeSeq(const ENode::Seq& seq, std::size_t indent, bool continued)
{
    for (const auto& item : seq.items) {
        if (!continued)
            appendIndent(m_text, indent);
        continued = false;
        m_text += '-';
        writeValue(item, indent, true);
    }
}

void YAMLWriter::writeText(std::string_view text, std::size_t indent, bool inSequence)
{
    appendSeparator(m_text, inSequence);
    // A plain-safe text has no line feed, so it is never a literal block;
    // asking that first spares most texts the search for one.
    if (ScalarText::isPlainSafe(text, false, false)) {
        m_text += text;
        m_text += '\n';
        return;
    }
    if (!ScalarText::isLiteralEligible(text)) {
        ScalarText::appendQuoted(m_text, text);
        m_text += '\n';
        return;
    }
    const bool endsWithLineFeed = text.back() == '\n';
    m_text += endsWithLineFeed ? "|\n" : "|-\n";
    std::string_view body(text);
    if (endsWithLineFeed)
        body.remove_suffix(1);
    while (true) {
        const auto end = body.find('\n');
        const auto piece = body.substr(0, end);
        if (!piece.empty()) {
            m_text.append(indent + 2, ' ');
            m_text += piece;
        }
        m_text += '\n';
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
}

void YAMLWriter::writeScalar(const JSONValue& value, std::size_t indent, bool inSequence)
{
    if (const auto* text = value.asString()) {
        writeText(*text, indent, inSequence);
        return;
    }
    appendSeparator(m_text, inSequence);
    ScalarText::appendYAML(m_text, value, false);
    m_text += '\n';
}

void YAMLWriter::writeValue(const ENode& node, std::size_t indent, bool inSequence)
{
    if (const auto* scalar = node.asScalar()) {
        writeScalar(*scalar, indent, inSequence);
        return;
    }
    const std::string_view separator = inSequence ? " " : ": ";
    const std::size_t lineEnd = m_text.size();
    m_text += separator;
    if (appendFlow(m_text, node, kFlowLimit)) {
        m_text += '\n';
        return;
    }
    m_text.resize(lineEnd);
    if (inSequence) {
        // The child's first line joins the dash: "- key: value".
        m_text += ' ';
        writeBlock(node, indent + 2, true);
        return;
    }
    m_text += ":\n";
    writeBlock(node, indent + 2, false);
}

bool YAMLWriter::appendFlow(std::string& out, const ENode& node, std::optional<std::size_t> limit)
{
    if (const auto* scalar = node.asScalar()) {
        ScalarText::appendYAML(out, *scalar, false);
        return true;
    }
    if (const auto* seq = node.asSeq()) {
        if (seq->items.empty()) {
            out += "[]";
            return true;
        }
        if (!seq->flow)
            return false;
        return appendFlowSeq(out, seq->items, limit, [](std::string& text, const ENode& item) {
            if (isCollection(item) || holdsMultiLineString(item))
                return false;
            ScalarText::appendYAML(text, *item.asScalar(), true);
            return true;
        });
    }
    const auto& map = *node.asMap();
    if (map.entries.empty()) {
        out += "{}";
        return true;
    }
    if (!map.flow)
        return false;
    const std::size_t start = out.size();
    out += '{';
    for (const auto& entry : map.entries) {
        if (isCollection(entry.value) || holdsMultiLineString(entry.value)) {
            out.resize(start);
            return false;
        }
        if (&entry != &map.entries.front())
            out += ", ";
        ScalarText::appendKey(out, entry.key);
        out += ": ";
        ScalarText::appendYAML(out, *entry.value.asScalar(), true);
    }
    out += '}';
    if (limit && !fits(std::string_view(out).substr(start), *limit)) {
        out.resize(start);
        return false;
    }
    return true;
}

void YAMLWriter::writeStrings(const std::vector<std::string>& texts, std::size_t indent)
{
    const std::size_t lineEnd = m_text.size();
    appendSeparator(m_text, false);
    if (texts.empty()) {
        m_text += "[]\n";
        return;
    }
    const bool flowed =
        appendFlowSeq(m_text, texts, kFlowLimit, [](std::string& text, const std::string& item) {
            if (item.find('\n') != std::string::npos)
                return false;
            ScalarText::appendString(text, item, true);
            return true;
        });
    if (flowed) {
        m_text += '\n';
        return;
    }
    m_text.resize(lineEnd);
    m_text += ":\n";
    for (const auto& text : texts) {
        m_text.append(indent + 2, ' ');
        m_text += '-';
        writeText(text, indent + 2, true);
    }
}

void YAMLWriter::beginLine(BlockMap::Opening opening, bool first, std::size_t indent)
{
    if (first && opening == BlockMap::Opening::afterKey)
        m_text += ":\n";
    if (first && opening == BlockMap::Opening::afterDash)
        m_text += ' ';
    else
        appendIndent(m_text, indent);
}

void YAMLWriter::writeEmpty(BlockMap::Opening opening, std::string_view empty)
{
    if (opening != BlockMap::Opening::root)
        m_text += opening == BlockMap::Opening::afterKey ? ": " : " ";
    m_text += empty;
    m_text += '\n';
}

void YAMLWriter::BlockMap::startEntry(Key key)
{
    m_writer.beginLine(m_opening, m_empty, m_indent);
    m_empty = false;
    if (key.word())
        m_writer.m_text += key.text();
    else
        ScalarText::appendKey(m_writer.m_text, key.text());
}

void YAMLWriter::BlockMap::finish()
{
    if (m_empty)
        m_writer.writeEmpty(m_opening, "{}");
}

void YAMLWriter::BlockMap::node(Key key, const ENode& value)
{
    startEntry(key);
    m_writer.writeValue(value, m_indent, false);
}

void YAMLWriter::BlockMap::text(Key key, std::string_view value)
{
    startEntry(key);
    m_writer.writeText(value, m_indent, false);
}

void YAMLWriter::BlockMap::strings(Key key, const std::vector<std::string>& values)
{
    startEntry(key);
    m_writer.writeStrings(values, m_indent);
}

void YAMLWriter::BlockMap::json(Key key, const JSONValue& value)
{
    startEntry(key);
    if (value.isArray() || value.isObject())
        m_writer.writeValue(ENode::json(value), m_indent, false);
    else
        m_writer.writeScalar(value, m_indent, false);
}

void YAMLWriter::BlockSeq::startItem()
{
    m_writer.beginLine(m_opening, m_empty, m_indent);
    m_empty = false;
    m_writer.m_text += '-';
}

void YAMLWriter::BlockSeq::finish()
{
    if (m_empty)
        m_writer.writeEmpty(m_opening, "[]");
}

void YAMLWriter::BlockSeq::node(const ENode& value)
{
    startItem();
    m_writer.writeValue(value, m_indent, true);
}

} // namespace tarq::workflow
