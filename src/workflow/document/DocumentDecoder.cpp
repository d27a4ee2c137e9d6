#include "workflow/document/DocumentDecoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <utility>

namespace tarq::workflow {
namespace {

// Shortest text that reads back as the same double; a whole value keeps one
// fractional zero ("2.0", "1.0e+16") so it still reads as a number, not an
// integer. Non-finite values take their YAML spellings.
std::string expressionText(double value)
{
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) {
        const auto exponent = text.find('e');
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    }
    return text;
}

bool holdsNonFinite(const YNode& node)
{
    if (const auto* number = node.asDouble())
        return !std::isfinite(*number);
    if (const auto* elements = node.asSeq())
        return std::ranges::any_of(*elements, holdsNonFinite);
    if (const auto* entries = node.asMap())
        return std::ranges::any_of(
            *entries, [](const YEntry& entry) { return holdsNonFinite(entry.value); });
    return false;
}

// Whole and below 9e15 in magnitude: exact in a double with room to spare.
std::optional<std::int64_t> wholeNumber(double value)
{
    if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= 9e15)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace

// MARK: Frames

DocumentDecoder::Fields::Fields(const YNode& node, const YNode::Map& entries, std::string path)
    : m_node(node), m_entries(entries), m_path(std::move(path)), m_taken(entries.size(), false)
{
}

const YEntry* DocumentDecoder::Fields::find(std::string_view key) const
{
    const auto found = std::ranges::find(m_entries, key, &YEntry::key);
    return found == m_entries.end() ? nullptr : &*found;
}

const YNode* DocumentDecoder::Fields::take(std::string_view key)
{
    const YEntry* first = nullptr;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key != key)
            continue;
        m_taken[i] = true;
        if (!first)
            first = &m_entries[i];
    }
    return first ? &first->value : nullptr;
}

std::string DocumentDecoder::Fields::pathOf(std::string_view key) const
{
    if (m_path.empty())
        return std::string(key);
    return fmt::format("{}.{}", m_path, key);
}

std::optional<DocumentDecoder::Fields> DocumentDecoder::fields(const YNode& node, std::string path)
{
    if (const auto* entries = node.asMap())
        return Fields(node, *entries, std::move(path));
    mismatch(fmt::format("expected a mapping, found {}", kindWord(node)), node, path);
    return std::nullopt;
}

void DocumentDecoder::finish(const Fields& frame, std::string_view hint)
{
    for (std::size_t i = 0; i < frame.entries().size(); ++i) {
        if (frame.isTaken(i))
            continue;
        const auto& entry = frame.entries()[i];
        auto message = fmt::format("unknown field '{}'", entry.key);
        if (!hint.empty())
            message += fmt::format(" ({})", hint);
        report("unknown-field", std::move(message), entry.line, entry.column,
               frame.pathOf(entry.key));
    }
}

// MARK: Reporting

std::string_view DocumentDecoder::kindWord(const YNode& node) noexcept
{
    switch (node.kind()) {
    case YNode::Kind::boolean:
        return "boolean";
    case YNode::Kind::integer:
        return "integer";
    case YNode::Kind::number:
        return "number";
    case YNode::Kind::string:
        return "string";
    case YNode::Kind::seq:
        return "sequence";
    case YNode::Kind::map:
        return "mapping";
    case YNode::Kind::null:
        return "null";
    }
    std::unreachable();
}

void DocumentDecoder::report(std::string code, std::string message, int line, int column,
                             std::string path)
{
    m_diagnostics.push_back(WorkflowDiagnostic{
        .severity = WorkflowDiagnostic::Severity::error,
        .code = std::move(code),
        .message = std::move(message),
        .line = line,
        .column = column,
        .stepID = m_currentStep,
        .path = std::move(path),
    });
}

void DocumentDecoder::report(std::string code, std::string message, const YNode& at,
                             std::string path)
{
    report(std::move(code), std::move(message), at.line, at.column, std::move(path));
}

void DocumentDecoder::mismatch(std::string message, const YNode& at, const std::string& path)
{
    report("type-mismatch", std::move(message), at, path);
}

void DocumentDecoder::note(std::string text)
{
    m_notes.push_back(std::move(text));
}

void DocumentDecoder::refuseNonFinite(double number, const YNode& at, const std::string& path)
{
    report("non-finite-number",
           fmt::format("'{}' is not a finite number; write a finite number, or quote it to keep it "
                       "as text",
                       expressionText(number)),
           at, path);
}

