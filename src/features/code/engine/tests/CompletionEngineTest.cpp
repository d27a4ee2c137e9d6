#include "features/code/engine/CompletionEngine.h"

#include "features/code/engine/WorkflowSnippets.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

namespace cc = completion_context;
using Kind = CompletionItem::Kind;

std::vector<std::u16string> labels(const std::vector<CompletionItem>& items) {
    std::vector<std::u16string> result;
    for (const auto& item : items)
        result.push_back(item.label);
    return result;
}

ToolManifest manifest(std::string id, JSONValue input = JSONValue::object(),
                      JSONValue output = JSONValue::object()) {
    ToolManifest tool;
    tool.identifier = std::move(id);
    tool.summary = "Does " + tool.identifier;
    tool.inputSchema = JSONSchema(std::move(input));
    tool.outputSchema = JSONSchema(std::move(output));
    return tool;
}

JSONValue typed(const char* type, const char* description = nullptr) {
    auto node = JSONValue::object({{"type", type}});
    if (description != nullptr)
        node.set("description", description);
    return node;
}

std::shared_ptr<const std::vector<ToolManifest>> tools() {
    auto read = manifest(
        "fs.read",
        JSONValue::object({{"properties", JSONValue::object({{"path", typed("string", "File to read")},
                                                             {"encoding", typed("string")},
                                                             {"limit", typed("integer")}})},
                           {"required", JSONValue::array({"path", "ghost"})}}),
        JSONValue::object({{"properties", JSONValue::object({{"text", typed("string", "The contents")},
                                                             {"bytes", typed("integer")}})}}));
    read.defaultTier = ApprovalTier::reversibleWrite;
    read.sideEffect = SideEffect::write;
    return std::make_shared<const std::vector<ToolManifest>>(std::vector<ToolManifest>{
        read, manifest("reader.open"), manifest("clipboard.read"), manifest("readme.show"),
        manifest("net.get")});
}

const std::u16string kWorkflow = u"apiVersion: tarqsys/v1\n"
                                  u"metadata:\n"
                                  u"  id: meta\n"
                                  u"spec:\n"
                                  u"  parameters:\n"
                                  u"    - name: folder\n"
                                  u"      type: path\n"
                                  u"    - name: \"limit\" # at most\n"
                                  u"  variables:\n"
                                  u"    count: 0\n"
                                  u"    nested:\n"
                                  u"      inner: 1\n"
                                  u"    label: x\n"
                                  u"  steps:\n"
                                  u"    - tool: orphan.tool\n"
                                  u"    - id: fetch\n"
                                  u"      tool: fs.read\n"
                                  u"    - name: n\n"
                                  u"      tool: net.get\n"
                                  u"      id: late\n"
                                  u"    - id: 'check'\n"
                                  u"      with:\n"
                                  u"        id: not-a-step\n"
                                  u"    - id: fetch\n";

TEST(CompletionCatalogTest, ScrapesStepsParametersAndVariables) {
    const auto catalog = CompletionCatalog::scrape(kWorkflow, tools(), {u"general"});
    EXPECT_EQ(catalog.stepIDs, (std::vector<std::u16string>{u"fetch", u"check"}));
    // The net.get item has no id of its own on its dash line, so its tool
    // replaces fetch's.
    EXPECT_EQ(catalog.stepTools, (std::map<std::u16string, std::u16string>{{u"fetch", u"net.get"}}));
    EXPECT_EQ(catalog.parameters, (std::vector<std::u16string>{u"folder", u"limit"}));
    EXPECT_EQ(catalog.variables, (std::vector<std::u16string>{u"count", u"nested", u"label"}));
    EXPECT_EQ(catalog.agents, std::vector<std::u16string>{u"general"});
    EXPECT_EQ(catalog.toolList().size(), 5u);
}

TEST(CompletionCatalogTest, JSONTextsGiveEveryQuotedId) {
    const auto catalog = CompletionCatalog::scrape(
        u"{\"metadata\": {\"id\": \"meta\"},\n \"spec\": {\"steps\": [{\"id\": \"a\", \"tool\": \"fs.read\"},"
        u" {\"id\" : \"b-2\"}, {\"id\": \"a\"}, {\"id\": \"9bad\"}]}}",
        nullptr);
    EXPECT_EQ(catalog.stepIDs, (std::vector<std::u16string>{u"meta", u"a", u"b-2"}));
    EXPECT_TRUE(catalog.stepTools.empty());
    EXPECT_TRUE(catalog.parameters.empty());
    EXPECT_TRUE(CompletionCatalog::scrape(u"{\"id\": \"a\"}", nullptr).stepIDs.empty());
}

