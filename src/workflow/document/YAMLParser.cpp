#include "workflow/document/YAMLParser.h"

#include "workflow/document/UnicodeScalars.h"
#include "workflow/document/YAMLScalar.h"

#include <fmt/format.h>

#include <cassert>
#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tarq::workflow {
namespace {

bool isBlank(char32_t c)
{
    return c == U' ' || c == U'\t';
}

std::size_t leadingSpaces(std::u32string_view text)
{
    std::size_t count = 0;
    while (count < text.size() && text[count] == U' ')
        ++count;
    return count;
}

std::size_t skipBlanks(std::u32string_view text, std::size_t from)
{
    while (from < text.size() && isBlank(text[from]))
        ++from;
    return from;
}

// `c` at `at` followed by a space, a tab or the line end: the "-", "?" and ":"
// indicators, which YAML separates from what follows by either.
bool isIndicator(std::u32string_view text, std::size_t at, char32_t c)
{
    return at < text.size() && text[at] == c && (at + 1 == text.size() || isBlank(text[at + 1]));
}

bool isFlowIndicator(char32_t c)
{
    return c == U',' || c == U'[' || c == U']' || c == U'{' || c == U'}';
}

bool isDash(std::u32string_view text, std::size_t at)
{
    return isIndicator(text, at, U'-');
}

// Whether the "-" or "?" at `at` begins a plain scalar in a flow collection:
// only when a character follows that is neither blank nor a flow indicator.
bool startsFlowPlain(std::u32string_view text, std::size_t at)
{
    return at + 1 < text.size() && !isBlank(text[at + 1]) && !isFlowIndicator(text[at + 1]);
}

// The refusals shared by block and flow keys and by values starting with these.
constexpr const char* kAnchors = "anchors and aliases (&, *) are not supported";
constexpr const char* kTags = "tags (!) are not supported";
constexpr const char* kComplexKeys = "complex mapping keys ('? ') are not supported";
constexpr const char* kLoneFlowDash =
    "a lone '-' cannot start a value inside a flow collection; quote the value";
constexpr const char* kTabIndentation = "tab character in indentation; use spaces";
// YAML reads a "#" right after other text as part of a plain scalar, and
// refuses it after a quote, a bracket or an indicator.
constexpr const char* kCommentSpace = "'#' starts a comment only after a space or a tab; add one before it";

std::string tooDeep()
{
    return fmt::format("document is nested too deeply (limit {})", YAMLParser::kMaxDepth);
}

std::optional<int> hexDigit(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A' + 10);
    return std::nullopt;
}

// The value of `count` hexadecimal digits at `from`, if all are there.
std::optional<char32_t> hexValue(std::u32string_view text, std::size_t from, int count)
{
    if (from + count > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const auto digit = hexDigit(text[from + i]);
        if (!digit)
            return std::nullopt;
        value = (value << 4) | static_cast<char32_t>(*digit);
    }
    return value;
}

std::optional<char32_t> simpleEscape(char32_t c)
{
    switch (c) {
    case U'0': return U'\0';
    case U'a': return U'\a';
    case U'b': return U'\b';
    case U't':
    case U'\t': return U'\t';
    case U'n': return U'\n';
    case U'v': return U'\v';
    case U'f': return U'\f';
    case U'r': return U'\r';
    case U'e': return U'\x1B';
    case U' ': return U' ';
    case U'"': return U'"';
    case U'/': return U'/';
    case U'\\': return U'\\';
    case U'N': return U'\u0085';
    case U'_': return U'\u00A0';
    case U'L': return U'\u2028';
    case U'P': return U'\u2029';
    default: return std::nullopt;
    }
}

int hexEscapeLength(char32_t c)
{
    switch (c) {
    case U'x': return 2;
    case U'u': return 4;
    case U'U': return 8;
    default: return 0;
    }
}

// The keys of one mapping read so far, for refusing a repeated key: a scan over
// the entries while the mapping is small, a hash set once it grows.
class SeenKeys {
public:
    explicit SeenKeys(const YNode::Map& entries) : m_entries(entries) {}