void DocumentDecoder::refuseNonFiniteIn(const YNode& node, const std::string& path)
{
    if (!holdsNonFinite(node))
        return;
    if (const auto* number = node.asDouble()) {
        refuseNonFinite(*number, node, path);
    } else if (const auto* elements = node.asSeq()) {
        for (std::size_t i = 0; i < elements->size(); ++i)
            refuseNonFiniteIn((*elements)[i], fmt::format("{}[{}]", path, i));
    } else {
        for (const auto& entry : *node.asMap())
            refuseNonFiniteIn(entry.value, fmt::format("{}.{}", path, entry.key));
    }
}

// MARK: Typed readers

std::optional<std::string> DocumentDecoder::readString(const YNode* node, const std::string& path)
{
    if (!node)
        return std::nullopt;
    if (const auto* text = node->asString())
        return *text;
    mismatch(fmt::format("expected a string, found {} (quote the value)", kindWord(*node)), *node,
             path);
    return std::nullopt;
}

std::optional<std::string> DocumentDecoder::readExpression(const YNode* node,
                                                           const std::string& path)
{
    if (!node)
        return std::nullopt;
    if (const auto* text = node->asString())
        return *text;
    if (const auto* integer = node->asInt())
        return std::to_string(*integer);
    if (const auto* number = node->asDouble())
        return expressionText(*number);
    if (const auto* flag = node->asBool())
        return *flag ? "true" : "false";
    mismatch(fmt::format("expected an expression string, found {}", kindWord(*node)), *node, path);
    return std::nullopt;
}

std::optional<bool> DocumentDecoder::readBool(const YNode* node, const std::string& path)
{
    if (!node)
        return std::nullopt;
    if (const auto* flag = node->asBool())
        return *flag;
    mismatch(fmt::format("expected true or false, found {}", kindWord(*node)), *node, path);
    return std::nullopt;
}

std::optional<std::int64_t> DocumentDecoder::readInt(const YNode* node, const std::string& path)
{
    if (!node)
        return std::nullopt;
    if (const auto* integer = node->asInt())
        return *integer;
    if (const auto* number = node->asDouble()) {
        if (const auto whole = wholeNumber(*number))
            return whole;
    }
    mismatch(fmt::format("expected an integer, found {}", kindWord(*node)), *node, path);
    return std::nullopt;
}

std::optional<double> DocumentDecoder::readDouble(const YNode* node, const std::string& path)
{
    if (!node)
        return std::nullopt;
    if (const auto* number = node->asDouble()) {
        if (std::isfinite(*number))
            return *number;
        refuseNonFinite(*number, *node, path);
        return std::nullopt;
    }
    if (const auto* integer = node->asInt())
        return static_cast<double>(*integer);
    mismatch(fmt::format("expected a number, found {}", kindWord(*node)), *node, path);
    return std::nullopt;
}

std::vector<std::string> DocumentDecoder::readStringList(const YNode* node,
                                                         const std::string& path)
{
    if (!node || node->isNull())
        return {};
    if (const auto* text = node->asString())
        return {*text};
    const auto* elements = node->asSeq();
    if (!elements) {
        mismatch(fmt::format("expected a list of strings, found {}", kindWord(*node)), *node, path);
        return {};
    }
    std::vector<std::string> texts;
    texts.reserve(elements->size());
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const auto& element = (*elements)[i];
        if (const auto* text = element.asString())
            texts.push_back(*text);
        else
            readString(&element, fmt::format("{}[{}]", path, i));
    }
    return texts;
}

JSONValue::Object DocumentDecoder::readObject(const YNode* node, const std::string& path)
{
    if (!node || node->isNull())
        return {};
    if (!node->asMap()) {
        mismatch(fmt::format("expected a mapping, found {}", kindWord(*node)), *node, path);
        return {};
    }
    auto json = readJSON(*node, path);
    return std::move(*json.asObject());
}

JSONValue DocumentDecoder::readJSON(const YNode& node, const std::string& path)
{
    refuseNonFiniteIn(node, path);
    return node.json();
}

std::span<const YNode> DocumentDecoder::readSequence(const YNode* node, const std::string& path)
{
    if (!node || node->isNull())
        return {};
    if (const auto* elements = node->asSeq())
        return *elements;
    mismatch(fmt::format("expected a list, found {}", kindWord(*node)), *node, path);
    return {};
}

// The Fields readers make a key's path only for a value that is there, since
// most optional keys are absent.

std::optional<std::string> DocumentDecoder::readString(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readString(node, frame.pathOf(key)) : std::nullopt;
}

std::optional<std::string> DocumentDecoder::readExpression(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readExpression(node, frame.pathOf(key)) : std::nullopt;
}

std::optional<bool> DocumentDecoder::readBool(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readBool(node, frame.pathOf(key)) : std::nullopt;
}