TEST(CompletionEngineTest, StepKeysOfAnItem) {
    const CompletionCatalog catalog;
    const auto empty = CompletionEngine::candidates(cc::StepKey{u"", {}}, catalog);
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_EQ(empty[0], CompletionItem(u"id", u"id: ", u"field", u"Unique identifier of the step", Kind::key));
    EXPECT_EQ(empty[1], CompletionItem(u"tool", u"tool: ", u"step kind",
                                       u"Calls a tool with the arguments in with:", Kind::keyword));
    EXPECT_EQ(empty[16].label, u"output");
    EXPECT_EQ(empty[17], CompletionItem(u"name", u"name: ", u"field", u"Display name", Kind::key));

    const auto toolStep = CompletionEngine::candidates(cc::StepKey{u"", {u"tool"}}, catalog);
    EXPECT_EQ(labels(toolStep), (std::vector<std::u16string>{u"id", u"with", u"name", u"needs", u"when",
                                                              u"retry", u"timeoutSeconds",
                                                              u"continueOnError", u"onError"}));
    EXPECT_EQ(toolStep[1].detail, u"tool");

    // The first kind of the table that is present decides; present keys go.
    const auto foreachStep =
        CompletionEngine::candidates(cc::StepKey{u"", {u"id", u"foreach", u"tool", u"as", u"needs"}}, catalog);
    EXPECT_EQ(labels(foreachStep), (std::vector<std::u16string>{u"with", u"name", u"when", u"retry",
                                                                 u"timeoutSeconds", u"continueOnError",
                                                                 u"onError"}));
    EXPECT_EQ(labels(CompletionEngine::candidates(cc::StepKey{u"", {u"delay"}}, catalog)).size(), 8u);
}

TEST(CompletionEngineTest, RankingPutsPrefixMatchesBeforeOtherMatches) {
    const CompletionCatalog catalog{.tools = tools()};
    struct Case {
        std::u16string prefix;
        std::vector<std::u16string> labels;
    };
    const Case cases[] = {
        {u"read", {u"reader.open", u"readme.show", u"clipboard.read", u"fs.read"}},
        {u"READ", {u"reader.open", u"readme.show", u"clipboard.read", u"fs.read"}},
        {u"", {u"clipboard.read", u"fs.read", u"net.get", u"reader.open", u"readme.show"}},
        {u"zzz", {}},
        {u"fs.read", {}}, // complete already
        {u"FS.READ", {u"fs.read"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labels(CompletionEngine::candidates(cc::ToolID{c.prefix}, catalog)), c.labels)
            << std::string(c.prefix.begin(), c.prefix.end());

    const auto all = CompletionEngine::candidates(cc::ToolID{u"fs"}, catalog);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], CompletionItem(u"fs.read", std::nullopt, u"tier 1 \u00b7 write", u"Does fs.read", Kind::tool));
    EXPECT_EQ(all[0].id(), u"tool:fs.read");
}

TEST(CompletionEngineTest, StepReferencesAndArguments) {
    auto catalog = CompletionCatalog::scrape(kWorkflow, tools());
    catalog.stepIDs.push_back(u"fetchAll");
    EXPECT_EQ(labels(CompletionEngine::candidates(cc::StepReference{u"", {u"check"}, u"x"}, catalog)),
              (std::vector<std::u16string>{u"fetch", u"fetchAll"}));
    EXPECT_EQ(labels(CompletionEngine::candidates(cc::StepReference{u"fetch", {}, u"fetchAll"}, catalog)),
              std::vector<std::u16string>{});
    const auto refs = CompletionEngine::candidates(cc::StepReference{u"", {}, u"fetch"}, catalog);
    EXPECT_EQ(refs[0], CompletionItem(u"check", std::nullopt, u"step", u"", Kind::step));

    const auto arguments = CompletionEngine::candidates(cc::ArgumentName{u"fs.read", u"", {u"limit"}}, catalog);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], CompletionItem(u"path", u"path: ", u"string \u00b7 required", u"File to read",
                                           Kind::argument));
    EXPECT_EQ(arguments[1], CompletionItem(u"encoding", u"encoding: ", u"string", u"", Kind::argument));
    EXPECT_TRUE(CompletionEngine::candidates(cc::ArgumentName{u"no.tool", u"", {}}, catalog).empty());
    EXPECT_TRUE(CompletionEngine::candidates(cc::ArgumentName{u"", u"", {}}, catalog).empty());
}

