#include "tools/documents/DocumentDataTools.h"

#include "tools/documents/DocumentToolManifests.h"
#include "tools/documents/JSONQuery.h"
#include "tools/documents/TextStatistics.h"

#include "core/NumberText.h"
#include "core/Redactor.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tarq::tools {

namespace {

constexpr std::int64_t kCSVReadLimit = 50'000'000;
constexpr std::int64_t kJSONReadLimit = 50'000'000;
constexpr std::int64_t kTextReadLimit = 20'000'000;

std::string delimiterName(char delimiter) {
    return delimiter == '\t' ? "tab" : std::string(1, delimiter);
}

std::string cellText(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return "";
    case JSONValue::Kind::boolean:
        return *value.boolValue() ? "true" : "false";
    case JSONValue::Kind::integer:
        return std::to_string(*value.intValue());
    case JSONValue::Kind::number:
        return shortestDouble(*value.doubleValue());
    case JSONValue::Kind::string:
        return *value.asString();
    default:
        return value.serialized(false);
    }
}

std::string plural(std::int64_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

} // namespace

// documents.csvRead

DocumentsCSVReadTool::DocumentsCSVReadTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.csvRead"), paths) {}

ToolRequirements DocumentsCSVReadTool::requirements(const ToolInput& input,
                                                    const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    delimiterArgument(input);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Read the CSV file " + display(path)};
}

ToolResult DocumentsCSVReadTool::execute(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto given = delimiterArgument(input);
    const auto text = readText(path, kCSVReadLimit);
    const char delimiter = given ? *given : CSVCodec::detectDelimiter(text);
    auto rows = CSVCodec::parse(text, delimiter);
    const auto header = input.optionalString("header").value_or("auto");
    const bool hasHeader = header == "yes" || (header == "auto" && CSVCodec::looksLikeHeader(rows));
    std::size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.size());
    std::vector<std::string> columns;
    std::size_t first = 0;
    if (hasHeader && !rows.empty()) {
        columns = rows.front();
        first = 1;
    }
    while (columns.size() < width)
        columns.push_back("column" + std::to_string(columns.size() + 1));

    const auto total = static_cast<std::int64_t>(rows.size() - first);
    const auto start = std::min(std::max<std::int64_t>(input.integer("offset", 0), 0), total);
    const auto end = std::min(start + std::max<std::int64_t>(input.integer("limit", 500), 1), total);
    const bool asObjects = input.boolean("asObjects", false);
    JSONValue::Array window;
    window.reserve(static_cast<std::size_t>(end - start));
    for (auto index = start; index < end; ++index) {
        const auto& row = rows[first + static_cast<std::size_t>(index)];
        if (asObjects) {
            JSONValue::Object object;
            for (std::size_t column = 0; column < columns.size(); ++column)
                object[columns[column]] = column < row.size() ? row[column] : std::string();
            window.emplace_back(std::move(object));
        } else {
            window.push_back(stringArray(row));
        }
    }
    const bool truncated = end < total;
    const auto columnCount = static_cast<std::int64_t>(columns.size());
    JSONValue output = JSONValue::object({
        {"columns", stringArray(columns)},
        {"rows", std::move(window)},
        {"rowCount", end - start},
        {"totalRows", total},
        {"truncated", truncated},
        {"hasHeader", hasHeader},
        {"delimiter", delimiterName(delimiter)},
        {"offset", start},
    });
    return successResult(std::move(output),
                         fmt::format("{} of {} rows, {} columns from {}", end - start, total,
                                     columnCount, display(path)),
                         truncated);
}

// documents.csvWrite

DocumentsCSVWriteTool::DocumentsCSVWriteTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.csvWrite"), paths) {}

