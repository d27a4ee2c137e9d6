#include "workflow/document/WorkflowCodec.h"

#include "workflow/document/BuiltInWorkflows.h"
#include "workflow/document/WorkflowParseError.h"

#include "workflow/document/tests/CodecCorpus.h"
#include "workflow/document/tests/DecoderTesting.h"
#include "tests/support/Thrown.h"

#include "core/CodingError.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace tarq::workflow {

// A record that stores a document inside it, as run records do.
struct StoredRun {
    std::string runID;
    WorkflowDocument document;
};
TARQ_CODABLE(StoredRun, runID, document);

namespace {

using Notes = std::vector<std::string>;

constexpr const char* kCanonicalNote = "the text would be rewritten in canonical form: key order, "
                                       "quoting, indentation and blank lines are normalised";

// Lines 1 to 7; spec.steps[0].with sits at 7:7 and its path key at 7:14.
constexpr const char* kSmall = "apiVersion: tarqsys/v1\n"
                               "kind: Automation\n"
                               "metadata:\n"
                               "  id: small\n"
                               "  name: Small\n"
                               "spec:\n"
                               "  steps:\n"
                               "    - id: list\n"
                               "      tool: filesystem.list\n"
                               "      with: {path: ~/Reports}\n";

WorkflowDocument smallDocument()
{
    return WorkflowCodec::parse(kSmall);
}

std::vector<WorkflowDocument> corpus()
{
    std::vector<WorkflowDocument> documents = {testing::everyFeatureDocument(), smallDocument()};
    WorkflowDocument empty;
    empty.metadata = {"empty", "", "", {}};
    documents.push_back(empty);
    // Shorthand forms, normalised on reading.
    documents.push_back(WorkflowCodec::parse(
        "metadata: {name: Short forms}\n"
        "spec:\n"
        "  trigger: manual\n"
        "  permissions: {clipboard: true, screen: true, network: {hosts: [a.example]},"
        " runtimes: [bash]}\n"
        "  steps:\n"
        "    - {id: a, tool: x.y, retry: 2}\n"
        "    - {id: b, needs: [a], verifier: checks}\n"
        "    - {id: c, parallel: [{steps: [{id: d, fail: no}]}]}\n"));
    for (const auto& example : BuiltInWorkflows::all())
        documents.push_back(example.document());
    return documents;
}

TEST(WorkflowCodecTest, EmittedTextReadsBackToTheSameDocument)
{
    const auto documents = corpus();
    ASSERT_GT(documents.size(), 5u) << "the shipped examples are part of the corpus";
    for (const auto& document : documents) {
        for (const auto format : {WorkflowFormat::yaml, WorkflowFormat::json}) {
            const auto text = WorkflowCodec::emit(document, format);
            const auto again = WorkflowCodec::parse(text, format);
            EXPECT_EQ(again, document) << text;
            EXPECT_EQ(WorkflowCodec::emit(again, format), text);
            EXPECT_EQ(WorkflowCodec::roundTripLoss(text, format), Notes{}) << text;
        }
    }
}

TEST(WorkflowCodecTest, ReadsEitherFormatWhicheverItIsTold)
{
    const auto document = smallDocument();
    const auto json = WorkflowCodec::emit(document, WorkflowFormat::json);
    EXPECT_EQ(WorkflowCodec::parse(json, WorkflowFormat::yaml), document);
    EXPECT_EQ(WorkflowCodec::parse(kSmall, WorkflowFormat::json), document);
}

TEST(WorkflowCodecTest, RefusesWithTheReaderOrTheDecoderDiagnostics)
{
    const auto syntax = test::thrown<WorkflowParseError>(
        [] { WorkflowCodec::parse("metadata:\n  id: [a,\n"); });
    ASSERT_TRUE(syntax);
    const WorkflowDiagnostic expected{
        .code = "syntax", .message = "unterminated flow collection", .line = 2, .column = 7};
    EXPECT_EQ(syntax->diagnostics(), std::vector<WorkflowDiagnostic>{expected});

    const auto decoded = test::thrown<WorkflowParseError>(
        [] { WorkflowCodec::parse("metadata: {id: a}\nspec: {steps: [{id: s}], budget: 1}\n"); });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->errorDescription(),
              "error 2:34 expected a mapping, found integer (spec.budget)\n"
              "error 2:16 [s] step has no kind; add exactly one of: tool, agent, if, switch, "
              "foreach, parallel, while, approval, delay, set, transform, verify, subworkflow, "
              "notify, fail, output (spec.steps[0])");
}

