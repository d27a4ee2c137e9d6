#include "skills/TARQSkillsTools.h"

#include "skills/SkillError.h"
#include "skills/SkillText.h"

#include "core/NumberText.h"
#include "core/ToolError.h"

#include <algorithm>

namespace tarq::skills {

namespace {

ToolManifest baseManifest(std::string identifier, std::string name, std::string summary) {
    ToolManifest manifest;
    manifest.identifier = std::move(identifier);
    manifest.name = std::move(name);
    manifest.version = "1.0.0";
    manifest.summary = std::move(summary);
    manifest.family = "skill";
    manifest.outputSchema = JSONSchema::any();
    manifest.maxOutputBytes = 262'144;
    return manifest;
}

std::string joinedOr(const std::vector<std::string>& items, const std::string& none) {
    return items.empty() ? none : joined(items, ", ");
}

JSONSchema pathList() {
    return JSONSchema::array(JSONSchema::string("Absolute path, ~/path, or $input.<field>"));
}

} // namespace

SkillsProposeTool::SkillsProposeTool(SkillStore& store)
    : m_store(store),
      m_manifest(baseManifest(
          "skills.propose", "Propose a skill",
          "Propose a new reusable tool when no existing tool fits. Give a manifest (name, summary, runtime "
          "python or bash, input/output schemas, the exact file and network permissions it needs), the "
          "source, and tests with fixture files. The source reads its input as JSON on stdin and prints one "
          "JSON object on stdout. The package is analysed and its tests are run in a sandbox with no "
          "network. Nothing is installed: use skills.install afterwards, which asks the user.")) {
    m_manifest.inputSchema = JSONSchema::object(
        {{"name", JSONSchema::string("camelCase name; the tool becomes skill.<name>", std::nullopt,
                                     "^[a-z][A-Za-z0-9]{1,48}$")},
         {"title", JSONSchema::string("Human-readable name")},
         {"summary", JSONSchema::string("What the tool does, for a model choosing tools")},
         {"version", JSONSchema::string("major.minor.patch")},
         {"runtime", JSONSchema::string(std::nullopt, std::vector<std::string>{"python", "bash"})},
         {"source", JSONSchema::string("Complete source of the entry file")},
         {"inputSchema", JSONSchema(JSONValue::object(
                             {{"type", "object"}, {"description", "JSON Schema of the input object"}}))},
         {"outputSchema", JSONSchema(JSONValue::object(
                              {{"type", "object"}, {"description", "JSON Schema of the output object"}}))},
         {"fileRead", pathList()},
         {"fileWrite", pathList()},
         {"network", JSONSchema::array(JSONSchema::string("Host name"))},
         {"tests", JSONSchema::array(JSONSchema(JSONValue::object(
                       {{"type", "object"},
                        {"description", "{name, input, files, expectStatus, expectOutput, expectFiles}; "
                                        "$fixture in input is the scratch folder holding files"}})))}},
        {"name", "title", "summary", "runtime", "source", "inputSchema", "tests"}, false);
    m_manifest.sideEffect = SideEffect::external;
    m_manifest.defaultTier = ApprovalTier::consequential;
    m_manifest.defaultTimeoutSeconds = 300;
    m_manifest.concurrency = ToolConcurrency::serial;
}

ToolRequirements SkillsProposeTool::requirements(const ToolInput& input, const ToolExecutionContext&) const {
    std::string runtime = input.string("runtime");
    std::string title = input.optionalString("title").value_or("?");
    return {{Capability::ScriptRuntime{runtime}},
            ApprovalTier::consequential,
            "Analyse and test a proposed skill “" + title + "” (" + runtime +
                ") in a sandbox; nothing is installed"};
}

ToolResult SkillsProposeTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    std::string runtime = input.string("runtime");
    std::vector<SkillTestCase> tests;
    if (const JSONValue* list = input.arguments.find("tests")) {
        try {
            const JSONValue::Array* array = list->asArray();
            if (!array) throw std::runtime_error("tests is not an array");
            for (const JSONValue& test : *array) tests.push_back(SkillTestCase::fromJSON(test));
        } catch (const std::exception& error) {
            throw ToolError::invalidInput(std::string("tests could not be read: ") + error.what());
        }
    }
    SkillManifest manifest;
    std::string name = input.string("name");
    manifest.id = "skill." + name;
    manifest.name = input.string("title");
    manifest.version = input.optionalString("version").value_or("1.0.0");
    manifest.summary = input.string("summary");
    manifest.runtime = runtime;
    manifest.entry = runtime == "python" ? "main.py" : "main.sh";
    const JSONValue* inputSchema = input.arguments.find("inputSchema");
    const JSONValue* outputSchema = input.arguments.find("outputSchema");
    manifest.inputSchema = JSONSchema(inputSchema ? *inputSchema : JSONValue::object());
    manifest.outputSchema = JSONSchema(outputSchema ? *outputSchema : JSONValue::object());
    manifest.permissions = {input.strings("fileRead"), input.strings("fileWrite"), input.strings("network")};
    manifest.timeoutSeconds = 30;
    manifest.author = "agent:" + context.runID;
    manifest.tests = std::move(tests);
    std::map<std::string, std::string> sources{{manifest.entry, input.string("source")}};