    // False when the key was read before; a new key counts as read.
    bool isNew(const std::string& key)
    {
        constexpr std::size_t kScanLimit = 16;
        if (m_keys.empty() && m_entries.size() < kScanLimit)
            return std::ranges::find(m_entries, key, &YEntry::key) == m_entries.end();
        if (m_keys.empty()) {
            for (const auto& entry : m_entries)
                m_keys.insert(entry.key);
        }
        return m_keys.insert(key).second;
    }

private:
    const YNode::Map& m_entries;
    std::unordered_set<std::string> m_keys;
};

} // namespace

class YAMLParser::DepthGuard {
public:
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& m_depth;
};

YAMLParser::YAMLParser(std::string_view text) : m_scalars(decodeUTF8Scalars(text))
{
    std::u32string_view rest = m_scalars;
    if (!rest.empty() && rest.front() == U'\uFEFF')
        rest.remove_prefix(1);
    int number = 1;
    while (true) {
        const auto newline = rest.find(U'\n');
        std::u32string_view line = rest.substr(0, newline);
        if (!line.empty() && line.back() == U'\r')
            line.remove_suffix(1);
        if (newline == std::u32string_view::npos) {
            if (!line.empty())
                m_lines.push_back(Line{number, line});
            break;
        }
        m_lines.push_back(Line{number++, line});
        rest.remove_prefix(newline + 1);
    }
}

void YAMLParser::fail(std::string message, int line, std::size_t index)
{
    throw YAMLSyntaxError(std::move(message), line, static_cast<int>(index) + 1);
}

void YAMLParser::recordComment(const Line& line, std::size_t hash)
{
    m_comments.push_back(YAMLComment{line.number, static_cast<int>(hash) + 1,
                                     encodeUTF8(std::u32string_view(line.text).substr(hash))});
}

bool YAMLParser::isMarker(std::u32string_view text, std::u32string_view marker)
{
    return text.starts_with(marker) && (text.size() == marker.size() || isBlank(text[marker.size()]));
}

YNode YAMLParser::parseDocument()
{
    assert(!m_used && "a parser reads its text once");
    m_used = true;
    try {
        skipBlank();
        if (!atEnd() && isMarker(current().text, U"---")) {
            const auto& text = current().text;
            const std::size_t after = skipBlanks(text, 3);
            if (after < text.size() && text[after] != U'#')
                fail("content on the same line as the '---' document marker is not supported",
                     current().number, 3);
            m_hasDocumentMarker = true;
            ++m_pos;
            skipBlank();
        }
        if (atEnd())
            return YNode{YNode::Null{}, 1, 1};
        YNode root = parseBlock(0);
        skipBlank();
        if (!atEnd())
            fail("unexpected content after the end of the document", current().number,
                 leadingSpaces(current().text));
        return root;
    } catch (const YAMLSyntaxError&) {
        m_comments.clear();
        throw;
    }
}

void YAMLParser::skipBlank()
{
    for (; !atEnd(); ++m_pos) {
        const Line& line = current();
        const std::size_t first = skipBlanks(line.text, 0);
        if (first == line.text.size())
            continue;
        if (line.text[first] == U'#') {
            recordComment(line, first);
            continue;
        }
        const auto tab = std::u32string_view(line.text).substr(0, first).find(U'\t');
        if (tab != std::u32string_view::npos)
            fail(kTabIndentation, line.number, tab);
        if (line.text[0] == U'%')
            fail("YAML directives (%YAML, %TAG) are not supported", line.number, 0);
        if (isMarker(line.text, U"---") && (m_sawContent || m_hasDocumentMarker))
            fail("multiple YAML documents are not supported; keep one automation per file", line.number, 0);
        if (isMarker(line.text, U"..."))
            fail("the '...' document end marker is not supported", line.number, 0);
        return;
    }
}

YNode YAMLParser::parseBlock(std::size_t flowIndent)
{
    DepthGuard guard(m_depth);
    const Line& line = current();
    const std::size_t indent = leadingSpaces(line.text);
    if (m_depth > kMaxDepth)
        fail(tooDeep(), line.number, indent);
    m_sawContent = true;
    if (isIndicator(line.text, indent, U'?'))
        fail(kComplexKeys, line.number, indent);
    if (isDash(line.text, indent))
        return parseSequence(indent);
    if (mappingKey(line, indent))
        return parseMapping(indent);
    m_col = indent;
    m_flowIndent = flowIndent;
    YNode value = parseInlineValue(false);
    finishLine();
    return value;
}

