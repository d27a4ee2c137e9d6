#include "tools/files/DocumentsXLSXReadTool.h"

#include "tools/files/FileToolManifests.h"
#include "tools/files/XLSXParsers.h"
#include "tools/files/ZipArchive.h"

#include "core/Regex.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tarq::tools {

namespace {

constexpr std::uint64_t kMaxPartBytes = 80'000'000;

std::string lowerExtension(const std::string& path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : unicode::lowercased(name.substr(dot + 1));
}

// One workbook package open for reading its parts.
class Workbook {
public:
    Workbook(const std::string& path, const std::string& shown) : m_shown(shown) {
        try {
            m_zip.emplace(path);
        } catch (const ZipError&) {
            throw unreadable();
        }
    }

    // The part's bytes; absent when it is missing and not required.
    std::optional<std::string> member(const std::string& part, bool required,
                                      std::stop_token stop) const {
        static const auto allowed = Regex::compile("^[A-Za-z0-9_./ -]+$");
        const auto valid = allowed->matchesWhole(part);
        if (!valid || !*valid || part.find("..") != std::string::npos)
            throw ToolError::unsupported("The workbook refers to a part with an unexpected name");
        const auto index = m_zip->find(part);
        if (!index) {
            if (!required)
                return std::nullopt;
            throw ToolError::unsupported("Not a spreadsheet workbook: " + part + " is missing");
        }
        const auto entry = m_zip->entry(*index);
        if (entry.encrypted)
            throw unreadable();
        if (entry.size > kMaxPartBytes)
            throw tooLarge(part);
        try {
            return m_zip->read(*index, kMaxPartBytes, stop);
        } catch (const ZipError&) {
            throw unreadable();
        }
    }

private:
    ToolError unreadable() const {
        return ToolError::unsupported(m_shown + " is not a readable .xlsx file (encrypted and "
                                                "legacy workbooks are not supported)");
    }
    static ToolError tooLarge(const std::string& part) {
        return ToolError::unsupported("Part " + part +
                                      " is larger than 80 MB; export the sheet to CSV instead");
    }

    std::string m_shown;
    std::optional<ZipReader> m_zip;
};

} // namespace

DocumentsXLSXReadTool::DocumentsXLSXReadTool(const PathResolver& paths)
    : FileTool(FileToolManifests::xlsxRead(), paths) {}

ToolRequirements DocumentsXLSXReadTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    const auto extension = lowerExtension(path);
    if (extension == "xls" || extension == "xlsb" || extension == "numbers" || extension == "ods")
        throw ToolError::unsupported("." + extension +
                                     " workbooks are not supported; export to .xlsx or .csv first");
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Read the Excel workbook " + display(path)};
}

ToolResult DocumentsXLSXReadTool::execute(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto file = openRegularFile(path);
    const Workbook workbook(file.procPath(), display(path));

    XLSXWorkbookParser sheetList;
    parseXML(*workbook.member("xl/workbook.xml", true, context.stop), sheetList);
    const auto& sheets = sheetList.sheets;
    if (sheets.empty())
        throw ToolError::unsupported("The workbook lists no sheet");
    XLSXRelationshipsParser relationships;
    if (const auto part = workbook.member("xl/_rels/workbook.xml.rels", false, context.stop))
        parseXML(*part, relationships);

    std::size_t chosen = 0;
    if (const auto asked = input.optionalString("sheet")) {
        const auto byName = std::ranges::find(sheets, *asked, &std::pair<std::string, std::string>::first);
        const auto position = decimalInteger(*asked);
        if (byName != sheets.end()) {
            chosen = static_cast<std::size_t>(byName - sheets.begin());
        } else if (position && *position >= 1 &&
                   *position <= static_cast<std::int64_t>(sheets.size())) {
            chosen = static_cast<std::size_t>(*position - 1);
        } else {
            std::vector<std::string> names;
            for (const auto& [name, relation] : sheets)
                names.push_back(name);
            throw ToolError::notFound("No sheet named " + *asked + "; sheets: " +
                                      fmt::format("{}", fmt::join(names, ", ")));
        }
    }
    const auto& [sheetName, relation] = sheets[chosen];
    std::string part = fmt::format("worksheets/sheet{}.xml", chosen + 1);
    if (const auto target = relationships.targets.find(relation);
        target != relationships.targets.end())
        part = target->second;
    part = part.starts_with('/') ? part.substr(1) : "xl/" + part;

    std::vector<std::string> shared;
    if (const auto strings = workbook.member("xl/sharedStrings.xml", false, context.stop)) {
        XLSXSharedStringsParser parser;
        parseXML(*strings, parser);
        shared = std::move(parser.strings);
    }
    XLSXSheetParser sheet(shared, static_cast<std::size_t>(input.integer("limit", 500)));
    parseXML(*workbook.member(part, true, context.stop), sheet);
    throwIfStopped(context.stop);

    std::vector<std::string> notes;
    if (sheet.styledNumbers > 0)
        notes.emplace_back("Number formats are not interpreted: dates and times are returned as "
                           "Excel serial numbers");
    if (sheet.formulas > 0)
        notes.push_back(fmt::format(
            "{} formula cells: cached results are returned, formulas are not evaluated",
            sheet.formulas));
    if (sheet.merged > 0)
        notes.push_back(
            fmt::format("{} merged ranges: only the top-left cell carries the value", sheet.merged));
    if (sheet.errors > 0)
        notes.push_back(fmt::format("{} cells hold Excel errors, returned as text", sheet.errors));
    if (sheet.skippedColumns > 0)
        notes.emplace_back("Columns beyond 512 were dropped");

    std::size_t width = 0;
    for (const auto& row : sheet.rows)
        width = std::max(width, row.cells.size());
    JSONValue::Array rows;
    JSONValue::Array numbers;
    for (auto& row : sheet.rows) {
        row.cells.resize(width, JSONValue());
        rows.emplace_back(JSONValue::Array(std::move(row.cells)));
        numbers.emplace_back(row.number);
    }
    std::vector<std::string> names;
    for (const auto& [name, id] : sheets)
        names.push_back(name);
    const auto rowCount = static_cast<std::int64_t>(rows.size());
    JSONValue output = JSONValue::object({
        {"sheet", sheetName},
        {"sheets", stringArray(names)},
        {"rows", JSONValue(std::move(rows))},
        {"rowNumbers", JSONValue(std::move(numbers))},
        {"rowCount", rowCount},
        {"columnCount", static_cast<std::int64_t>(width)},
        {"truncated", sheet.truncated},
        {"unsupported", stringArray(notes)},
    });
    auto summary = fmt::format("{} rows \u00D7 {} columns from sheet {}{}", rowCount, width,
                               sheetName, sheet.truncated ? " (truncated)" : "");
    return successResult(std::move(output), std::move(summary), sheet.truncated);
}

} // namespace tarq::tools
