#include "workflow/document/WorkflowCodec.h"

#include "workflow/document/DocumentDecoder.h"
#include "workflow/document/DocumentEncoder.h"
#include "workflow/document/JSONWriter.h"
#include "workflow/document/UnicodeScalars.h"
#include "workflow/document/WorkflowParseError.h"
#include "workflow/validation/WorkflowValidator.h"

#include "core/CodingError.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace tarq::workflow {
namespace {

// The decoded document of a tree, or the decoder's diagnostics as the error.
WorkflowDocument decodeOrThrow(const YNode& root)
{
    DocumentDecoder decoder;
    auto document = decoder.decode(root);
    if (!document)
        throw WorkflowParseError(decoder.diagnostics());
    return std::move(*document);
}

using PathSet = std::set<std::string, std::less<>>;

// Whether one of the wanted paths is `path` or lies below it. A path below
// another starts with its text, and texts with one start sit together in
// sorted order, from the start itself on.
bool isWantedAtOrBelow(const PathSet* wanted, std::string_view path)
{
    if (!wanted)
        return true;
    const auto candidate = wanted->lower_bound(path);
    return candidate != wanted->end() && candidate->starts_with(path);
}

// Every node's position by its path, later nodes of a repeated path winning;
// with `wanted`, only those paths, and no walk below nodes that hold none.
void recordPositions(const YNode& node, const std::string& path, const PathSet* wanted,
                     std::map<std::string, WorkflowSourcePosition>& positions)
{
    if (!isWantedAtOrBelow(wanted, path))
        return;
    const auto record = [&](const std::string& at, WorkflowSourcePosition position) {
        if (!wanted || wanted->contains(at))
            positions.insert_or_assign(at, position);
    };
    record(path, WorkflowSourcePosition{node.line, node.column});
    if (const auto* items = node.asSeq()) {
        for (std::size_t i = 0; i < items->size(); ++i)
            recordPositions((*items)[i], fmt::format("{}[{}]", path, i), wanted, positions);
        return;
    }
    if (const auto* entries = node.asMap()) {
        for (const auto& entry : *entries) {
            const auto entryPath = path.empty() ? entry.key : fmt::format("{}.{}", path, entry.key);
            recordPositions(entry.value, entryPath, wanted, positions);
            record(entryPath, WorkflowSourcePosition{entry.line, entry.column});
        }
    }
}

// The path one level up: before the last "[" of an element path, before the
// last "." of a key path, else the root.
void shortenPath(std::string& path)
{
    if (path.ends_with(']')) {
        if (const auto bracket = path.rfind('['); bracket != std::string::npos) {
            path.resize(bracket);
            return;
        }
    }
    const auto dot = path.rfind('.');
    path.resize(dot == std::string::npos ? 0 : dot);
}

std::string commentNote(const std::vector<YAMLComment>& comments)
{
    constexpr std::size_t kListed = 12;
    const std::size_t count = comments.size();
    const char* plural = count == 1 ? "" : "s";
    std::string lines;
    for (std::size_t i = 0; i < std::min(count, kListed); ++i) {
        if (i > 0)
            lines += ", ";
        lines += std::to_string(comments[i].line);
    }
    if (count > kListed)
        lines += ", …";
    return fmt::format("{} comment{} would be removed (line{} {})", count, plural, plural, lines);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

WorkflowSyntaxTree WorkflowCodec::syntaxTree(std::string_view text)
{
    YAMLParser parser(text);
    try {
        auto root = parser.parseDocument();
        return WorkflowSyntaxTree{std::move(root), parser.comments(), parser.hasDocumentMarker()};
    } catch (const YAMLSyntaxError& error) {
        throw WorkflowParseError::fromSyntaxError(error);
    }
}

WorkflowDocument WorkflowCodec::parse(std::string_view text, WorkflowFormat)
{
    return decodeOrThrow(syntaxTree(text).root);
}

std::string WorkflowCodec::emit(const WorkflowDocument& document, WorkflowFormat format)
{
    switch (format) {
    case WorkflowFormat::yaml:
        return DocumentEncoder::yaml(document);
    case WorkflowFormat::json: {
        std::string text;
        JSONWriter::write(DocumentEncoder::encode(document), 0, text);
        text += '\n';
        return text;
    }
    }
    std::unreachable();
}

WorkflowFormat WorkflowCodec::detectFormat(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const char32_t c = nextUTF8Scalar(text, at);
        if (c == U'\t' || c == U'\n' || c == U'\r' || c == U' ' || c == U'\uFEFF')
            continue;
        return c == U'{' ? WorkflowFormat::json : WorkflowFormat::yaml;
    }
    return WorkflowFormat::yaml;
}

std::vector<std::string> WorkflowCodec::roundTripLoss(std::string_view source,
                                                      WorkflowFormat format)
{
    WorkflowSyntaxTree tree;
    try {
        tree = syntaxTree(source);
    } catch (const WorkflowParseError& error) {
        return {"the source does not parse, so it cannot be rewritten from the model: " +
                error.diagnostics().front().message};
    }
    DocumentDecoder decoder;
    const auto document = decoder.decode(tree.root);
    if (!document) {
        const auto& diagnostics = decoder.diagnostics();
        return {"the source is not a valid automation, so it cannot be rewritten from the model: " +
                (diagnostics.empty() ? std::string("invalid document")
                                     : diagnostics.front().message)};
    }

    std::vector<std::string> notes;
    if (!tree.comments.empty())
        notes.push_back(commentNote(tree.comments));
    if (tree.hasDocumentMarker)
        notes.push_back("the leading '---' document marker would be removed");
    notes.insert(notes.end(), decoder.notes().begin(), decoder.notes().end());
    if (withoutComments(source, tree.comments) != emit(*document, format)) {
        notes.push_back("the text would be rewritten in canonical form: key order, quoting, "
                        "indentation and blank lines are normalised");
    }
    return notes;
}

std::string WorkflowCodec::withoutComments(std::string_view text,
                                           const std::vector<YAMLComment>& comments)
{
    if (comments.empty())
        return std::string(text);
    std::map<int, int> cuts; // line to the column of its first comment
    for (const auto& comment : comments) {
        const auto [at, added] = cuts.try_emplace(comment.line, comment.column);
        if (!added)
            at->second = std::min(at->second, comment.column);
    }
    // The reader drops a leading byte-order mark before counting columns.
    const std::size_t skippedMark = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;

    std::string out;
    out.reserve(text.size());
    bool first = true;
    int line = 1;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos
                                                                                  : end - start);
        bool keep = true;
        if (const auto cut = cuts.find(line); cut != cuts.end()) {
            std::size_t at = line == 1 ? skippedMark : 0;
            for (int scalars = 1; scalars < cut->second && at < piece.size(); ++scalars)
                nextUTF8Scalar(piece, at);
            piece = piece.substr(0, at);
            while (!piece.empty() && isBlank(piece.back()))
                piece.remove_suffix(1);
            keep = !piece.empty();
        }
        if (keep) {
            if (!first)
                out += '\n';
            out += piece;
            first = false;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
        ++line;
    }
    return out;
}

