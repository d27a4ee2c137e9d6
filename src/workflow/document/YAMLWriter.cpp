#include "workflow/document/YAMLWriter.h"

#include "workflow/document/ScalarText.h"

#include "core/ShortCopy.h"
#include "core/Unicode.h"

#include <charconv>
#include <cstring>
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

// Room past the bytes a raw write declares: spaces are stored a whole run at
// a time and may overshoot.
constexpr std::size_t kSlack = 32;

// Appends what `write` stores from the pointer it is given, at most `most`
// bytes and up to kSlack more that it may overwrite, and returns the end of
// what it wrote. The text grows at most once and its length is set once,
// where each library append would check and set both.
template <class Write> void appendRaw(std::string& out, std::size_t most, Write&& write)
{
    const std::size_t size = out.size();
    out.resize_and_overwrite(size + most + kSlack, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(write(data + size) - data);
    });
}

char* copyChars(char* to, char c)
{
    *to = c;
    return to + 1;
}

char* copyChars(char* to, char first, char second)
{
    to[0] = first;
    to[1] = second;
    return to + 2;
}

// `count` spaces; up to kSlack may be stored past them.
char* copySpaces(char* to, std::size_t count)
{
    static constexpr char spaces[kSlack + 1] = "                                ";
    if (count <= kSlack)
        std::memcpy(to, spaces, kSlack);
    else
        std::memset(to, ' ', count);
    return to + count;
}

// The separator after a key (": ") or a dash (" ").
char* copySeparator(char* to, bool inSequence)
{
    return inSequence ? copyChars(to, ' ') : copyChars(to, ':', ' ');
}

void appendSeparator(std::string& out, bool inSequence)
{
    appendRaw(out, 2, [&](char* at) { return copySeparator(at, inSequence); });
}

void appendIndent(std::string& out, std::size_t count)
{
    appendRaw(out, count, [&](char* at) { return copySpaces(at, count); });
}

// The text of a string scalar in flow context, plain without a library
// append when it may stand so.
void appendFlowString(std::string& out, std::string_view text)
{
    if (!ScalarText::isPlainSafe(text, true, false)) {
        ScalarText::appendQuoted(out, text);
        return;
    }
    appendRaw(out, text.size(), [&](char* at) { return copyText(at, text); });
}

// The usual list of strings: plain items (which hold no line feed) whose flow
// text "[a, b]" is no longer than `limit` in bytes, so surely fits. Gives the
// size of that text, or 0 for any other list.
std::size_t plainFlowSize(const std::vector<std::string>& texts, std::size_t limit)
{
    std::size_t flowSize = 2 * texts.size();
    for (const auto& text : texts) {
        flowSize += text.size();
        if (flowSize > limit || !ScalarText::isPlainSafe(text, true, false))
            return 0;
    }
    return flowSize;
}

// The line of a list plainFlowSize sized: "[a, b]" and the line feed.
char* copyPlainFlow(char* at, const std::vector<std::string>& texts)
{
    for (std::size_t i = 0; i < texts.size(); ++i)
        at = copyText(i == 0 ? copyChars(at, '[') : copyChars(at, ',', ' '), texts[i]);
    return copyChars(at, ']', '\n');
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
    writeText(text, indent, inSequence, ScalarText::isPlainSafe(text, false, false));
}

void YAMLWriter::writeText(std::string_view text, std::size_t indent, bool inSequence, bool plain)
{
    // A plain-safe text has no line feed, so it is never a literal block;
    // asking that first spares most texts the search for one.
    if (plain) {
        appendRaw(m_text, 3 + text.size(), [&](char* at) {
            return copyChars(copyText(copySeparator(at, inSequence), text), '\n');
        });
        return;
    }
    appendSeparator(m_text, inSequence);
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
            appendIndent(m_text, indent + 2);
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
    if (value.isBool() || value.isInt()) {
        // Up to 19 digits and a sign.
        appendRaw(m_text, 2 + 20 + 1, [&](char* at) {
            at = copySeparator(at, inSequence);
            if (const auto* integer = std::get_if<std::int64_t>(&value.storage()))
                at = std::to_chars(at, at + 20, *integer).ptr;
            else
                at = copyText(at, std::get<bool>(value.storage()) ? "true" : "false");
            return copyChars(at, '\n');
        });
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
    if (const std::size_t flowSize = plainFlowSize(texts, kFlowLimit)) {
        appendRaw(m_text, 2 + flowSize + 1, [&](char* at) { return copyPlainFlow(copyChars(at, ':', ' '), texts); });
        return;
    }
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
            appendFlowString(text, item);
            return true;
        });
    if (flowed) {
        m_text += '\n';
        return;
    }
    m_text.resize(lineEnd);
    m_text += ":\n";
    for (const auto& text : texts) {
        appendRaw(m_text, indent + 3, [&](char* at) { return copyChars(copySpaces(at, indent + 2), '-'); });
        writeText(text, indent + 2, true);
    }
}