YNode YAMLParser::parseSequence(std::size_t indent)
{
    YNode node{YNode::Seq{}, current().number, static_cast<int>(indent) + 1};
    auto& items = std::get<YNode::Seq>(node.value);
    skipBlank();
    while (!atEnd()) {
        const Line& line = current();
        const std::size_t i = leadingSpaces(line.text);
        if (i < indent)
            break;
        if (i > indent)
            fail("unexpected indentation", line.number, i);
        if (!isDash(line.text, i))
            break;
        const std::size_t next = skipBlanks(line.text, i + 1);
        if (isDash(line.text, next) || mappingKey(line, next)) {
            // A nested sequence or mapping is indented by what separates it
            // from the "-", and YAML indents with spaces only.
            const auto tab = line.text.substr(i + 1, next - i - 1).find(U'\t');
            if (tab != std::u32string_view::npos)
                fail(kTabIndentation, line.number, i + 1 + tab);
            // The entry's node is read as if the "-" were indentation, so a
            // mapping's further keys line up under its first one.
            m_scalars[std::size_t(line.text.data() - m_scalars.data()) + i] = U' ';
            items.push_back(parseBlock(i + 1));
        } else {
            m_col = i + 1;
            items.push_back(parseEntryValue(indent, false, {line.number, static_cast<int>(i) + 1}));
        }
        skipBlank();
    }
    return node;
}

YNode YAMLParser::parseMapping(std::size_t indent)
{
    YNode node{YNode::Map{}, current().number, static_cast<int>(indent) + 1};
    auto& entries = std::get<YNode::Map>(node.value);
    SeenKeys keys(entries);
    skipBlank();
    while (!atEnd()) {
        const Line& line = current();
        const std::size_t i = leadingSpaces(line.text);
        if (i < indent)
            break;
        if (i > indent)
            fail("unexpected indentation (multi-line plain scalars are not supported; use '|' or '>')",
                 line.number, i);
        if (isDash(line.text, i))
            break;
        auto key = mappingKey(line, i);
        if (!key)
            fail("expected 'key: value'", line.number, i);
        if (!keys.isNew(key->text))
            fail(fmt::format("duplicate key '{}'", key->text), line.number, key->start);
        const Position at{line.number, static_cast<int>(key->start) + 1};
        m_col = key->afterColon;
        YNode value = parseEntryValue(indent, true, at);
        entries.push_back(YEntry{std::move(key->text), at.line, at.column, std::move(value)});
        skipBlank();
    }
    return node;
}

std::optional<YAMLParser::Key> YAMLParser::mappingKey(const Line& line, std::size_t from) const
{
    const auto& text = line.text;
    if (from >= text.size())
        return std::nullopt;
    const char32_t first = text[from];
    if (first == U'"' || first == U'\'') {
        Quoted quoted;
        try {
            quoted = scanQuoted(line, from);
        } catch (const YAMLSyntaxError&) {
            return std::nullopt;
        }
        const std::size_t colon = skipBlanks(text, quoted.end);
        if (!isIndicator(text, colon, U':'))
            return std::nullopt;
        return Key{std::move(quoted.text), from, colon + 1};
    }
    if (first == U'[' || first == U'{')
        return std::nullopt;
    std::size_t colon = from;
    for (; colon < text.size(); ++colon) {
        if (isIndicator(text, colon, U':'))
            break;
        // A "#" after a space or tab starts a comment, also at the key's first
        // character (reachable only after a sequence entry's "- ").
        if (text[colon] == U'#' && ((colon > 0 && isBlank(text[colon - 1])) || colon + 1 == text.size()))
            return std::nullopt;
    }
    if (colon == text.size())
        return std::nullopt;
    std::size_t end = colon;
    while (end > from && isBlank(text[end - 1]))
        --end;
    const std::u32string_view key = std::u32string_view(text).substr(from, end - from);
    if (key.empty())
        fail("empty mapping key", line.number, from);
    if (key.front() == U'*' || key.front() == U'&')
        fail(kAnchors, line.number, from);
    if (key.front() == U'!')
        fail(kTags, line.number, from);
    if (key == U"<<")
        fail("merge keys (<<) are not supported", line.number, from);
    return Key{encodeUTF8(key), from, colon + 1};
}