TEST(WorkflowCodecTest, TellsTheFormatByTheFirstCharacter)
{
    const struct {
        const char* label;
        std::string text;
        WorkflowFormat format;
    } cases[] = {
        {"empty", "", WorkflowFormat::yaml},
        {"only blanks", " \t\r\n", WorkflowFormat::yaml},
        {"a brace after a byte-order mark and blank lines", "\uFEFF\n \r\n\t{\"a\": 1}",
         WorkflowFormat::json},
        {"a comment before the brace", "# c\n{}", WorkflowFormat::yaml},
        {"a bracket", "[1]", WorkflowFormat::yaml},
        {"a key", "metadata: {}", WorkflowFormat::yaml},
    };
    for (const auto& row : cases)
        EXPECT_EQ(WorkflowCodec::detectFormat(row.text), row.format) << row.label;
}

TEST(WorkflowCodecTest, ListsWhatRewritingWouldLose)
{
    const std::string canonical = WorkflowCodec::emit(smallDocument(), WorkflowFormat::yaml);
    std::string thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen += "# note\n";
    const struct {
        const char* label;
        std::string source;
        WorkflowFormat format;
        Notes notes;
    } cases[] = {
        {"canonical text", canonical, WorkflowFormat::yaml, {}},
        {"a text that does not parse", "metadata: [\n", WorkflowFormat::yaml,
         {"the source does not parse, so it cannot be rewritten from the model: unterminated "
          "flow collection"}},
        {"a text that is not an automation", "metadata: {id: a}\n", WorkflowFormat::yaml,
         {"the source is not a valid automation, so it cannot be rewritten from the model: "
          "missing 'spec'"}},
        {"a comment line and a comment after a value",
         "# about\n" + canonical.substr(0, canonical.size() - 1) + "   # trailing\n",
         WorkflowFormat::yaml,
         {"2 comments would be removed (lines 1, 12)"}},
        {"one comment, indented on its own line",
         canonical.substr(0, 23) + "  # c\n" + canonical.substr(23), WorkflowFormat::yaml,
         {"1 comment would be removed (line 2)"}},
        {"thirteen comments", thirteen + canonical, WorkflowFormat::yaml,
         {"13 comments would be removed (lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, …)"}},
        {"a document marker", "---\n" + canonical, WorkflowFormat::yaml,
         {"the leading '---' document marker would be removed", kCanonicalNote}},
        {"decoder notes, then the rewrite",
         "metadata: {name: Only Name}\nspec: {trigger: manual}\n", WorkflowFormat::yaml,
         {"metadata.id is derived from metadata.name and will be written explicitly",
          "'spec.trigger' is written as the list 'spec.triggers'", kCanonicalNote}},
        {"block YAML rewritten as JSON", canonical, WorkflowFormat::json, {kCanonicalNote}},
        {"indented differently", "metadata:\n    id: a\n    name: a\nspec:\n    steps: []\n",
         WorkflowFormat::yaml, {kCanonicalNote}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(WorkflowCodec::roundTripLoss(row.source, row.format), row.notes) << row.label;
}

TEST(WorkflowCodecTest, MapsModelPathsToTheirKeysAndNodes)
{
    using P = WorkflowSourcePosition;
    const std::map<std::string, WorkflowSourcePosition> expected = {
        {"", P{1, 1}},
        {"apiVersion", P{1, 1}},
        {"kind", P{2, 1}},
        {"metadata", P{3, 1}},
        {"metadata.id", P{4, 3}},
        {"metadata.name", P{5, 3}},
        {"spec", P{6, 1}},
        {"spec.steps", P{7, 3}},
        {"spec.steps[0]", P{8, 7}},
        {"spec.steps[0].id", P{8, 7}},
        {"spec.steps[0].tool", P{9, 7}},
        {"spec.steps[0].with", P{10, 7}},
        {"spec.steps[0].with.path", P{10, 14}},
    };
    EXPECT_EQ(WorkflowCodec::sourcePositions(kSmall), expected);
    EXPECT_EQ(WorkflowCodec::sourcePositions("a: [").size(), 0u);

    const auto json = WorkflowCodec::sourcePositions("{\n  \"spec\": {\"steps\": [1]}\n}");
    EXPECT_EQ(json.at(""), (P{1, 1}));
    EXPECT_EQ(json.at("spec"), (P{2, 3}));
    EXPECT_EQ(json.at("spec.steps[0]"), (P{2, 22}));
}

TEST(WorkflowCodecTest, PlacesDiagnosticsAtTheNearestEnclosingPath)
{
    const struct {
        const char* path;
        int line;
        int column;
    } cases[] = {
        {"spec.steps[0].with.missing", 10, 7},
        {"spec.steps[0].with.path", 10, 14},
        {"spec.steps[3].with", 7, 3},
        {"spec.steps[0]", 8, 7},
        {"spec.layout.a[b", 6, 1},
        {"elsewhere", 1, 1},
        {"", 1, 1},
    };
    std::vector<WorkflowDiagnostic> diagnostics;
    for (const auto& row : cases)
        diagnostics.push_back({.code = "c", .message = row.path, .path = row.path});
    diagnostics.push_back({.code = "placed", .line = 9, .column = 9, .path = "spec"});

    const auto located = WorkflowCodec::locate(diagnostics, kSmall);
    ASSERT_EQ(located.size(), diagnostics.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto expected = diagnostics[i];
        expected.line = cases[i].line;
        expected.column = cases[i].column;
        EXPECT_EQ(located[i], expected) << cases[i].path;
    }
    EXPECT_EQ(located.back(), diagnostics.back());
    EXPECT_EQ(WorkflowCodec::locate(diagnostics, "a: ["), diagnostics);

    // A dotted key spells the same path as a nested one; the later node wins.
    const auto repeated = WorkflowCodec::locate({{.code = "c", .path = "a.b"}}, "a:\n  b: 1\na.b: 2\n");
    EXPECT_EQ(repeated.front().line, 3);
    EXPECT_EQ(repeated.front().column, 1);
}

TEST(WorkflowCodecTest, DiagnosesWithTheValidatorAndPlacesItsFindings)
{
    std::vector<WorkflowDocument> validated;
    const WorkflowValidation validate = [&](const WorkflowDocument& document) {
        validated.push_back(document);
        return std::vector<WorkflowDiagnostic>{
            {.severity = WorkflowDiagnostic::Severity::warning,
             .code = "unknown-tool",
             .message = "unknown tool",
             .stepID = "list",
             .path = "spec.steps[0].tool"},
            {.code = "placed", .message = "kept", .line = 2, .column = 3},
        };
    };

    const auto accepted = WorkflowCodec::diagnose(kSmall, WorkflowFormat::yaml, validate);
    EXPECT_EQ(accepted.document, smallDocument());
    ASSERT_EQ(accepted.diagnostics.size(), 2u);
    EXPECT_EQ(accepted.diagnostics[0].description(),
              "warning 9:7 [list] unknown tool (spec.steps[0].tool)");
    EXPECT_EQ(accepted.diagnostics[1].line, 2);
    EXPECT_EQ(validated, std::vector<WorkflowDocument>{smallDocument()});

    // A refused text: the decoder's diagnostics, then the validator's findings
    // in what it could read; one about the part it could not read is left out.
    const auto refused = WorkflowCodec::diagnose("metadata: {id: a}\nspec:\n  steps: {}\n",
                                                 WorkflowFormat::yaml, validate);
    EXPECT_EQ(refused.document, std::nullopt);
    ASSERT_EQ(refused.diagnostics.size(), 2u);
    EXPECT_EQ(refused.diagnostics[0].description(),
              "error 3:10 expected a list, found mapping (spec.steps)");
    EXPECT_EQ(refused.diagnostics[1].code, "placed");
    ASSERT_EQ(validated.size(), 2u);
    EXPECT_EQ(validated[1].metadata.id, "a");

    const auto syntax = WorkflowCodec::diagnose("spec: [\n", WorkflowFormat::yaml, validate);
    EXPECT_EQ(syntax.document, std::nullopt);
    ASSERT_EQ(syntax.diagnostics.size(), 1u);
    EXPECT_EQ(syntax.diagnostics[0].code, "syntax");
    EXPECT_EQ(validated.size(), 2u) << "a text that does not parse never reaches the validator";

    EXPECT_EQ(WorkflowCodec::diagnose(kSmall, WorkflowFormat::yaml, {}).diagnostics,
              std::vector<WorkflowDiagnostic>{});
}

// An unknown key on a step is named on its line, and the document's other
// errors (a cycle, also through that step, and a bad expression) come with it,
// each on its own line; the step's kind is never judged.
TEST(WorkflowCodecTest, DiagnosesEveryErrorOfATextWithAStepOfNoKind)
{
    constexpr std::string_view text = "metadata: {id: trip, name: Trip}\n"
                                      "spec:\n"
                                      "  steps:\n"
                                      "    - id: a\n"
                                      "      needs: [b]\n"
                                      "      notify: \"${{ steps.b.output. }}\"\n"
                                      "    - id: b\n"
                                      "      needs: [a]\n"
                                      "      notify: done\n"
                                      "    - id: c\n"
                                      "      needs: [d]\n"
                                      "      teleport: moon\n"
                                      "    - id: d\n"
                                      "      needs: [c]\n"
                                      "      notify: done\n";
    const auto diagnosis = WorkflowCodec::diagnose(text, WorkflowFormat::yaml, {}, {}, {});
    EXPECT_EQ(diagnosis.document, std::nullopt);
    std::vector<std::string> found;
    for (const auto& diagnostic : diagnosis.diagnostics)
        found.push_back(fmt::format("{} {}:{} {}", diagnostic.code, diagnostic.line,
                                    diagnostic.column, diagnostic.path));
    const std::vector<std::string> expected = {
        "invalid-step-kind 10:7 spec.steps[2]",
        "unknown-field 12:7 spec.steps[2].teleport",
    };
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(std::vector(found.begin(), found.begin() + 2), expected);
    const auto has = [&](std::string_view code, int line) {
        return std::ranges::any_of(diagnosis.diagnostics, [&](const WorkflowDiagnostic& each) {
            return each.code == code && each.line == line;
        });
    };
    EXPECT_TRUE(has("dependency-cycle", 5) || has("dependency-cycle", 8)) << fmt::format("{}", found);
    EXPECT_TRUE(has("dependency-cycle", 11) || has("dependency-cycle", 14))
        << "the cycle through the step of no kind: " << fmt::format("{}", found);
    EXPECT_TRUE(has("expression-syntax", 6)) << fmt::format("{}", found);
    EXPECT_FALSE(std::ranges::any_of(diagnosis.diagnostics,
                                     [](const WorkflowDiagnostic& each) {
                                         return each.path.starts_with("spec.steps[2].set");
                                     }))
        << "nothing about the kind that stands in for the unread one";
}

// What the checks would find only because a part was read at its default is
// not said: the text never said it.
TEST(WorkflowCodecTest, LeavesOutFindingsAboutWhatTheDecoderCouldNotRead)
{
    const struct {
        const char* label;
        std::string spec;
        std::vector<std::string> codes;
    } cases[] = {
        {"a parameter of an unknown type keeps its default unjudged",
         "  parameters: [{name: n, type: nubmer, default: 5}]\n"
         "  steps: [{id: a, set: {x: \"${{ params.n }}\"}}]\n",
         {"invalid-value"}},
        {"a rejected kind is not judged, its needs are",
         "  steps: [{id: a, tool: 5, needs: [a]}]\n", {"type-mismatch", "self-need"}},
    };
    for (const auto& row : cases) {
        const auto diagnosis = WorkflowCodec::diagnose("metadata: {id: w}\nspec:\n" + row.spec,
                                                       WorkflowFormat::yaml, {}, {}, {});
        std::vector<std::string> codes;
        for (const auto& each : diagnosis.diagnostics)
            if (each.severity == WorkflowDiagnostic::Severity::error)
                codes.push_back(each.code);
        EXPECT_EQ(codes, row.codes) << row.label;
    }
}

TEST(WorkflowCodecTest, StoresADocumentAsItsCanonicalJSONObject)
{
    const auto document = testing::everyFeatureDocument();
    const auto stored = encode(StoredRun{"run-1", document});
    EXPECT_EQ(*stored.find("document"), document.jsonValue());
    EXPECT_EQ(decode<StoredRun>(stored).document, document);

    // What the writers leave out comes back as the decoder's defaults.
    const auto sparse = WorkflowDocument::fromJSONValue(
        JSONValue::object({{"metadata", JSONValue::object({{"name", "Two Words"}})},
                           {"spec", JSONValue::object()}}));
    EXPECT_EQ(sparse.metadata.id, "two-words");
    EXPECT_EQ(sparse.apiVersion, WorkflowDocument::currentAPIVersion);

    auto broken = stored;
    broken.set("document", JSONValue::object({{"metadata", JSONValue::array()}}));
    const auto error = test::thrown<DecodingError>([&] { decode<StoredRun>(broken); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error->description(), "error expected a mapping, found sequence (metadata)\n"
                                    "error missing 'spec' (spec)");
    EXPECT_EQ(error->path(), std::vector<std::string>{"key \"document\""});
}

TEST(WorkflowCodecTest, StoresADiagnosticWithItsSevenKeys)
{
    const WorkflowDiagnostic withStep{WorkflowDiagnostic::Severity::warning, "code", "message", 3,
                                      5, "fetch", "spec.budget"};
    const auto json = encode(withStep);
    EXPECT_EQ(json.serialized(), R"({"code":"code","column":5,"line":3,"message":"message",)"
                                 R"("path":"spec.budget","severity":"warning","stepID":"fetch"})");
    EXPECT_EQ(decode<WorkflowDiagnostic>(json), withStep);

    const WorkflowDiagnostic withoutStep{.code = "c", .message = "m", .path = "p"};
    const auto plain = encode(withoutStep);
    EXPECT_EQ(plain.find("stepID"), nullptr);
    EXPECT_EQ(decode<WorkflowDiagnostic>(plain), withoutStep);

    auto unknownSeverity = json;
    unknownSeverity.set("severity", "fatal");
    auto missingCode = json;
    missingCode.remove("code");
    auto extraKey = json;
    extraKey.set("hint", "ignored");
    EXPECT_THROW(decode<WorkflowDiagnostic>(unknownSeverity), DecodingError);
    EXPECT_THROW(decode<WorkflowDiagnostic>(missingCode), DecodingError);
    EXPECT_EQ(decode<WorkflowDiagnostic>(extraKey), withStep);
}

} // namespace
} // namespace tarq::workflow