std::optional<std::int64_t> DocumentDecoder::readInt(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readInt(node, frame.pathOf(key)) : std::nullopt;
}

std::optional<double> DocumentDecoder::readDouble(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readDouble(node, frame.pathOf(key)) : std::nullopt;
}

std::vector<std::string> DocumentDecoder::readStringList(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readStringList(node, frame.pathOf(key)) : std::vector<std::string>{};
}

JSONValue::Object DocumentDecoder::readObject(Fields& frame, std::string_view key)
{
    const auto* node = frame.take(key);
    return node ? readObject(node, frame.pathOf(key)) : JSONValue::Object{};
}

// MARK: Top level

std::optional<WorkflowDocument> DocumentDecoder::decode(const YNode& root)
{
    assert(!m_decoded && "a decoder reads one document; its result looks at every diagnostic");
    m_decoded = true;

    auto frame = fields(root, "");
    if (!frame)
        return std::nullopt;

    WorkflowDocument document;
    if (const auto* node = frame->take("apiVersion")) {
        if (auto version = readString(node, "apiVersion");
            version && *version != WorkflowDocument::currentAPIVersion) {
            report("unsupported-version",
                   fmt::format("unsupported apiVersion '{}'; this build reads '{}'", *version,
                               WorkflowDocument::currentAPIVersion),
                   *node, "apiVersion");
        }
    }
    if (const auto* node = frame->take("kind")) {
        if (auto kind = readString(node, "kind");
            kind && *kind != WorkflowDocument::automationKind) {
            report("unsupported-kind",
                   fmt::format("unsupported kind '{}'; expected '{}'", *kind,
                               WorkflowDocument::automationKind),
                   *node, "kind");
        }
    }

    if (const auto* node = frame->take("metadata")) {
        if (auto metadata = fields(*node, "metadata")) {
            auto id = readString(*metadata, "id");
            auto name = readString(*metadata, "name");
            if (id && name) {
                document.metadata.id = std::move(*id);
                document.metadata.name = std::move(*name);
            } else if (id) {
                document.metadata.id = *id;
                document.metadata.name = std::move(*id);
            } else if (name) {
                document.metadata.id = WorkflowMetadata::slug(*name);
                document.metadata.name = std::move(*name);
                note("metadata.id is derived from metadata.name and will be written explicitly");
            } else {
                report("missing-field", "metadata needs a 'name' (and optionally an 'id')", *node,
                       "metadata");
            }
            document.metadata.description = readString(*metadata, "description").value_or("");
            document.metadata.tags = readStringList(*metadata, "tags");
            finish(*metadata);
        }
    } else {
        report("missing-field", "missing 'metadata'", root, "metadata");
    }

    if (const auto* node = frame->take("spec")) {
        if (auto spec = decodeSpec(*node))
            document.spec = std::move(*spec);
    } else {
        report("missing-field", "missing 'spec'", root, "spec");
    }

    finish(*frame);

    if (!m_diagnostics.empty()) {
        m_partial = Partial{std::move(document), unsurePaths()};
        return std::nullopt;
    }
    return document;
}

bool DocumentDecoder::Partial::covers(std::string_view path) const
{
    return std::ranges::any_of(unsure, [path](const std::string& unsurePath) {
        if (!path.starts_with(unsurePath))
            return false;
        const auto rest = path.substr(unsurePath.size());
        return unsurePath.empty() || rest.empty() || rest.front() == '.' || rest.front() == '[';
    });
}

// What a check of the partial document may misjudge: each reported value;
// the whole element (a parameter, a trigger, a case) that holds one, since
// its other fields are judged with the faulty one at its default; and a
// stand-in's kind. A step keeps its common fields and what it holds, which
// were read as written.
std::vector<std::string> DocumentDecoder::unsurePaths() const
{
    const auto isStandIn = [this](const std::string& path) {
        return std::ranges::find(m_standIns, path) != m_standIns.end();
    };
    std::vector<std::string> unsure;
    for (const auto& standIn : m_standIns)
        unsure.push_back(standIn + ".set");
    for (const auto& diagnostic : m_diagnostics) {
        if (isStandIn(diagnostic.path))
            continue; // its kind is the stand-in's, above
        unsure.push_back(diagnostic.path);
        // The element the value sits in, unless that is a step.
        auto element = diagnostic.path;
        const auto bracket = element.rfind('[');
        if (bracket == std::string::npos)
            continue;
        if (const auto close = element.find(']', bracket); close != std::string::npos)
            element.resize(close + 1);
        if (element != diagnostic.path && !m_stepPaths.contains(element))
            unsure.push_back(std::move(element));
    }
    return unsure;
}

} // namespace tarq::workflow
