#include "tools/files/DocumentsXLSXReadTool.h"

#include "tools/files/XLSXParsers.h"
#include "tools/files/tests/FileToolFixture.h"

#include <fmt/format.h>

#include <gmock/gmock.h>

namespace tarq::tools::test {
namespace {

using ::testing::ElementsAre;

std::string workbookXML(const std::vector<std::pair<std::string, std::string>>& sheets) {
    std::string xml = R"(<?xml version="1.0"?><workbook xmlns:r="rel"><sheets>)";
    for (const auto& [name, id] : sheets)
        xml += fmt::format(R"(<sheet name="{}" sheetId="1" r:id="{}"/>)", name, id);
    return xml + "</sheets></workbook>";
}

std::string sheetXML(const std::string& rows, const std::string& tail = "") {
    return "<worksheet><sheetData>" + rows + "</sheetData>" + tail + "</worksheet>";
}

class DocumentsXLSXReadToolTest : public FileToolTest {
protected:
    // A workbook with one sheet "Data" whose part is `sheet`.
    std::string book(const std::string& name, const std::string& sheet,
                     const std::string& shared = "") {
        std::vector<std::pair<std::string, std::string>> parts = {
            {"xl/workbook.xml", workbookXML({{"Data", "rId1"}})},
            {"xl/worksheets/sheet1.xml", sheet},
        };
        if (!shared.empty())
            parts.emplace_back("xl/sharedStrings.xml", shared);
        return zipOf(name, parts);
    }

    DocumentsXLSXReadTool m_xlsx{m_paths};
};

TEST_F(DocumentsXLSXReadToolTest, RefusesLegacyFormatsAndUnreadablePackages) {
    for (const auto* name : {"old.xls", "OLD.XLS", "sheet.numbers", "calc.ods", "bin.xlsb"}) {
        std::string extension = std::string(name).substr(std::string(name).rfind('.') + 1);
        std::ranges::transform(extension, extension.begin(), ::tolower);
        EXPECT_EQ(tarq::test::thrown<ToolError>([&] { requirements(m_xlsx, JSONValue::object({{"path", name}})); }),
                  ToolError::unsupported("." + extension +
                                         " workbooks are not supported; export to .xlsx or .csv first"))
            << name;
    }
    EXPECT_EQ(requirements(m_xlsx, JSONValue::object({{"path", "a.xlsx"}})).summary,
              "Read the Excel workbook ~/work/a.xlsx");

    file("text.xlsx", "just text");
    EXPECT_EQ(failure(m_xlsx, JSONValue::object({{"path", "text.xlsx"}})),
              ToolError::unsupported("~/work/text.xlsx is not a readable .xlsx file (encrypted and "
                                     "legacy workbooks are not supported)"));
    zipOf("empty.xlsx", {{"docProps/app.xml", "<x/>"}});
    EXPECT_EQ(failure(m_xlsx, JSONValue::object({{"path", "empty.xlsx"}})),
              ToolError::unsupported("Not a spreadsheet workbook: xl/workbook.xml is missing"));
    zipOf("nosheet.xlsx", {{"xl/workbook.xml", workbookXML({})}});
    EXPECT_EQ(failure(m_xlsx, JSONValue::object({{"path", "nosheet.xlsx"}})),
              ToolError::unsupported("The workbook lists no sheet"));
    zipOf("escape.xlsx", {{"xl/workbook.xml", workbookXML({{"Data", "rId1"}})},
                          {"xl/_rels/workbook.xml.rels",
                           R"(<Relationships><Relationship Id="rId1" Target="../../etc/passwd"/></Relationships>)"}});
    EXPECT_EQ(failure(m_xlsx, JSONValue::object({{"path", "escape.xlsx"}})),
              ToolError::unsupported("The workbook refers to a part with an unexpected name"));
}

TEST_F(DocumentsXLSXReadToolTest, ChoosesSheetsByNameThenPosition) {
    zipOf("two.xlsx",
          {{"xl/workbook.xml", workbookXML({{"Data", "rId1"}, {"2", "rId2"}, {"Notes", "rId3"}})},
           {"xl/_rels/workbook.xml.rels",
            R"(<Relationships><Relationship Id="rId2" Target="/xl/worksheets/two.xml"/>)"
            R"(<Relationship Id="rId3" Target="worksheets/notes.xml"/></Relationships>)"},
           {"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c><v>1</v></c></row>)")},
           {"xl/worksheets/two.xml", sheetXML(R"(<row><c><v>2</v></c></row>)")},
           {"xl/worksheets/notes.xml", sheetXML(R"(<row><c><v>3</v></c></row>)")}});
    struct Row {
        std::optional<std::string> sheet;
        std::string name;
        std::int64_t value;
    };
    for (const auto& row : {Row{std::nullopt, "Data", 1}, Row{"2", "2", 2}, Row{"3", "Notes", 3},
                            Row{"Notes", "Notes", 3}}) {
        auto arguments = JSONValue::object({{"path", "two.xlsx"}});
        if (row.sheet)
            arguments.set("sheet", *row.sheet);
        const auto result = call(m_xlsx, arguments);
        EXPECT_EQ(*result.output.find("sheet"), row.name) << row.name;
        EXPECT_EQ(*result.output.find("rows"), JSONValue::array({JSONValue::array({row.value})}))
            << row.name;
        EXPECT_EQ(*result.output.find("sheets"), JSONValue::array({"Data", "2", "Notes"}));
    }
    for (const auto* missing : {"0", "4", "Other"})
        EXPECT_EQ(failure(m_xlsx, JSONValue::object({{"path", "two.xlsx"}, {"sheet", missing}})),
                  ToolError::notFound(std::string("No sheet named ") + missing +
                                      "; sheets: Data, 2, Notes"));
}

TEST_F(DocumentsXLSXReadToolTest, ReadsCellValuesAndReportsWhatItDoesNotInterpret) {
    const std::string shared =
        R"(<sst><si><r><t>Hello</t></r><r><t xml:space="preserve"> world</t></r>)"
        R"(<rPh><t>hiragana</t></rPh></si><si><t>plain</t></si></sst>)";
    const std::string rows =
        R"(<row r="1"><c r="C1"><v>5</v></c></row>)"
        R"(<row r="4"><c r="A4" t="b"><v>1</v></c><c t="b"><v>0</v></c>)"
        R"(<c t="e"><v>#DIV/0!</v></c><c><v>2.5</v></c><c s="3"><v>45000</v></c>)"
        R"(<c t="s"><v>0</v></c><c t="s"><v>9</v></c><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>)"
        R"(<c><f>SUM(A1:A2)</f><v>3</v></c><c t="str"><v>text</v></c><c/></row>)";
    book("cells.xlsx", sheetXML(rows, R"(<mergeCells><mergeCell ref="A1:B1"/></mergeCells>)"),
         shared);
    const auto result = call(m_xlsx, JSONValue::object({{"path", "cells.xlsx"}}));
    const auto& output = result.output;
    EXPECT_EQ(*output.find("rows"),
              JSONValue::array({
                  JSONValue::array({nullptr, nullptr, 5, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr}),
                  JSONValue::array({true, false, "#DIV/0!", 2.5, 45000, "Hello world", nullptr,
                                    "inline", 3, "text", nullptr}),
              }));
    EXPECT_EQ(*output.find("rowNumbers"), JSONValue::array({1, 4}));
    EXPECT_EQ(*output.find("rowCount"), 2);
    EXPECT_EQ(*output.find("columnCount"), 11);
    EXPECT_EQ(*output.find("unsupported"),
              JSONValue::array({
                  "Number formats are not interpreted: dates and times are returned as Excel "
                  "serial numbers",
                  "1 formula cells: cached results are returned, formulas are not evaluated",
                  "1 merged ranges: only the top-left cell carries the value",
                  "1 cells hold Excel errors, returned as text",
              }));
    EXPECT_EQ(result.summary, "2 rows \u00D7 11 columns from sheet Data");
}

TEST_F(DocumentsXLSXReadToolTest, StopsAtTheRowLimitAndTheColumnLimit) {
    std::string rows;
    for (int row = 1; row <= 3; ++row)
        rows += fmt::format(R"(<row r="{}"><c r="A{}"><v>{}</v></c></row>)", row, row, row);
    book("rows.xlsx", sheetXML(rows));
    auto result = call(m_xlsx, JSONValue::object({{"path", "rows.xlsx"}, {"limit", 2}}));
    EXPECT_EQ(*result.output.find("rowCount"), 2);
    EXPECT_EQ(*result.output.find("truncated"), true);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.summary, "2 rows \u00D7 1 columns from sheet Data (truncated)");
    result = call(m_xlsx, JSONValue::object({{"path", "rows.xlsx"}, {"limit", 3}}));
    EXPECT_EQ(*result.output.find("rowCount"), 3);
    EXPECT_EQ(*result.output.find("truncated"), false);