    SkillDraft draft;
    try {
        draft = m_store.propose(manifest, sources, "agent:" + context.runID, context.stop);
    } catch (const SkillError& error) {
        throw ToolError::invalidInput(error.description().empty() ? "invalid skill" : error.description());
    }
    JSONValue::Array findings;
    for (const SkillFinding& finding : draft.findings) {
        findings.push_back(JSONValue::object({{"severity", SkillFinding::severityText(finding.severity)},
                                              {"file", finding.file},
                                              {"line", finding.line},
                                              {"message", finding.message}}));
    }
    JSONValue::Array results;
    for (const SkillTestResult& test : draft.tests) {
        results.push_back(
            JSONValue::object({{"name", test.name}, {"passed", test.passed}, {"detail", test.detail}}));
    }
    const bool installable = draft.installable();
    JSONValue output = JSONValue::object({{"draftID", draft.id},
                                          {"skillID", manifest.id},
                                          {"version", manifest.version},
                                          {"installable", installable},
                                          {"findings", JSONValue(std::move(findings))},
                                          {"tests", JSONValue(std::move(results))}});
    std::string summary =
        installable
            ? "Draft " + draft.id + " passed analysis and " +
                  counted(static_cast<std::int64_t>(draft.tests.size()), "test", "tests") +
                  "; ready for skills.install"
            : "Draft " + draft.id +
                  " is not installable: fix the findings or failing tests and propose again";
    return ToolResult::success(std::move(output), std::move(summary));
}

SkillsInstallTool::SkillsInstallTool(SkillStore& store, Lookup lookup)
    : m_store(store),
      m_lookup(std::move(lookup)),
      m_manifest(baseManifest(
          "skills.install", "Install a skill",
          "Install a draft produced by skills.propose as a versioned local tool. The user reviews its "
          "source, permissions, analysis and test results and must approve. After installation the tool "
          "skill.<name> is available.")) {
    m_manifest.inputSchema = JSONSchema::object({{"draftID", JSONSchema::string()}}, {"draftID"}, false);
    m_manifest.sideEffect = SideEffect::external;
    m_manifest.defaultTier = ApprovalTier::consequential;
    m_manifest.defaultTimeoutSeconds = 30;
    m_manifest.concurrency = ToolConcurrency::serial;
}