TEST(CompletionEngineTest, ExpressionRootsAndMembers) {
    const auto catalog = CompletionCatalog::scrape(kWorkflow, tools());
    const auto roots = CompletionEngine::candidates(cc::ExpressionRoot{u""}, catalog);
    ASSERT_EQ(roots.size(), 39u);
    EXPECT_EQ(roots[0], CompletionItem(u"params", u"params.", u"root", u"Parameters of this run", Kind::variable));
    EXPECT_EQ(roots[4], CompletionItem(u"len", u"len(", u"function", u"", Kind::function));
    EXPECT_EQ(roots[38], CompletionItem(u"null", std::nullopt, u"constant", u"", Kind::keyword));

    struct Case {
        const char* label;
        std::vector<std::u16string> path;
        std::vector<std::u16string> labels;
    };
    const Case cases[] = {
        {"params", {u"params"}, {u"folder", u"limit"}},
        {"vars", {u"vars"}, {u"count", u"nested", u"label"}},
        {"env", {u"env"}, {u"DATE", u"DATETIME", u"HOME", u"TIME", u"TIMESTAMP", u"TMPDIR", u"USER"}},
        {"steps", {u"steps"}, {u"fetch", u"check"}},
        {"a step's result", {u"steps", u"whatever"}, {u"output", u"status", u"error", u"attempts"}},
        {"an output without a manifest", {u"steps", u"fetch", u"output"}, {}},
        {"a parameter's member", {u"params", u"folder"}, {}},
        {"another root", {u"secrets"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labels(CompletionEngine::candidates(cc::ExpressionMember{c.path, u""}, catalog)), c.labels)
            << c.label;

    CompletionCatalog withTool = catalog;
    withTool.stepTools[u"fetch"] = u"fs.read";
    const auto output =
        CompletionEngine::candidates(cc::ExpressionMember{{u"steps", u"fetch", u"output"}, u""}, withTool);
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[1], CompletionItem(u"text", std::nullopt, u"string", u"The contents", Kind::variable));
    EXPECT_EQ(CompletionEngine::candidates(cc::ExpressionMember{{u"steps"}, u""}, withTool)[0].detail, u"fs.read");
}

TEST(CompletionEngineTest, MappingKeys) {
    const CompletionCatalog catalog;
    const auto root = CompletionEngine::candidates(cc::MappingKey{u"", u"", {u"kind"}}, catalog);
    EXPECT_EQ(labels(root), (std::vector<std::u16string>{u"apiVersion", u"metadata", u"spec"}));
    EXPECT_EQ(root[0], CompletionItem(u"apiVersion", u"apiVersion: tarqsys/v1", u"document",
                                      u"tarqsys/v1", Kind::key));
    EXPECT_EQ(root[1].insertText, u"metadata: ") << "a key of a nested block comes bare";
    EXPECT_EQ(
        CompletionEngine::candidates(cc::MappingKey{u"", u"k", {}}, catalog).front().insertText,
        u"kind: Automation");
    EXPECT_EQ(labels(CompletionEngine::candidates(cc::MappingKey{u"trigger", u"de", {}}, catalog)),
              (std::vector<std::u16string>{u"debounceSeconds"}));
    EXPECT_EQ(CompletionEngine::candidates(cc::MappingKey{u"retry", u"", {}}, catalog)[0].detail, u"retry");
    EXPECT_TRUE(CompletionEngine::candidates(cc::MappingKey{u"steps", u"", {}}, catalog).empty());
    EXPECT_TRUE(CompletionEngine::candidates(cc::None{}, catalog).empty());
}

TEST(CompletionEngineTest, TypeDescription) {
    const std::pair<JSONValue, std::string> cases[] = {
        {JSONValue::object({{"type", "array"}, {"items", typed("string")}}), "[string]"},
        {JSONValue::object({{"type", "array"}, {"items", JSONValue::object()}}), "array"},
        {JSONValue::object({{"type", "string"}, {"enum", JSONValue::array({"a", 1, "b"})}}), "a | b"},
        {JSONValue::object({{"enum", JSONValue::array({"a", "b"})}}), "any"},
        {JSONValue::object({{"type", JSONValue::array({"string", "null"})}}), "any"},
        {typed("boolean"), "boolean"},
        {JSONValue("string"), "any"},
    };
    for (const auto& [node, text] : cases)
        EXPECT_EQ(CompletionEngine::typeDescription(&node), text) << node.serialized();
    EXPECT_EQ(CompletionEngine::typeDescription(nullptr), "");
}

TEST(CompletionEngineTest, SnippetsCoverEveryStepKind) {
    std::vector<std::u16string> kinds;
    for (const auto& [kind, documentation] : CompletionEngine::stepKinds())
        kinds.emplace_back(kind);
    std::vector<std::u16string> snippets;
    for (const auto& snippet : WorkflowSnippets::stepKinds())
        snippets.emplace_back(snippet.id.begin(), snippet.id.end());
    EXPECT_EQ(snippets, kinds);
}

} // namespace
} // namespace tarq::features::code