std::map<std::string, WorkflowSourcePosition> WorkflowCodec::sourcePositions(
    std::string_view source)
{
    std::map<std::string, WorkflowSourcePosition> positions;
    try {
        recordPositions(syntaxTree(source).root, "", nullptr, positions);
    } catch (const WorkflowParseError&) {
        positions.clear();
    }
    return positions;
}

std::vector<WorkflowDiagnostic> WorkflowCodec::locate(std::vector<WorkflowDiagnostic> diagnostics,
                                                      std::string_view source)
{
    const bool needsPositions = std::ranges::any_of(
        diagnostics, [](const WorkflowDiagnostic& diagnostic) { return diagnostic.line == 0; });
    if (!needsPositions)
        return diagnostics;
    // Only the paths the diagnostics may land on are recorded: a long text has
    // far more nodes than findings.
    PathSet wanted;
    for (const auto& diagnostic : diagnostics) {
        if (diagnostic.line != 0)
            continue;
        std::string path = diagnostic.path;
        while (wanted.insert(path).second && !path.empty())
            shortenPath(path);
    }
    std::map<std::string, WorkflowSourcePosition> positions;
    try {
        recordPositions(syntaxTree(source).root, "", &wanted, positions);
    } catch (const WorkflowParseError&) {
        positions.clear();
    }
    for (auto& diagnostic : diagnostics) {
        if (diagnostic.line != 0)
            continue;
        std::string path = diagnostic.path;
        while (true) {
            if (const auto found = positions.find(path);
                found != positions.end() && found->second.line > 0) {
                diagnostic.line = found->second.line;
                diagnostic.column = found->second.column;
                break;
            }
            if (path.empty())
                break;
            shortenPath(path);
        }
    }
    return diagnostics;
}

WorkflowDiagnosis WorkflowCodec::diagnose(std::string_view source, WorkflowFormat,
                                          const WorkflowValidation& validate)
{
    std::optional<WorkflowSyntaxTree> tree;
    try {
        tree = syntaxTree(source);
    } catch (const WorkflowParseError& error) {
        return {std::nullopt, error.diagnostics()};
    }
    DocumentDecoder decoder;
    auto document = decoder.decode(tree->root);
    if (!document) {
        // Every problem at once: the decoder's, then what the checks find in
        // the parts it could read, so that mending one never uncovers another.
        auto diagnostics = decoder.diagnostics();
        if (validate && decoder.partial()) {
            const auto& partial = *decoder.partial();
            auto found = validate(partial.document);
            std::erase_if(found, [&](const WorkflowDiagnostic& finding) {
                return partial.covers(finding.path);
            });
            std::ranges::move(locate(std::move(found), source), std::back_inserter(diagnostics));
        }
        return {std::nullopt, std::move(diagnostics)};
    }
    auto diagnostics = validate ? validate(*document) : std::vector<WorkflowDiagnostic>{};
    return {std::move(document), locate(std::move(diagnostics), source)};
}

WorkflowDiagnosis WorkflowCodec::diagnose(std::string_view source, WorkflowFormat format,
                                          const std::vector<ToolManifest>& tools,
                                          const std::vector<std::string>& agents,
                                          const std::vector<std::string>& workflows)
{
    return diagnose(source, format, [&](const WorkflowDocument& document) {
        return WorkflowValidator::validate(document, tools, agents, workflows);
    });
}

// MARK: The stored form

JSONValue WorkflowDocument::jsonValue() const
{
    return DocumentEncoder::encode(*this).jsonValue();
}

WorkflowDocument WorkflowDocument::fromJSONValue(const JSONValue& json)
{
    return decodeOrThrow(YNode::from(json));
}

JSONValue tarqEncode(const WorkflowDocument& document, DateForm)
{
    return document.jsonValue();
}

WorkflowDocument tarqDecode(std::type_identity<WorkflowDocument>, const JSONValue& json, DateForm)
{
    try {
        return WorkflowDocument::fromJSONValue(json);
    } catch (const WorkflowParseError& error) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, error.errorDescription());
    }
}

} // namespace tarq::workflow