char* YAMLWriter::copyLineStart(char* at, BlockMap::Opening opening, bool first, std::size_t indent)
{
    if (first && opening == BlockMap::Opening::afterKey)
        at = copyChars(at, ':', '\n');
    if (first && opening == BlockMap::Opening::afterDash)
        return copyChars(at, ' ');
    return copySpaces(at, indent);
}

void YAMLWriter::writeEmpty(BlockMap::Opening opening, std::string_view empty)
{
    if (opening != BlockMap::Opening::root)
        m_text += opening == BlockMap::Opening::afterKey ? ": " : " ";
    m_text += empty;
    m_text += '\n';
}

bool YAMLWriter::BlockMap::isPlain(Key key)
{
    return key.word() || ScalarText::isPlainKey(key.text());
}

void YAMLWriter::BlockMap::startEntry(Key key, bool plain)
{
    const bool first = std::exchange(m_empty, false);
    appendRaw(m_writer.m_text, 2 + m_indent + (plain ? key.text().size() : 0), [&](char* at) {
        at = copyLineStart(at, m_opening, first, m_indent);
        return plain ? copyText(at, key.text()) : at;
    });
    if (!plain)
        ScalarText::appendQuoted(m_writer.m_text, key.text());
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
    const bool plainKey = isPlain(key);
    const bool plainValue = ScalarText::isPlainSafe(value, false, false);
    if (plainKey && plainValue) {
        // The usual line, written at once: "key: value".
        const bool first = std::exchange(m_empty, false);
        appendRaw(m_writer.m_text, 2 + m_indent + key.text().size() + 3 + value.size(), [&](char* at) {
            at = copyText(copyLineStart(at, m_opening, first, m_indent), key.text());
            return copyChars(copyText(copyChars(at, ':', ' '), value), '\n');
        });
        return;
    }
    startEntry(key, plainKey);
    m_writer.writeText(value, m_indent, false, plainValue);
}

void YAMLWriter::BlockMap::strings(Key key, const std::vector<std::string>& values)
{
    const bool plainKey = isPlain(key);
    const std::size_t flowSize = plainKey ? plainFlowSize(values, kFlowLimit) : 0;
    if (flowSize != 0) {
        // The usual line, written at once: "key: [a, b]".
        const bool first = std::exchange(m_empty, false);
        appendRaw(m_writer.m_text, 2 + m_indent + key.text().size() + 2 + flowSize + 1, [&](char* at) {
            at = copyText(copyLineStart(at, m_opening, first, m_indent), key.text());
            return copyPlainFlow(copyChars(at, ':', ' '), values);
        });
        return;
    }
    startEntry(key, plainKey);
    m_writer.writeStrings(values, m_indent);
}

void YAMLWriter::BlockMap::json(Key key, const JSONValue& value)
{
    if (const auto* string = value.asString()) {
        text(key, *string);
        return;
    }
    startEntry(key);
    if (value.isArray() || value.isObject())
        m_writer.writeValue(ENode::json(value), m_indent, false);
    else
        m_writer.writeScalar(value, m_indent, false);
}

void YAMLWriter::BlockSeq::startItem()
{
    const bool first = std::exchange(m_empty, false);
    appendRaw(m_writer.m_text, 3 + m_indent,
              [&](char* at) { return copyChars(copyLineStart(at, m_opening, first, m_indent), '-'); });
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