YNode YAMLParser::parseEntryValue(std::size_t parentIndent, bool allowSameIndentSequence, Position fallback)
{
    const auto& text = current().text;
    m_col = skipBlanks(text, m_col);
    if (m_col < text.size() && (text[m_col] == U'|' || text[m_col] == U'>'))
        return parseBlockScalar(parentIndent);
    // A flow collection here continues on lines indented more than its parent.
    m_flowIndent = parentIndent + 1;
    if (m_col < text.size() && text[m_col] != U'#') {
        YNode value = parseInlineValue(false);
        finishLine();
        return value;
    }
    finishLine();
    skipBlank();
    if (!atEnd()) {
        const std::size_t indent = leadingSpaces(current().text);
        if (indent > parentIndent)
            return parseBlock(parentIndent + 1);
        if (indent == parentIndent && allowSameIndentSequence && isDash(current().text, indent))
            return parseSequence(parentIndent);
    }
    return YNode{YNode::Null{}, fallback.line, fallback.column};
}

YNode YAMLParser::parseInlineValue(bool flow)
{
    const Line& line = current();
    const char32_t c = line.text[m_col];
    const int column = static_cast<int>(m_col) + 1;
    switch (c) {
    case U'"':
    case U'\'': {
        Quoted quoted = scanQuoted(line, m_col);
        m_col = quoted.end;
        return YNode{std::move(quoted.text), line.number, column};
    }
    case U'{': return parseFlowMapping();
    case U'[': return parseFlowSequence();
    case U'|':
    case U'>':
        if (flow)
            fail("block scalars are not allowed inside flow collections", line.number, m_col);
        // YAML would read a block scalar here, one that starts below its key.
        fail("a block scalar starts on the line of its key or '-'; move the indicator up", line.number,
             m_col);
    case U'&':
    case U'*': fail(kAnchors, line.number, m_col);
    case U'!': fail(kTags, line.number, m_col);
    case U'%': fail("a plain scalar cannot start with '%'; quote the value", line.number, m_col);
    case U'@':
    case U'`':
        fail(fmt::format("'{}' is a reserved character and cannot start a plain scalar; quote the value",
                         encodeUTF8(c)),
             line.number, m_col);
    case U'-':
        if (!flow && isDash(line.text, m_col))
            fail("a block sequence entry cannot start on the same line as a key; put it on the next "
                 "line or quote the value",
                 line.number, m_col);
        if (flow && !startsFlowPlain(line.text, m_col))
            fail(kLoneFlowDash, line.number, m_col);
        break;
    case U'?':
        if (flow ? !startsFlowPlain(line.text, m_col) : isIndicator(line.text, m_col, U'?'))
            fail(kComplexKeys, line.number, m_col);
        break;
    default: break;
    }
    return parsePlainScalar(flow);
}

YNode YAMLParser::parsePlainScalar(bool flow)
{
    const Line& line = current();
    const auto& text = line.text;
    const std::size_t start = m_col;
    std::size_t end = start;
    for (; end < text.size(); ++end) {
        const char32_t c = text[end];
        if (c == U'#' && end > start && isBlank(text[end - 1]))
            break;
        if (!flow) {
            if (c == U':' && end + 1 < text.size() && isBlank(text[end + 1]))
                fail("unexpected ': ' inside a plain scalar; quote the value", line.number, end);
            continue;
        }
        if (c == U',' || c == U']' || c == U'}')
            break;
        if (c == U':') {
            const bool endsScalar = end + 1 == text.size() || isBlank(text[end + 1])
                                    || text[end + 1] == U',' || text[end + 1] == U']' || text[end + 1] == U'}';
            if (endsScalar)
                break;
        }
        if (c == U'[' || c == U'{')
            fail(fmt::format("unexpected '{}' in a plain scalar inside a flow collection; quote the value",
                             encodeUTF8(c)),
                 line.number, end);
    }
    while (end > start && isBlank(text[end - 1]))
        --end;
    m_col = end;
    const std::string scalar = encodeUTF8(std::u32string_view(text).substr(start, end - start));
    return YNode{YAMLScalar::resolvePlain(scalar), line.number, static_cast<int>(start) + 1};
}