ToolRequirements SkillsInstallTool::requirements(const ToolInput& input, const ToolExecutionContext&) const {
    std::string draftID = input.string("draftID");
    std::optional<SkillDraft> draft = m_lookup(draftID);
    if (!draft) throw ToolError::notFound("No draft " + draftID + ". Propose the skill first.");
    const SkillManifest& manifest = draft->package.manifest;
    auto count = [&](SkillFinding::Severity severity, std::string_view one, std::string_view many) {
        return counted(std::ranges::count(draft->findings, severity, &SkillFinding::severity), one,
                       many);
    };
    const auto passed = std::ranges::count(draft->tests, true, &SkillTestResult::passed);
    std::string summary = "Install skill “" + manifest.name + "” " + manifest.version + " (" +
                          manifest.runtime + "). Reads: " + joinedOr(manifest.permissions.fileRead, "nothing") +
                          ". Writes: " + joinedOr(manifest.permissions.fileWrite, "nothing") +
                          ". Network: " + joinedOr(manifest.permissions.network, "none");
    // The sandbox cannot hold a skill to its hosts: say what a host really opens.
    if (!manifest.permissions.network.empty()) summary += " (any declared host opens the whole network)";
    summary += ". Analysis: " + count(SkillFinding::Severity::blocker, "blocker", "blockers") +
               ", " + count(SkillFinding::Severity::warning, "warning", "warnings") +
               ". Tests: " + std::to_string(passed) + "/" + std::to_string(draft->tests.size()) +
               " passed.";
    return {{Capability::Skill{manifest.id}}, ApprovalTier::consequential, std::move(summary)};
}

ToolResult SkillsInstallTool::execute(const ToolInput& input, const ToolExecutionContext&) const {
    std::string draftID = input.string("draftID");
    InstalledSkill skill;
    try {
        skill = m_store.install(draftID);
    } catch (const SkillError& error) {
        throw ToolError::permissionDenied(error.description().empty() ? "The skill cannot be installed."
                                                                      : error.description());
    }
    const SkillManifest& manifest = skill.package.manifest;
    return ToolResult::success(JSONValue::object({{"skillID", manifest.id},
                                                  {"version", manifest.version},
                                                  {"digest", skill.package.digest}}),
                               "Installed " + manifest.id + " " + manifest.version);
}

SkillsListTool::SkillsListTool(SkillStore& store)
    : m_store(store),
      m_manifest(baseManifest("skills.list", "List skills",
                              "List installed skills and pending drafts with their versions and permissions.")) {
    m_manifest.inputSchema = JSONSchema::object({}, {}, false);
    m_manifest.sideEffect = SideEffect::read;
    m_manifest.defaultTier = ApprovalTier::readOnly;
    m_manifest.defaultTimeoutSeconds = 30;
    m_manifest.concurrency = ToolConcurrency::unlimited;
    m_manifest.idempotent = true;
}

ToolRequirements SkillsListTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return {{}, ApprovalTier::readOnly, "List installed skills"};
}

ToolResult SkillsListTool::execute(const ToolInput&, const ToolExecutionContext&) const {
    std::vector<InstalledSkill> installed = m_store.installed();
    std::vector<SkillDraft> drafts = m_store.allDrafts();
    JSONValue::Array skills;
    for (const InstalledSkill& skill : installed) {
        skills.push_back(JSONValue::object({{"id", skill.id()},
                                            {"version", skill.package.manifest.version},
                                            {"enabled", skill.enabled},
                                            {"summary", skill.package.manifest.summary}}));
    }
    JSONValue::Array pending;
    for (const SkillDraft& draft : drafts) {
        pending.push_back(JSONValue::object({{"draftID", draft.id},
                                             {"id", draft.package.manifest.id},
                                             {"installable", draft.installable()}}));
    }
    return ToolResult::success(
        JSONValue::object({{"installed", JSONValue(std::move(skills))},
                           {"drafts", JSONValue(std::move(pending))}}),
        std::to_string(installed.size()) + " installed, " +
            counted(static_cast<std::int64_t>(drafts.size()), "draft", "drafts"));
}

std::vector<std::shared_ptr<const TARQTool>> TARQSkillsTools::all(SkillStore& store) {
    std::shared_ptr<const SkillDraftIndex> index = store.index();
    return {std::make_shared<SkillsProposeTool>(store),
            std::make_shared<SkillsInstallTool>(
                store, [index](const std::string& id) { return index->draft(id); }),
            std::make_shared<SkillsListTool>(store)};
}

} // namespace tarq::skills