std::vector<CSVCodec::Row> DocumentsCSVWriteTool::table(const ToolInput& input) {
    const auto* given = input.arguments.find("rows");
    const JSONValue::Array noRows;
    const auto& rows = given && given->isArray() ? *given->asArray() : noRows;
    auto columns = input.strings("columns");
    std::vector<CSVCodec::Row> table;
    const bool objects =
        std::ranges::any_of(rows, [](const JSONValue& row) { return row.isObject(); });
    if (!objects) {
        if (!columns.empty())
            table.push_back(columns);
        for (const auto& row : rows) {
            const auto* cells = row.asArray();
            if (!cells)
                throw ToolError::invalidInput("each row must be an array or an object");
            CSVCodec::Row line;
            line.reserve(cells->size());
            for (const auto& cell : *cells)
                line.push_back(cellText(cell));
            table.push_back(std::move(line));
        }
        return table;
    }
    if (!std::ranges::all_of(rows, [](const JSONValue& row) { return row.isObject(); }))
        throw ToolError::invalidInput("rows must be all arrays or all objects");
    if (columns.empty()) {
        std::set<std::string> keys;
        for (const auto& row : rows)
            for (const auto& [key, value] : *row.asObject())
                keys.insert(key);
        columns.assign(keys.begin(), keys.end());
    }
    table.push_back(columns);
    for (const auto& row : rows) {
        CSVCodec::Row line;
        line.reserve(columns.size());
        for (const auto& column : columns) {
            const auto* value = row.find(column);
            line.push_back(value ? cellText(*value) : std::string());
        }
        table.push_back(std::move(line));
    }
    return table;
}

ToolRequirements DocumentsCSVWriteTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    delimiterArgument(input);
    const auto lines = table(input).size();
    return {{Capability::FileWrite{path}}, ApprovalTier::reversibleWrite,
            fmt::format("Write {} CSV lines to {}", lines, display(path))};
}

ToolResult DocumentsCSVWriteTool::execute(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::write);
    const auto shown = display(path);
    const auto lines = table(input);
    const auto text = CSVCodec::encode(lines, delimiterArgument(input).value_or(','));
    const auto bytes = static_cast<std::int64_t>(text.size());
    if (input.dryRun) {
        const auto item = place(path, false, "Writing " + shown);
        const bool exists = item && standing(*item, path).has_value();
        return ToolResult::simulated(JSONValue::object({{"path", path},
                                                        {"lines", lines.size()},
                                                        {"bytes", bytes},
                                                        {"wouldReplace", exists}}),
                                     fmt::format("Would write {} CSV lines to {}", lines.size(),
                                                 shown));
    }
    const auto backup = writeNew(text, path, input.boolean("overwrite", false), context);
    const auto* rows = input.arguments.find("rows");
    JSONValue output = JSONValue::object({
        {"path", path},
        {"rows", rows && rows->isArray() ? rows->asArray()->size() : 0},
        {"bytes", bytes},
        {"backupPath", backup ? JSONValue(*backup) : JSONValue()},
    });
    std::vector<Artifact> artifacts;
    if (backup)
        artifacts.push_back(backupArtifact(*backup, shown, "before it was replaced", context.stop));
    return successResult(std::move(output),
                         fmt::format("Wrote {} CSV lines to {}", lines.size(), shown), false,
                         std::move(artifacts));
}

// documents.jsonQuery

namespace {

JSONValue outline(const JSONValue& document) {
    if (const auto* elements = document.asArray())
        return JSONValue::object({{"type", "array"},
                                  {"count", elements->size()},
                                  {"first", elements->empty() ? JSONValue() : elements->front()}});
    const auto* members = document.asObject();
    if (!members)
        return document;
    JSONValue::Object summary;
    for (const auto& [key, value] : *members) {
        std::string text;
        if (const auto* object = value.asObject())
            text = fmt::format("object({} keys)", object->size());
        else if (const auto* array = value.asArray())
            text = fmt::format("array({})", array->size());
        else if (const auto* string = value.asString())
            text = tarq::truncated(*string, 80).text;
        else
            text = value.serialized(false);
        summary.emplace(key, std::move(text));
    }
    return summary;
}

} // namespace

