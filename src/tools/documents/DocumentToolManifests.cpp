#include "tools/documents/DocumentToolManifests.h"

#include "tools/files/ManifestTable.h"

#include <algorithm>
#include <cassert>

namespace tarq::tools {

namespace {

using namespace manifest_table;

constexpr auto read = SideEffect::read;
constexpr auto write = SideEffect::write;
constexpr auto readOnly = ApprovalTier::readOnly;
constexpr auto reversible = ApprovalTier::reversibleWrite;
constexpr std::int64_t kOutput = 262'144;

ToolManifest document(std::string identifier, std::string name, std::string summary,
                      JSONSchema inputSchema, JSONSchema outputSchema, SideEffect sideEffect,
                      ApprovalTier tier, double timeoutSeconds, std::int64_t maxOutputBytes,
                      bool supportsDryRun, bool idempotent, bool outputIsUntrusted) {
    return tool(std::move(identifier), std::move(name), std::move(summary),
                std::move(inputSchema), std::move(outputSchema), sideEffect, tier, timeoutSeconds,
                maxOutputBytes, supportsDryRun, idempotent, outputIsUntrusted, {}, "documents");
}

std::vector<ToolManifest> table() {
    return {
        document("documents.csvRead", "Read CSV",
                 "Parses a CSV file (RFC 4180 quoting, delimiter and header detected unless "
                 "stated) and returns the columns and a bounded window of rows.",
                 input({{"path", path()},
                        {"delimiter", text("One of , ; | or tab. Detected when absent.")},
                        {"header", choice({"auto", "yes", "no"},
                                          "Whether the first row is a header (default auto).")},
                        {"limit", integer("Rows returned (default 500).", 1, 20000)},
                        {"offset", integer("Data rows to skip.", 0)},
                        {"asObjects", flag("Return each row as an object keyed by column name.")}},
                       {"path"}),
                 output({{"columns", list(text())},
                         {"rows", list()},
                         {"rowCount", integer()},
                         {"totalRows", integer()},
                         {"truncated", flag()},
                         {"hasHeader", flag()},
                         {"delimiter", text()}},
                        {"columns", "rows", "rowCount", "totalRows", "truncated"}),
                 read, readOnly, 120, 2'000'000, false, true, true),
        document("documents.csvWrite", "Write CSV",
                 "Writes rows (arrays, or objects with columns) to a CSV file with RFC 4180 "
                 "quoting. Refuses to replace an existing file unless overwrite is true (a backup "
                 "is kept).",
                 input({{"path", path()},
                        {"columns", JSONSchema::array(text(), "Header row; required order for "
                                                              "object rows.")},
                        {"rows", JSONSchema::array(anything(),
                                                   "Arrays of cells, or objects keyed by column.")},
                        {"delimiter", text()},
                        {"overwrite", flag()}},
                       {"path", "rows"}),
                 output({{"path", text()}, {"rows", integer()}, {"bytes", integer()}},
                        {"path", "rows", "bytes"}),
                 write, reversible, 30, kOutput, true, false, false),
        document("documents.imageInfo", "Image information",
                 "Returns the format, pixel size, resolution, colour model, alpha, orientation and "
                 "frame count of an image file.",
                 input({{"path", path()}}, {"path"}),
                 output({{"width", integer()},
                         {"height", integer()},
                         {"format", text()},
                         {"bytes", integer()}},
                        {"width", "height", "format", "bytes"}),
                 read, readOnly, 30, kOutput, false, true, true),
        document("documents.imageConvert", "Convert images",
                 "Converts one image (source → destination file) or a batch (paths → destination "
                 "folder) to png, jpeg, heic, tiff, gif or bmp, optionally scaled down to a "
                 "maximum dimension. Sources are never modified and existing files are not "
                 "replaced unless overwrite is true.",
                 input({{"source", text("Single image to convert.")},
                        {"paths", JSONSchema::array(text(), "Images to convert as a batch.")},
                        {"destination", text("Output file (single) or output folder (batch).")},
                        {"format", choice({"png", "jpeg", "jpg", "heic", "tiff", "gif", "bmp"},
                                          "Required for a batch; inferred from the destination "
                                          "extension otherwise.")},
                        {"maxDimension", integer("Longest side in pixels; images are only ever "
                                                 "scaled down.",
                                                 1, 30000)},
                        {"quality", JSONSchema(JSONValue::object({{"type", "number"},
                                                                  {"description",
                                                                   "Lossy formats only (default "
                                                                   "0.85)."},
                                                                  {"minimum", 0.01},
                                                                  {"maximum", 1.0}}))},
                        {"overwrite", flag()}},
                       {"destination"}),
                 output({{"converted", list()}, {"count", integer()}}, {"converted", "count"}),
                 write, reversible, 600, kOutput, true, false, false),
        document("documents.jsonQuery", "Query JSON",
                 "Reads a JSON file and returns the value at a path such as items[0].name, "
                 "items[*].id or items[?price>10].name (operators == != > >= < <= ~=). An empty "
                 "query returns the document outline.",
                 input({{"path", path()},
                        {"query", text("Path expression; empty for an outline of the top level.")},
                        {"limit", integer("Maximum values returned for wildcard/filter queries "
                                          "(default 200).",
                                          1, 10000)}},
                       {"path"}),
                 output({{"found", flag()}, {"result", anything()}, {"count", integer()}},
                        {"found", "result", "count"}),
                 read, readOnly, 30, 1'000'000, false, true, true),
        document("documents.pdfText", "Extract PDF text",
                 "Extracts the text layer of a PDF, page by page, for a page range. Scanned PDFs "
                 "without a text layer return empty pages (hasText false).",
                 input({{"path", path()},
                        {"firstPage", integer("1-based (default 1).", 1)},
                        {"lastPage", integer("Inclusive (default: last).", 1)},
                        {"maxBytes", integer("Total text bound (default 200000).", 1, 4'000'000)}},
                       {"path"}),
                 output({{"pageCount", integer()},
                         {"pages", list()},
                         {"hasText", flag()},
                         {"truncated", flag()}},
                        {"pageCount", "pages", "hasText", "truncated"}),
                 read, readOnly, 180, 6'000'000, false, true, true),
        document("documents.pdfInfo", "PDF information",
                 "Returns the page count, page size, encryption state and document properties "
                 "(title, author, dates) of a PDF.",
                 input({{"path", path()}}, {"path"}),
                 output({{"pageCount", integer()},
                         {"encrypted", flag()},
                         {"locked", flag()},
                         {"bytes", integer()}},
                        {"pageCount", "encrypted", "locked", "bytes"}),
                 read, readOnly, 30, kOutput, false, true, true),
        document("documents.renderPDF", "Render a PDF report",
                 "Renders Markdown-like text into a paginated PDF: # headings, paragraphs with "
                 "**bold** *italic* `code`, bullet and numbered lists, | tables |, ``` code "
                 "blocks, --- rules, ![caption](image.png) images and page numbers.",
                 input({{"destination", text("Path of the .pdf to create.")},
                        {"content", text("Markdown-like source.")},
                        {"title", text("Document title (also printed as the first heading).")},
                        {"author", text()},
                        {"pageSize", choice({"letter", "a4"}, "letter (default) or a4.")},
                        {"fontSize", integer("Body size in points (default 11).", 7, 24)},
                        {"overwrite", flag()}},
                       {"destination", "content"}),
                 output({{"path", text()}, {"pages", integer()}, {"bytes", integer()}},
                        {"path", "pages", "bytes"}),
                 write, reversible, 180, kOutput, true, false, false),
        document("documents.textStats", "Text statistics",
                 "Counts lines, words, characters and bytes of a text file (or of given text) and "
                 "lists its most frequent terms.",
                 input({{"path", path()},
                        {"content", text("Text to analyse instead of a file.")},
                        {"topTerms", integer("How many frequent terms (default 10).", 0, 200)},
                        {"minTermLength", integer(std::nullopt, 1, 40)}},
                       {}),
                 output({{"lines", integer()},
                         {"words", integer()},
                         {"characters", integer()},
                         {"bytes", integer()},
                         {"topTerms", list()}},
                        {"lines", "words", "characters", "bytes", "topTerms"}),
                 read, readOnly, 30, kOutput, false, true, true),
    };
}

} // namespace

const std::vector<ToolManifest>& DocumentToolManifests::all() {
    static const std::vector<ToolManifest> manifests = table();
    return manifests;
}

const ToolManifest& DocumentToolManifests::named(std::string_view identifier) {
    const auto& manifests = all();
    const auto found = std::ranges::find(manifests, identifier, &ToolManifest::identifier);
    assert(found != manifests.end());
    return *found;
}

} // namespace tarq::tools