void YAMLParser::finishLine()
{
    const Line& line = current();
    const std::size_t at = skipBlanks(line.text, m_col);
    if (at < line.text.size()) {
        if (line.text[at] != U'#')
            fail("unexpected characters after the value", line.number, at);
        if (at > 0 && !isBlank(line.text[at - 1]))
            fail(kCommentSpace, line.number, at);
        recordComment(line, at);
    }
    ++m_pos;
    m_col = 0;
}

YAMLParser::Quoted YAMLParser::scanQuoted(const Line& line, std::size_t quote) const
{
    const auto& text = line.text;
    std::string out;
    if (text[quote] == U'\'') {
        for (std::size_t at = quote + 1; at < text.size(); ++at) {
            if (text[at] != U'\'') {
                appendUTF8(out, text[at]);
                continue;
            }
            if (at + 1 < text.size() && text[at + 1] == U'\'') {
                out.push_back('\'');
                ++at;
                continue;
            }
            return Quoted{std::move(out), at + 1};
        }
        fail("unterminated single-quoted scalar (quoted scalars must end on the line where they start)",
             line.number, quote);
    }
    constexpr const char* unterminated =
        "unterminated double-quoted scalar (quoted scalars must end on the line where they start)";
    std::size_t at = quote + 1;
    while (at < text.size()) {
        const char32_t c = text[at];
        if (c == U'"')
            return Quoted{std::move(out), at + 1};
        if (c != U'\\') {
            appendUTF8(out, c);
            ++at;
            continue;
        }
        if (at + 1 == text.size())
            fail(unterminated, line.number, quote);
        const char32_t escape = text[at + 1];
        if (const auto simple = simpleEscape(escape)) {
            appendUTF8(out, *simple);
            at += 2;
            continue;
        }
        const int digits = hexEscapeLength(escape);
        if (digits == 0)
            fail(fmt::format("unknown escape sequence '\\{}'", encodeUTF8(escape)), line.number, at);
        const std::size_t first = at + 2;
        const auto value = hexValue(text, first, digits);
        if (!value)
            fail(fmt::format("invalid escape sequence: expected {} hexadecimal digits", digits), line.number,
                 first);
        char32_t scalar = *value;
        at = first + digits;
        if (escape == U'u' && scalar >= 0xD800 && scalar <= 0xDBFF && at + 1 < text.size() &&
            text[at] == U'\\' && text[at + 1] == U'u') {
            const auto low = hexValue(text, at + 2, 4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                scalar = 0x10000 + (scalar - 0xD800) * 0x400 + (*low - 0xDC00);
                at += 6;
            }
        }
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
            fail("escape sequence is not a valid Unicode scalar", line.number, first);
        appendUTF8(out, scalar);
    }
    fail(unterminated, line.number, quote);
}

