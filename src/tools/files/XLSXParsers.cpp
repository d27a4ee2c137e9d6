#include "tools/files/XLSXParsers.h"

#include <libxml/xmlreader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarq::tools {

namespace {

void ignoreErrors(void*, xmlErrorPtr) {}

std::optional<double> floatingPoint(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

void parseXML(std::string_view xml, XMLEventHandler& handler) {
    xmlTextReaderPtr reader =
        xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                               XML_PARSE_RECOVER);
    if (!reader)
        return;
    xmlTextReaderSetStructuredErrorHandler(reader, ignoreErrors, nullptr);
    const auto attribute = [reader](const char* name) -> std::optional<std::string> {
        xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
        if (!value)
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(value));
        xmlFree(value);
        return text;
    };
    const auto name = [reader] {
        const xmlChar* text = xmlTextReaderConstName(reader);
        return std::string_view(text ? reinterpret_cast<const char*>(text) : "");
    };
    while (!handler.stopped && xmlTextReaderRead(reader) == 1) {
        switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_ELEMENT: {
            const auto element = std::string(name());
            const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
            handler.start(element, attribute);
            if (empty && !handler.stopped)
                handler.end(element);
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            handler.end(name());
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
            const xmlChar* value = xmlTextReaderConstValue(reader);
            if (value)
                handler.text(reinterpret_cast<const char*>(value));
            break;
        }
        default:
            break;
        }
    }
    xmlFreeTextReader(reader);
}

void XLSXWorkbookParser::start(std::string_view name, const Attribute& attribute) {
    if (name != "sheet")
        return;
    auto sheetName = attribute("name");
    if (!sheetName)
        return;
    auto relation = attribute("r:id");
    if (!relation)
        relation = attribute("id");
    sheets.emplace_back(std::move(*sheetName), relation.value_or(""));
}

void XLSXRelationshipsParser::start(std::string_view name, const Attribute& attribute) {
    if (name != "Relationship")
        return;
    auto id = attribute("Id");
    auto target = attribute("Target");
    if (id && target)
        targets[*id] = std::move(*target);
}

void XLSXSharedStringsParser::start(std::string_view name, const Attribute&) {
    if (name == "si")
        m_current.clear();
    else if (name == "rPh")
        ++m_phonetic;
    else if (name == "t")
        m_inText = m_phonetic == 0;
}

void XLSXSharedStringsParser::text(std::string_view text) {
    if (m_inText)
        m_current += text;
}

void XLSXSharedStringsParser::end(std::string_view name) {
    if (name == "t")
        m_inText = false;
    else if (name == "rPh")
        --m_phonetic;
    else if (name == "si")
        strings.push_back(m_current);
}

std::optional<std::int64_t> XLSXSheetParser::column(std::string_view reference) {
    std::int64_t value = 0;
    std::size_t letters = 0;
    for (const char character : reference) {
        if (character < 'A' || character > 'Z')
            break;
        // Anything past a few letters is far beyond the column limit already.
        if (value < (std::int64_t{1} << 40))
            value = value * 26 + (character - 'A' + 1);
        ++letters;
    }
    if (letters == 0)
        return std::nullopt;
    return value - 1;
}

void XLSXSheetParser::start(std::string_view name, const Attribute& attribute) {
    if (name == "row") {
        if (rows.size() >= m_limit) {
            truncated = true;
            stopped = true;
            return;
        }
        const auto previous = rows.empty() ? 0 : rows.back().number;
        const auto number = decimalInteger(attribute("r").value_or(""));
        m_row = Row{number.value_or(previous + 1), {}};
        m_nextColumn = 0;
    } else if (name == "c") {
        m_cellType = attribute("t").value_or("n");
        m_cellRef = attribute("r").value_or("");
        const auto style = attribute("s");
        m_cellStyled = style && *style != "0";
        m_value.clear();
        m_inline.clear();
    } else if (name == "v") {
        m_capture = Capture::value;
    } else if (name == "t") {
        if (m_cellType == "inlineStr")
            m_capture = Capture::inlineText;
    } else if (name == "f") {
        ++formulas;
    } else if (name == "mergeCell") {
        ++merged;
    }
}

void XLSXSheetParser::text(std::string_view text) {
    if (m_capture == Capture::value)
        m_value += text;
    else if (m_capture == Capture::inlineText)
        m_inline += text;
}

JSONValue XLSXSheetParser::cellValue() {
    if (m_cellType == "s") {
        const auto index = decimalInteger(m_value);
        if (index && *index >= 0 && static_cast<std::size_t>(*index) < m_shared.size())
            return m_shared[static_cast<std::size_t>(*index)];
        return nullptr;
    }
    if (m_cellType == "inlineStr")
        return m_inline;
    if (m_cellType == "str" || m_cellType == "d")
        return m_value;
    if (m_cellType == "b")
        return m_value == "1";
    if (m_cellType == "e") {
        ++errors;
        return m_value;
    }
    if (m_value.empty())
        return nullptr;
    if (m_cellStyled)
        ++styledNumbers;
    if (const auto integer = decimalInteger(m_value))
        return *integer;
    if (const auto number = floatingPoint(m_value))
        return *number;
    return m_value;
}

void XLSXSheetParser::end(std::string_view name) {
    if (name == "v" || name == "t") {
        m_capture = Capture::none;
    } else if (name == "c" && m_row) {
        const auto columnIndex = column(m_cellRef).value_or(m_nextColumn);
        m_nextColumn = columnIndex + 1;
        if (columnIndex >= kMaxColumns) {
            ++skippedColumns;
            return;
        }
        auto value = cellValue();
        auto& cells = m_row->cells;
        const auto at = static_cast<std::size_t>(columnIndex);
        if (cells.size() > at) {
            cells[at] = std::move(value);
            return;
        }
        cells.resize(at, JSONValue());
        cells.push_back(std::move(value));
    } else if (name == "row" && m_row) {
        rows.push_back(std::move(*m_row));
        m_row.reset();
    }
}

} // namespace tarq::tools
