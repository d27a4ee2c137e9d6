#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::tools {

// Receives the events of one XML part in document order, with qualified
// element and attribute names as the text writes them ("sheet", "r:id").
class XMLEventHandler {
public:
    using Attribute = std::function<std::optional<std::string>(const char* name)>;
    virtual ~XMLEventHandler() = default;
    virtual void start(std::string_view name, const Attribute& attribute) = 0;
    virtual void text(std::string_view) {}
    virtual void end(std::string_view) {}
    // Set to end the parse after the current event.
    bool stopped = false;
};

// An optional sign and decimal digits as a 64-bit integer; absent for
// anything else (blanks, a fraction, an overflow).
std::optional<std::int64_t> decimalInteger(std::string_view text);

// Streams `xml` through libxml2's reader into `handler`. A malformed spot ends
// the parse quietly (the reader recovers where it can): what came before it
// stands. No network access and no
// entity expansion, so a part cannot reach outside the package.
void parseXML(std::string_view xml, XMLEventHandler& handler);

// The sheets of xl/workbook.xml: (name, relationship id), in document order.
struct XLSXWorkbookParser : XMLEventHandler {
    std::vector<std::pair<std::string, std::string>> sheets;
    void start(std::string_view name, const Attribute& attribute) override;
};

// The package relationships: relationship id to target.
struct XLSXRelationshipsParser : XMLEventHandler {
    std::map<std::string, std::string> targets;
    void start(std::string_view name, const Attribute& attribute) override;
};

// The shared-strings table; rich-text runs joined, phonetic guides left out.
struct XLSXSharedStringsParser : XMLEventHandler {
    std::vector<std::string> strings;
    void start(std::string_view name, const Attribute& attribute) override;
    void text(std::string_view text) override;
    void end(std::string_view name) override;

private:
    std::string m_current;
    bool m_inText = false;
    int m_phonetic = 0;
};

// The cells of one worksheet, up to `limit` rows and 512 columns, counting
// what it does not interpret (formulas, merged ranges, error cells, styled
// numbers, dropped columns).
class XLSXSheetParser : public XMLEventHandler {
public:
    struct Row {
        std::int64_t number = 0;
        std::vector<JSONValue> cells;
    };
    static constexpr std::int64_t kMaxColumns = 512;

    XLSXSheetParser(const std::vector<std::string>& shared, std::size_t limit)
        : m_shared(shared), m_limit(limit) {}

    std::vector<Row> rows;
    bool truncated = false;
    std::int64_t formulas = 0;
    std::int64_t merged = 0;
    std::int64_t errors = 0;
    std::int64_t styledNumbers = 0;
    std::int64_t skippedColumns = 0;

    void start(std::string_view name, const Attribute& attribute) override;
    void text(std::string_view text) override;
    void end(std::string_view name) override;

    // The column of a cell reference's leading capital letters, "A" = 0;
    // absent when the reference does not start with one. Letters beyond any
    // sheet's width give a column past the limit.
    static std::optional<std::int64_t> column(std::string_view reference);

private:
    enum class Capture { none, value, inlineText };
    JSONValue cellValue();

    const std::vector<std::string>& m_shared;
    const std::size_t m_limit;
    std::optional<Row> m_row;
    std::string m_cellType;
    std::string m_cellRef;
    bool m_cellStyled = false;
    std::string m_value;
    std::string m_inline;
    Capture m_capture = Capture::none;
    std::int64_t m_nextColumn = 0;
};

} // namespace tarq::tools