YNode YAMLParser::parseBlockScalar(std::size_t parentIndent)
{
    enum class Chomping { clip, strip, keep };
    const Line& header = current();
    const std::size_t indicator = m_col;
    const bool literal = header.text[indicator] == U'|';
    Chomping chomping = Chomping::clip;
    bool sawChomping = false;
    std::size_t digit = 0;
    std::size_t at = indicator + 1;
    for (; at < header.text.size(); ++at) {
        const char32_t c = header.text[at];
        if (c == U'-' || c == U'+') {
            if (sawChomping)
                fail("invalid block scalar header", header.number, at);
            sawChomping = true;
            chomping = c == U'-' ? Chomping::strip : Chomping::keep;
        } else if (c >= U'1' && c <= U'9') {
            if (digit != 0)
                fail("invalid block scalar header", header.number, at);
            digit = c - U'0';
        } else {
            break;
        }
    }
    const std::size_t afterIndicators = at;
    while (at < header.text.size() && header.text[at] == U' ')
        ++at;
    if (at < header.text.size()) {
        if (header.text[at] != U'#')
            fail("unexpected characters after the block scalar indicator", header.number, at);
        if (at == afterIndicators)
            fail(kCommentSpace, header.number, at);
        recordComment(header, at);
    }
    const int headerLine = header.number;
    ++m_pos;
    m_col = 0;

    std::optional<std::size_t> indentation;
    if (digit != 0)
        indentation = parentIndent + digit;
    // The most indented of the empty lines before the indentation is known:
    // its line number and its spaces.
    std::optional<std::pair<int, std::size_t>> deepestLeadingEmpty;
    std::vector<std::u32string_view> lines;
    for (; !atEnd(); ++m_pos) {
        const Line& line = current();
        const auto& text = line.text;
        // Only spaces indent, as in YAML: a line of spaces alone is empty, and a
        // tab after fewer spaces than the indentation is content or a fault,
        // never more empty space.
        const std::size_t spaces = leadingSpaces(text);
        if (spaces == text.size() && (!indentation || spaces <= *indentation)) {
            if (!indentation && (!deepestLeadingEmpty || spaces > deepestLeadingEmpty->second))
                deepestLeadingEmpty.emplace(line.number, spaces);
            lines.emplace_back();
            continue;
        }
        if (!indentation) {
            if (spaces > parentIndent) {
                indentation = spaces;
                if (deepestLeadingEmpty && deepestLeadingEmpty->second > spaces)
                    fail(fmt::format("a block scalar's leading empty line is more indented than its first "
                                     "line; add the indentation indicator {} after '{}'",
                                     spaces - parentIndent, literal ? '|' : '>'),
                         deepestLeadingEmpty->first, spaces);
            }
        }
        if (indentation && spaces >= *indentation) {
            lines.push_back(text.substr(*indentation));
            continue;
        }
        // The line ends the scalar, which YAML allows only at a line that a
        // less indented node or comment can begin.
        if (text[spaces] == U'\t')
            fail(kTabIndentation, line.number, spaces);
        if (indentation && spaces > parentIndent && text[spaces] != U'#')
            fail(fmt::format("a block scalar line must be indented by at least {} spaces", *indentation),
                 line.number, spaces);
        break;
    }

    std::size_t trailingEmpty = 0;
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
        ++trailingEmpty;
    }
    std::u32string result;
    if (literal) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                result.push_back(U'\n');
            result += lines[i];
        }
    } else {
        const std::u32string_view* previous = nullptr;
        std::size_t empty = 0;
        for (const auto& line : lines) {
            if (line.empty()) {
                ++empty;
                continue;
            }
            if (!previous) {
                result.append(empty, U'\n');
            } else if (isBlank(previous->front()) || isBlank(line.front())) {
                // Lines that begin with white space, a tab included, keep
                // their line breaks.
                result.append(empty + 1, U'\n');
            } else if (empty == 0) {
                result.push_back(U' ');
            } else {
                result.append(empty, U'\n');
            }
            result += line;
            previous = &line;
            empty = 0;
        }
    }
    switch (chomping) {
    case Chomping::strip: break;
    case Chomping::keep: result.append(lines.empty() ? trailingEmpty : trailingEmpty + 1, U'\n'); break;
    case Chomping::clip:
        if (!result.empty())
            result.push_back(U'\n');
        break;
    }
    return YNode{encodeUTF8(result), headerLine, static_cast<int>(indicator) + 1};
}

void YAMLParser::flowSkip(Position open)
{
    bool onLaterLine = false;
    while (true) {
        if (atEnd())
            throw YAMLSyntaxError("unterminated flow collection", open.line, open.column);
        const Line& line = current();
        if (onLaterLine && (isMarker(line.text, U"---") || isMarker(line.text, U"...")))
            fail("a document marker ('---' or '...') cannot stand inside a flow collection; close the "
                 "collection first",
                 line.number, 0);
        m_col = skipBlanks(line.text, m_col);
        if (m_col == line.text.size()) {
            ++m_pos;
            m_col = 0;
            onLaterLine = true;
            continue;
        }
        if (line.text[m_col] == U'#') {
            // Nothing in a flow collection begins with "#", so one that is
            // not a comment is a fault.
            if (m_col > 0 && !isBlank(line.text[m_col - 1]))
                fail(kCommentSpace, line.number, m_col);
            recordComment(line, m_col);
            ++m_pos;
            m_col = 0;
            onLaterLine = true;
            continue;
        }
        if (onLaterLine)
            checkFlowLineIndentation(line);
        return;
    }
}

