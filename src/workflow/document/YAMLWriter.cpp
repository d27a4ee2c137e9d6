#include "workflow/document/YAMLWriter.h"

#include "workflow/document/ScalarText.h"

#include "core/Unicode.h"

#include <utility>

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

} // namespace

std::string YAMLWriter::write(const ENode& node)
{
    YAMLWriter writer;
    const auto* map = node.asMap();
    const auto* seq = node.asSeq();
    if ((map && !map->entries.empty()) || (seq && !seq->items.empty()))
        writer.writeBlock(node, 0);
    else
        writer.m_lines.push_back(flowText(node, std::nullopt).value_or("null"));

    std::size_t size = 0;
    for (const auto& line : writer.m_lines)
        size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (const auto& line : writer.m_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void YAMLWriter::writeBlock(const ENode& node, std::size_t indent)
{
    if (const auto* map = node.asMap())
        writeMap(*map, indent);
    else
        writeSeq(*node.asSeq(), indent);
}

void YAMLWriter::writeMap(const ENode::Map& map, std::size_t indent)
{
    for (const auto& entry : map.entries) {
        std::string head(indent, ' ');
        ScalarText::appendKey(head, entry.key);
        writeValue(entry.value, std::move(head), indent, ": ");
    }
}

void YAMLWriter::writeSeq(const ENode::Seq& seq, std::size_t indent)
{
    for (const auto& item : seq.items) {
        std::string head(indent, ' ');
        head += '-';
        writeValue(item, std::move(head), indent, " ");
    }
}

void YAMLWriter::writeValue(const ENode& node, std::string head, std::size_t indent,
                            std::string_view separator)
{
    const auto* scalar = node.asScalar();
    const auto* text = scalar ? scalar->asString() : nullptr;
    if (text && ScalarText::isLiteralEligible(*text)) {
        const bool endsWithLineFeed = text->back() == '\n';
        head += separator;
        head += endsWithLineFeed ? "|" : "|-";
        m_lines.push_back(std::move(head));
        std::string_view body(*text);
        if (endsWithLineFeed)
            body.remove_suffix(1);
        while (true) {
            const auto end = body.find('\n');
            const auto piece = body.substr(0, end);
            m_lines.push_back(piece.empty() ? std::string()
                                            : std::string(indent + 2, ' ') + std::string(piece));
            if (end == std::string_view::npos)
                break;
            body.remove_prefix(end + 1);
        }
        return;
    }
    if (auto flow = flowText(node, kFlowLimit)) {
        head += separator;
        head += *flow;
        m_lines.push_back(std::move(head));
        return;
    }
    if (separator == " ") {
        // The child's first line joins the dash: "- key: value".
        const std::size_t first = m_lines.size();
        writeBlock(node, indent + 2);
        auto& line = m_lines[first];
        head += ' ';
        head.append(line, indent + 2);
        line = std::move(head);
        return;
    }
    head += ':';
    m_lines.push_back(std::move(head));
    writeBlock(node, indent + 2);
}

std::optional<std::string> YAMLWriter::flowText(const ENode& node,
                                                std::optional<std::size_t> limit)
{
    if (const auto* scalar = node.asScalar())
        return ScalarText::yaml(*scalar, false);

    std::string text;
    if (const auto* seq = node.asSeq()) {
        if (seq->items.empty())
            return "[]";
        if (!seq->flow)
            return std::nullopt;
        text += '[';
        for (const auto& item : seq->items) {
            if (isCollection(item) || holdsMultiLineString(item))
                return std::nullopt;
            if (&item != &seq->items.front())
                text += ", ";
            ScalarText::appendYAML(text, *item.asScalar(), true);
        }
        text += ']';
    } else {
        const auto& map = *node.asMap();
        if (map.entries.empty())
            return "{}";
        if (!map.flow)
            return std::nullopt;
        text += '{';
        for (const auto& entry : map.entries) {
            if (isCollection(entry.value) || holdsMultiLineString(entry.value))
                return std::nullopt;
            if (&entry != &map.entries.front())
                text += ", ";
            ScalarText::appendKey(text, entry.key);
            text += ": ";
            ScalarText::appendYAML(text, *entry.value.asScalar(), true);
        }
        text += '}';
    }
    if (limit && !fits(text, *limit))
        return std::nullopt;
    return text;
}

} // namespace tarq::workflow