    // A malformed spot ends the parse without failing the call; the reader
    // keeps what it delivered before the chunk that holds the fault.
    rows.clear();
    for (int row = 1; row <= 300; ++row)
        rows += fmt::format(R"(<row r="{}"><c r="A{}"><v>{}</v></c></row>)", row, row, row);
    book("broken.xlsx", sheetXML(rows + "<row><broken"));
    result = call(m_xlsx, JSONValue::object({{"path", "broken.xlsx"}}));
    EXPECT_GT(*result.output.find("rowCount")->intValue(), 250);

    book("wide.xlsx", sheetXML(R"(<row><c r="SR1"><v>1</v></c><c r="SS1"><v>2</v></c></row>)"));
    result = call(m_xlsx, JSONValue::object({{"path", "wide.xlsx"}}));
    EXPECT_EQ(*result.output.find("columnCount"), 512);
    EXPECT_EQ(*result.output.find("unsupported"),
              JSONValue::array({"Columns beyond 512 were dropped"}));
}

TEST(XLSXSheetParserTest, ReadsColumnLetters) {
    EXPECT_EQ(XLSXSheetParser::column("A1"), 0);
    EXPECT_EQ(XLSXSheetParser::column("Z9"), 25);
    EXPECT_EQ(XLSXSheetParser::column("AA1"), 26);
    EXPECT_EQ(XLSXSheetParser::column("SR1"), 511);
    EXPECT_EQ(XLSXSheetParser::column("a1"), std::nullopt);
    EXPECT_EQ(XLSXSheetParser::column(""), std::nullopt);
    EXPECT_GT(*XLSXSheetParser::column(std::string(40, 'Z')), 511);
}

} // namespace
} // namespace tarq::tools::test