void YAMLParser::checkFlowLineIndentation(const Line& line) const
{
    const std::size_t spaces = leadingSpaces(line.text);
    if (spaces >= m_flowIndent)
        return;
    // As YAML readers do, the outermost collection may close at its parent's
    // indentation ("key: [" ... "]").
    const char32_t first = line.text[m_col];
    const bool closesOutermost = m_flowNesting == 1 && (first == U']' || first == U'}');
    if (closesOutermost && m_col == spaces && spaces + 1 == m_flowIndent)
        return;
    if (line.text[spaces] == U'\t')
        fail(kTabIndentation, line.number, spaces);
    fail(fmt::format("a line that continues a flow collection must be indented by at least {} space{}",
                     m_flowIndent, m_flowIndent == 1 ? "" : "s"),
         line.number, m_col);
}

YNode YAMLParser::parseFlowNode()
{
    DepthGuard guard(m_depth);
    if (m_depth > kMaxDepth)
        fail(tooDeep(), current().number, m_col);
    return parseInlineValue(true);
}

YNode YAMLParser::parseFlowSequence()
{
    DepthGuard nesting(m_flowNesting);
    const Position open{current().number, static_cast<int>(m_col) + 1};
    YNode node{YNode::Seq{}, open.line, open.column};
    auto& items = std::get<YNode::Seq>(node.value);
    ++m_col;
    while (true) {
        flowSkip(open);
        if (current().text[m_col] == U']')
            break;
        if (current().text[m_col] == U',')
            fail("unexpected ','", current().number, m_col);
        items.push_back(parseFlowNode());
        flowSkip(open);
        const char32_t c = current().text[m_col];
        if (c == U',') {
            ++m_col;
            continue;
        }
        if (c == U']')
            break;
        if (c == U':')
            fail("single-pair mappings inside flow sequences are not supported; write {key: value}",
                 current().number, m_col);
        fail("expected ',' or ']'", current().number, m_col);
    }
    ++m_col;
    return node;
}

YNode YAMLParser::parseFlowMapping()
{
    DepthGuard nesting(m_flowNesting);
    const Position open{current().number, static_cast<int>(m_col) + 1};
    YNode node{YNode::Map{}, open.line, open.column};
    auto& entries = std::get<YNode::Map>(node.value);
    SeenKeys keys(entries);
    ++m_col;
    flowSkip(open);
    while (current().text[m_col] != U'}') {
        const Line& keyLine = current();
        const Position at{keyLine.number, static_cast<int>(m_col) + 1};
        std::string key;
        const char32_t first = keyLine.text[m_col];
        if (first == U'"' || first == U'\'') {
            Quoted quoted = scanQuoted(keyLine, m_col);
            key = std::move(quoted.text);
            m_col = quoted.end;
        } else {
            const auto& text = keyLine.text;
            std::size_t end = m_col;
            while (end < text.size() && std::u32string_view(U",:[]{}").find(text[end]) == std::u32string_view::npos)
                ++end;
            std::size_t kept = end;
            while (kept > m_col && isBlank(text[kept - 1]))
                --kept;
            if (kept == m_col)
                fail("expected a key", keyLine.number, m_col);
            if (first == U'&' || first == U'*')
                fail(kAnchors, keyLine.number, m_col);
            if (first == U'!')
                fail(kTags, keyLine.number, m_col);
            if (first == U'?' && !startsFlowPlain(text, m_col))
                fail(kComplexKeys, keyLine.number, m_col);
            if (first == U'-' && !startsFlowPlain(text, m_col))
                fail(kLoneFlowDash, keyLine.number, m_col);
            key = encodeUTF8(std::u32string_view(text).substr(m_col, kept - m_col));
            m_col = end;
        }
        flowSkip(open);
        if (current().text[m_col] != U':')
            fail(fmt::format("expected ':' after the key '{}'", key), current().number, m_col);
        ++m_col;
        flowSkip(open);
        if (!keys.isNew(key))
            throw YAMLSyntaxError(fmt::format("duplicate key '{}'", key), at.line, at.column);
        const char32_t next = current().text[m_col];
        YNode value = next == U',' || next == U'}'
                          ? YNode{YNode::Null{}, current().number, static_cast<int>(m_col) + 1}
                          : parseFlowNode();
        entries.push_back(YEntry{std::move(key), at.line, at.column, std::move(value)});
        flowSkip(open);
        const char32_t c = current().text[m_col];
        if (c == U',') {
            ++m_col;
            flowSkip(open);
            continue;
        }
        if (c == U'}')
            break;
        fail("expected ',' or '}'", current().number, m_col);
    }
    ++m_col;
    return node;
}

} // namespace tarq::workflow