DocumentsJSONQueryTool::DocumentsJSONQueryTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.jsonQuery"), paths) {}

ToolRequirements DocumentsJSONQueryTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    JSONQuery::parse(input.optionalString("query").value_or(""));
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Query the JSON file " + display(path)};
}

ToolResult DocumentsJSONQueryTool::execute(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto text = readText(path, kJSONReadLimit);
    JSONValue document;
    try {
        document = JSONValue::parse(text);
    } catch (const std::exception&) {
        throw ToolError::invalidInput(display(path) + " is not valid JSON");
    }
    std::string query = input.optionalString("query").value_or("");
    const auto first = query.find_first_not_of(" \t");
    query = first == std::string::npos
                ? std::string()
                : query.substr(first, query.find_last_not_of(" \t") - first + 1);
    if (query.empty() || query == "$")
        return successResult(JSONValue::object({{"found", true},
                                                {"result", outline(document)},
                                                {"count", 1},
                                                {"outline", true}}),
                             "Outline of " + display(path));

    auto selection = JSONQuery::evaluate(document, query);
    const auto count = static_cast<std::int64_t>(selection.values.size());
    const auto limit = std::max<std::int64_t>(input.integer("limit", 200), 1);
    JSONValue result;
    bool truncated = false;
    if (selection.multiple) {
        truncated = count > limit;
        if (truncated)
            selection.values.resize(static_cast<std::size_t>(limit));
        result = JSONValue(std::move(selection.values));
    } else if (count > 0) {
        result = std::move(selection.values.front());
    }
    const auto summary = count == 0 ? "No value at " + query
                                    : fmt::format("{} at {}", plural(count, "value"), query);
    return successResult(JSONValue::object({{"found", count > 0},
                                            {"result", std::move(result)},
                                            {"count", count},
                                            {"truncated", truncated}}),
                         summary, truncated);
}

// documents.textStats

DocumentsTextStatsTool::DocumentsTextStatsTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.textStats"), paths) {}

ToolRequirements DocumentsTextStatsTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const auto path = input.optionalString("path");
    const auto content = input.optionalString("content");
    if (path && content)
        throw ToolError::invalidInput("give path or content, not both");
    if (!path && !content)
        throw ToolError::invalidInput("give path or content");
    if (!path)
        return {{}, ApprovalTier::readOnly, "Compute statistics of the given text"};
    const auto resolved = resolve(input, "path", context);
    return {{Capability::FileRead{resolved}}, ApprovalTier::readOnly,
            "Compute text statistics of " + display(resolved)};
}

ToolResult DocumentsTextStatsTool::execute(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto text = input.optionalString("path")
                          ? readText(judged(input, "path", context, Access::read), kTextReadLimit)
                          : input.string("content");
    const auto stats = TextStatistics::of(
        text, static_cast<std::size_t>(std::max<std::int64_t>(input.integer("minTermLength", 3), 1)),
        context.stop);
    const auto top = static_cast<std::size_t>(std::max<std::int64_t>(input.integer("topTerms", 10), 0));
    JSONValue::Array terms;
    for (std::size_t index = 0; index < std::min(top, stats.topTerms.size()); ++index)
        terms.push_back(JSONValue::object(
            {{"term", stats.topTerms[index].first}, {"count", stats.topTerms[index].second}}));
    JSONValue output = JSONValue::object({
        {"lines", stats.lines},
        {"words", stats.words},
        {"characters", stats.characters},
        {"bytes", stats.bytes},
        {"uniqueTerms", stats.topTerms.size()},
        {"topTerms", std::move(terms)},
    });
    return successResult(std::move(output),
                         fmt::format("{} lines, {} words, {} characters", stats.lines, stats.words,
                                     stats.characters));
}

} // namespace tarq::tools
